// The reading room's page: one terminal (xterm.js) on one websocket to the
// gateway, which runs this reader's magazine. Messages are binary, their
// first byte the kind (see web/gateway.h): to the gateway 0 keys, 1 size,
// 2 hello; from it 0 terminal output, 1 sound-kit records, 2 session token,
// 3 ended, 4 full, 5 sound from the start.
import { Terminal } from './vendor/xterm.mjs';
import { FitAddon } from './vendor/addon-fit.mjs';
import { ImageAddon } from './vendor/addon-image.mjs';
import { WebglAddon } from './vendor/addon-webgl.mjs';

const KEYS = 0, SIZE = 1, HELLO = 2;
const OUTPUT = 0, SOUND = 1, SESSION = 2, ENDED = 3, FULL = 4, SOUND_FROM_START = 5;
const MAX_MESSAGE = 4000;  // the gateway takes 4096 bytes a message
const RETRY_FOR_MS = 30000;  // the gateway keeps a dropped reader's magazine this long

// The sixteen VGA colours, in the terminal's ANSI order.
const VGA = {
  black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
  blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
  brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
  brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
};

const params = new URLSearchParams(location.search);
// ?font=N fixes the font size; otherwise the 80x25 screen fills the window.
const fixedFont = Number(params.get('font')) || 0;

const screenEl = document.getElementById('screen');
const statusEl = document.getElementById('status');
const muteEl = document.getElementById('mute');

const term = new Terminal({
  theme: { ...VGA, background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa' },
  fontFamily: '"DejaVu Sans Mono", "Liberation Mono", "Noto Mono", monospace',
  fontSize: fixedFont || 16,
  lineHeight: 1,
  letterSpacing: 0,
  customGlyphs: true,
  drawBoldTextInBrightColors: true,
  minimumContrastRatio: 1,
  scrollback: 0,
  cursorBlink: false,
  allowProposedApi: true,
  // The picture viewer asks the screen's size in pixels and cells.
  windowOptions: { getWinSizePixels: true, getCellSizePixels: true, getWinSizeChars: true },
});
const fit = new FitAddon();
term.loadAddon(fit);
term.loadAddon(new ImageAddon({ sixelSupport: true, iipSupport: true, enableSizeReports: true,
  showPlaceholder: false, storageLimit: 64 }));
term.open(screenEl);
// Block and box glyphs drawn by the renderer, not the font: only the WebGL
// renderer does that. Without WebGL the font draws them.
let renderer = 'dom';
try {
  const webgl = new WebglAddon();
  webgl.onContextLoss(() => webgl.dispose());
  term.loadAddon(webgl);
  renderer = 'webgl';
} catch (e) {
  console.warn('kelmarith: no WebGL, the font draws the block glyphs', e);
}

// The cell size the renderer uses, in CSS pixels, fractional.
function cellSize() {
  const el = screenEl.querySelector('.xterm-screen');
  if (!el || !term.cols || !term.rows) return { w: 0, h: 0 };
  const box = el.getBoundingClientRect();
  return { w: box.width / term.cols, h: box.height / term.rows };
}

// Picks the font size at which 80x25 cells fill the window, then fits.
function layout() {
  if (!fixedFont) {
    const c = cellSize();
    const size = term.options.fontSize;
    if (c.w > 0 && c.h > 0) {
      const scale = Math.min(window.innerWidth / (80 * c.w), window.innerHeight / (25 * c.h));
      const next = Math.max(8, Math.min(64, Math.floor(size * scale)));
      if (next !== size) term.options.fontSize = next;
    }
  }
  fit.fit();
}

function sizeBytes() {
  const c = cellSize();
  const u16 = (v) => [(v >> 8) & 255, v & 255];
  const clamp = (v) => Math.max(0, Math.min(65535, Math.round(v)));
  return [...u16(term.cols), ...u16(term.rows), ...u16(clamp(c.w * 100)), ...u16(clamp(c.h * 100))];
}

// --- sound: the kit in the page, when it is there ------------------------------
let sound = null;
let soundWaiting = [];  // records that came before the player loaded
let muted = false;
import('./sound.js').then((m) => {
  const base = new URL('./', location.href).href;
  sound = new m.KelSound({ moduleUrl: '/issue/KEL1.DAT', baseUrl: base });
  for (const r of soundWaiting) sound.feed(r);
  soundWaiting = null;
  muteEl.hidden = false;
}).catch(() => { soundWaiting = null; });
const unlock = () => { if (sound) sound.unlock(); };
window.addEventListener('keydown', unlock, true);
window.addEventListener('pointerdown', unlock, true);
muteEl.addEventListener('click', () => {
  muted = !muted;
  muteEl.textContent = muted ? 'Sound: off' : 'Sound: on';
  muteEl.setAttribute('aria-pressed', String(muted));
  if (sound) sound.setMuted(muted);
  term.focus();
});
function stopSound() { if (sound) sound.stop(); }
function restartSound(ms) {
  if (sound) sound.restart(ms);
  else if (soundWaiting) soundWaiting = [];
}

// --- the connection --------------------------------------------------------------
const room = {
  term, renderer, state: 'connecting', token: null, resumed: false, closeCode: 0,
  // Times of the last output parsed and drawn, for the tests and the benchmark.
  parsed: 0, rendered: 0, outputs: 0,
  onParsed: null,
};
window.kelRoom = room;

let ws = null;
let lostAt = 0;
let retryTimer = 0;

function status(html) {
  if (html === null) { statusEl.hidden = true; statusEl.textContent = ''; return; }
  statusEl.innerHTML = html;
  statusEl.hidden = false;
  const a = statusEl.querySelector('a');
  if (a) a.addEventListener('click', (e) => { e.preventDefault(); restart(); });
}

function send(kind, bytes) {
  if (!ws || ws.readyState !== WebSocket.OPEN) return;
  const m = new Uint8Array(1 + bytes.length);
  m[0] = kind;
  m.set(bytes, 1);
  ws.send(m);
}

const encoder = new TextEncoder();
function sendKeys(bytes) {
  for (let at = 0; at < bytes.length; at += MAX_MESSAGE) send(KEYS, bytes.subarray(at, at + MAX_MESSAGE));
}
term.onData((s) => sendKeys(encoder.encode(s)));
term.onBinary((s) => sendKeys(Uint8Array.from(s, (c) => c.charCodeAt(0) & 255)));
term.onResize(() => send(SIZE, sizeBytes()));
term.onRender(() => { room.rendered = performance.now(); });

function connect() {
  clearTimeout(retryTimer);
  const url = new URL('ws', location.href);
  url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
  url.search = '';
  ws = new WebSocket(url.href, 'kelmarith');
  ws.binaryType = 'arraybuffer';
  room.state = 'connecting';
  ws.onopen = () => {
    const token = room.token ? encoder.encode(room.token) : new Uint8Array(0);
    const hello = new Uint8Array(8 + token.length);
    hello.set(sizeBytes());
    hello.set(token, 8);
    send(HELLO, hello);
  };
  ws.onmessage = (e) => {
    const m = new Uint8Array(e.data);
    if (m.length === 0) return;
    const body = m.subarray(1);
    switch (m[0]) {
      case OUTPUT:
        room.outputs++;
        term.write(body, () => {
          room.parsed = performance.now();
          if (room.onParsed) room.onParsed(room.parsed);
        });
        break;
      case SOUND:
        if (sound) sound.feed(body);
        else if (soundWaiting && soundWaiting.length < 4096) soundWaiting.push(body.slice());
        break;
      case SESSION:
        room.resumed = body[0] === 1;
        // Back on the magazine: what the player had is left behind; the
        // gateway sends the music from its start (SOUND_FROM_START) when it
        // still has it, and without it the player stays silent.
        if (room.resumed) restartSound(0);
        room.token = new TextDecoder().decode(body.subarray(1));
        room.state = 'reading';
        lostAt = 0;
        status(null);
        break;
      case SOUND_FROM_START:
        if (body.length === 4) restartSound(new DataView(body.buffer, body.byteOffset, 4).getUint32(0));
        break;
      case ENDED:
        room.state = 'ended';
        room.token = null;
        stopSound();
        status('The magazine has ended. <a href="#">Read again</a>');
        break;
      case FULL:
        room.state = 'full';
        room.token = null;
        status('The reading room is full. <a href="#">Try again</a> in a minute.');
        break;
    }
  };
  ws.onclose = (e) => {
    room.closeCode = e.code;
    ws = null;
    if (room.state === 'ended' || room.state === 'full' || room.state === 'left') return;
    // Closed by the gateway for a fault, or never let in: no point retrying.
    const refused = e.code === 1002 || e.code === 1003 || e.code === 1008 || e.code === 1009 ||
      e.code === 1011 || (room.state === 'connecting' && !room.token);
    if (!room.token || refused) {
      room.state = 'lost';
      room.token = null;
      stopSound();
      status('The connection to the magazine was lost. <a href="#">Read again</a>');
      return;
    }
    // A dropped link: back to the same magazine while the gateway keeps it.
    if (!lostAt) lostAt = Date.now();
    if (Date.now() - lostAt > RETRY_FOR_MS) {
      room.state = 'lost';
      room.token = null;
      stopSound();
      status('The connection to the magazine was lost. <a href="#">Read again</a>');
      return;
    }
    room.state = 'reconnecting';
    status('The connection was lost; reconnecting...');
    retryTimer = setTimeout(connect, Math.min(4000, 250 * 2 ** Math.min(4, Math.floor((Date.now() - lostAt) / 2000))));
  };
}

// A fresh magazine from the start.
function restart() {
  clearTimeout(retryTimer);
  if (ws) { room.state = 'left'; ws.close(1000); ws = null; }
  room.token = null;
  lostAt = 0;
  status(null);
  term.reset();
  layout();
  connect();
  term.focus();
}
room.restart = restart;

// Leaving the page ends the magazine; the gateway keeps it only for a link that drops.
window.addEventListener('pagehide', () => {
  room.state = 'left';
  stopSound();
  if (ws) ws.close(1000);
});

let resizeTimer = 0;
window.addEventListener('resize', () => {
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(layout, 60);
});

document.fonts.ready.then(() => {
  layout();
  connect();
  term.focus();
});
