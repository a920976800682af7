// The web room's test tooling: a gateway on a free loopback port, headless
// Chromium driven by playwright-core, the page's terminal read back from its
// buffer, and the gateway's processes from /proc.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const build = process.env.KEL_BUILD_DIR || path.join(top, 'build');
export const gatewayProgram = path.join(build, 'web/kelmarith-web');

const { chromium } = await import(path.join(top, 'web/node_modules/playwright-core/index.mjs'));

// The browser: $KEL_CHROMIUM, Debian's chromium or chromium-headless-shell
// on PATH, or the one scripts/setup unpacked into build-browser/.
export function findBrowser() {
  const candidates = [];
  if (process.env.KEL_CHROMIUM) candidates.push(process.env.KEL_CHROMIUM);
  for (const dir of (process.env.PATH || '/usr/bin:/bin').split(':'))
    for (const name of ['chromium', 'chromium-headless-shell']) candidates.push(path.join(dir, name));
  candidates.push(path.join(top, 'build-browser/usr/lib/chromium/chromium-headless-shell'));
  return candidates.find((p) => { try { fs.accessSync(p, fs.constants.X_OK); return true; } catch { return false; } });
}

// Headless Chromium; playwright-core gives it a fresh profile folder of its
// own (--user-data-dir) and adds --no-sandbox only when run as root.
export async function launchBrowser() {
  const executablePath = findBrowser();
  if (!executablePath) throw new Error('no browser: apt-get install chromium-headless-shell (./test does)');
  return chromium.launch({
    executablePath,
    headless: true,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--enable-unsafe-swiftshader', '--use-angle=swiftshader'],
  });
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => { const { port } = server.address(); server.close(() => resolve(port)); });
    server.on('error', reject);
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, check, timeout = 10000, every = 20) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}

// A gateway of the build on a free loopback port; its log kept.
export class Gateway {
  static async start(args = [], port = 0) {
    const g = new Gateway();
    g.port = port || await freePort();
    g.log = '';
    g.child = spawn(gatewayProgram, ['--listen', `127.0.0.1:${g.port}`, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    g.child.stdout.on('data', (d) => { g.log += d; });
    g.child.stderr.on('data', (d) => { g.log += d; });
    g.exited = new Promise((resolve) => g.child.on('exit', (code, signal) => resolve({ code, signal })));
    await waitFor('the gateway to listen', async () => {
      try { return (await fetch(`${g.url}/healthz`)).status > 0; } catch { return false; }
    }, 10000, 50);
    return g;
  }
  get url() { return `http://127.0.0.1:${this.port}`; }
  get pid() { return this.child.pid; }
  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return this.exited;
    this.child.kill('SIGTERM');
    return this.exited;
  }
}

function stat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { pid, state: rest[0], ppid: Number(rest[1]), session: Number(rest[3]), name: text.slice(text.indexOf('(') + 1, text.lastIndexOf(')')),
      utime: Number(rest[11]), stime: Number(rest[12]) };
  } catch { return null; }
}

export function allProcesses() {
  return fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map((n) => stat(Number(n))).filter(Boolean);
}

// The gateway's children and theirs: the magazines and their viewers (not
// zombies: those are gone but for their exit status).
export function descendants(pid) {
  const all = allProcesses();
  const out = [];
  const walk = (p) => { for (const c of all) if (c.ppid === p) { if (c.state !== 'Z') out.push(c); walk(c.pid); } };
  walk(pid);
  return out;
}

export function pss(pid) {
  try {
    const m = /\nPss:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch { return 0; }
}

// --- the page ---------------------------------------------------------------------

export async function screenRows(page) {
  return page.evaluate(() => {
    const t = window.kelRoom.term;
    const rows = [];
    for (let y = 0; y < t.rows; y++) rows.push(t.buffer.active.getLine(y)?.translateToString(true) ?? '');
    return rows;
  });
}

export async function screenText(page) { return (await screenRows(page)).join('\n'); }

export async function waitForText(page, text, timeout = 15000) {
  return waitFor(`"${text}" on the page`, async () => (await screenText(page)).includes(text), timeout)
    .catch(async (e) => { throw new Error(`${e.message}; the screen:\n${await screenText(page)}`); });
}

// The colours of the cell at column x, row y (0-based) as #rrggbb, through
// the page's VGA palette.
export async function cellColours(page, x, y) {
  return page.evaluate(([x, y]) => {
    const t = window.kelRoom.term;
    const cell = t.buffer.active.getLine(y).getCell(x);
    const theme = t.options.theme;
    const slots = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white', 'brightBlack', 'brightRed',
      'brightGreen', 'brightYellow', 'brightBlue', 'brightMagenta', 'brightCyan', 'brightWhite'];
    const hex = (v) => '#' + v.toString(16).padStart(6, '0');
    const fg = cell.isFgRGB() ? hex(cell.getFgColor()) : cell.isFgPalette()
      ? theme[slots[cell.getFgColor() + (cell.isBold() && cell.getFgColor() < 8 ? 8 : 0)]] ?? `palette ${cell.getFgColor()}`
      : theme.foreground;
    const bg = cell.isBgRGB() ? hex(cell.getBgColor()) : cell.isBgPalette()
      ? theme[slots[cell.getBgColor()]] ?? `palette ${cell.getBgColor()}` : theme.background;
    return { ch: cell.getChars(), fg: fg.toLowerCase(), bg: bg.toLowerCase() };
  }, [x, y]);
}

// Where `text` starts on the screen, {x, y} 0-based, or null.
export async function find(page, text) {
  const rows = await screenRows(page);
  for (let y = 0; y < rows.length; y++) {
    const x = rows[y].indexOf(text);
    if (x >= 0) return { x, y };
  }
  return null;
}

// The terminal's size in cells and the cell's size in CSS pixels.
export async function geometry(page) {
  return page.evaluate(() => {
    const t = window.kelRoom.term;
    const box = document.querySelector('#screen .xterm-screen').getBoundingClientRect();
    return { cols: t.cols, rows: t.rows, cellW: box.width / t.cols, cellH: box.height / t.rows,
      left: box.left, top: box.top, width: box.width, height: box.height };
  });
}

// Sizes the window so the terminal holds exactly cols x rows cells.
export async function sizeTo(page, cols, rows) {
  const g = await geometry(page);
  await page.setViewportSize({ width: Math.ceil(cols * g.cellW) + 2, height: Math.ceil(rows * g.cellH) + 2 });
  await waitFor(`a ${cols}x${rows} terminal`, async () => {
    const now = await geometry(page);
    return now.cols === cols && now.rows === rows;
  }, 5000);
}

// What the terminal drew, without the page's own controls over it (the
// sound button in the top right corner, the status line).
const terminalOnly = '#mute, #status { visibility: hidden !important; }';

// How much of a screenshot region is not black (0..1), from the PNG's pixels.
export async function litFraction(page, clip) {
  return page.evaluate(async ({ clip, png }) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + png;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width; c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, img.width, img.height).data;
    let lit = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 48) lit++;
    return lit / (d.length / 4);
  }, { clip, png: (await page.screenshot({ clip, style: terminalOnly })).toString('base64') });
}

// The bounding box of the non-black pixels the terminal drew, in CSS pixels.
export async function litBox(page) {
  const png = (await page.screenshot({ style: terminalOnly })).toString('base64');
  return page.evaluate(async (png) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + png;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width; c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, img.width, img.height).data;
    let x0 = img.width, y0 = img.height, x1 = -1, y1 = -1;
    for (let y = 0; y < img.height; y++) for (let x = 0; x < img.width; x++) {
      const i = (y * img.width + x) * 4;
      if (d[i] + d[i + 1] + d[i + 2] > 48) { x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y); }
    }
    const s = window.devicePixelRatio;
    return x1 < 0 ? null : { left: x0 / s, top: y0 / s, right: (x1 + 1) / s, bottom: (y1 + 1) / s, width: img.width / s, height: img.height / s };
  }, png);
}

export function haveProgram(name) {
  try { execFileSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' }); return true; } catch { return false; }
}

// --- HAProxy in front ------------------------------------------------------------

// A throwaway self-signed certificate for 127.0.0.1 / localhost (key and
// certificate in one PEM file, as HAProxy takes it), made fresh for the run.
export function makeCertificate(dir) {
  const pem = path.join(dir, 'room.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1', '-keyout', path.join(dir, 'key.pem'),
    '-out', path.join(dir, 'cert.pem')], { stdio: 'ignore' });
  fs.writeFileSync(pem, fs.readFileSync(path.join(dir, 'cert.pem')) + fs.readFileSync(path.join(dir, 'key.pem')));
  return pem;
}

// The configuration docs/serving.md describes, on loopback ports.
export function haproxyConfig({ port, pem, servers, inter = '500ms' }) {
  return `global
    maxconn 4000
    ssl-default-bind-options ssl-min-ver TLSv1.2
defaults
    mode http
    timeout connect 5s
    timeout client 60s
    timeout server 60s
    timeout http-request 10s
    timeout tunnel 1h
    timeout client-fin 10s
frontend room
    bind 127.0.0.1:${port} ssl crt ${pem} alpn http/1.1
    default_backend gateways
backend gateways
    balance leastconn
    option httpchk GET /healthz
    http-check expect status 200
    cookie KELROOM insert indirect nocache httponly secure
    option redispatch
${servers.map((p, i) => `    server g${i + 1} 127.0.0.1:${p} check inter ${inter} fall 2 rise 2 cookie g${i + 1}`).join('\n')}
`;
}

export class Haproxy {
  static async start({ servers, dir, inter }) {
    const h = new Haproxy();
    h.port = await freePort();
    h.pem = makeCertificate(dir);
    h.config = path.join(dir, 'haproxy.cfg');
    fs.writeFileSync(h.config, haproxyConfig({ port: h.port, pem: h.pem, servers, inter }));
    h.log = '';
    h.child = spawn('haproxy', ['-f', h.config, '-db'], { stdio: ['ignore', 'pipe', 'pipe'] });
    h.child.stdout.on('data', (d) => { h.log += d; });
    h.child.stderr.on('data', (d) => { h.log += d; });
    h.exited = new Promise((resolve) => h.child.on('exit', (code, signal) => resolve({ code, signal })));
    await waitFor('HAProxy to listen', () => new Promise((resolve) => {
      const s = net.connect(h.port, '127.0.0.1', () => { s.destroy(); resolve(true); });
      s.on('error', () => resolve(false));
    }), 10000, 50);
    return h;
  }
  get url() { return `https://127.0.0.1:${this.port}`; }
  get pid() { return this.child.pid; }
  async stop() { if (this.child.exitCode === null) this.child.kill('SIGTERM'); return this.exited; }
}
