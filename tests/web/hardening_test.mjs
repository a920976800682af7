// The web room against clients that misbehave or go: each gets a clear
// close, its magazine ends and the gateway keeps nothing of it.
//
//   node --test tests/web/hardening_test.mjs    (ctest -R web.hardening)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';

import * as R from './room.mjs';
import { WsClient } from './wsclient.mjs';

let gateway;
before(async () => { gateway = await R.Gateway.start(['--stall', '2', '--grace', '2', '--max-readers', '4']); });
after(async () => {
  const end = await gateway.stop();
  assert.equal(end.code, 0, gateway.log);
});

const connect = (options = {}) => WsClient.connect({ port: gateway.port, ...options });
const magazines = () => R.descendants(gateway.pid);
async function noneLeft(what, within = 2000) {
  await R.waitFor(what, async () => magazines().length === 0, within, 20)
    .catch(() => { throw new Error(`${what}: still running ${JSON.stringify(magazines())}\n${gateway.log}`); });
}
async function started(c) {
  await R.waitFor('the dialogue', async () => c.output.includes('Can you support'), 10000);
}
function rss() {
  return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${gateway.pid}/status`, 'utf8'))[1]);
}

describe('bad input gets a clear close and ends the magazine', () => {
  // [what, after hello?, what is sent, the close code expected]
  const cases = [
    ['a text frame', true, (c) => c.frame(1, Buffer.from('hello')), 1003],
    ['an unknown message kind', true, (c) => c.send(9, [1, 2, 3]), 1008],
    ['an empty message', true, (c) => c.frame(2, Buffer.alloc(0)), 1008],
    ['a first message that is not hello', false, (c) => c.keys('y'), 1008],
    ['a hello of the wrong length', false, (c) => c.send(2, [0, 80]), 1008],
    ['a hello for a 0x0 screen', false, (c) => c.send(2, WsClient.sizeBytes(0, 0)), 1008],
    ['a hello for 65535x65535', false, (c) => c.send(2, WsClient.sizeBytes(65535, 65535)), 1008],
    ['a resize to 0x0', true, (c) => c.resize(0, 0), 1008],
    ['a resize to 65535x65535', true, (c) => c.resize(65535, 65535), 1008],
    ['a message over 4096 bytes', true, (c) => c.send(0, Buffer.alloc(5000, 0x41)), 1009],
    ['one over 4096 bytes in fragments', true, (c) => {
      c.frame(2, Buffer.alloc(3000, 0), { fin: false });
      c.frame(0, Buffer.alloc(3000, 0x41), { fin: true });
    }, 1009],
    ['a reserved opcode', true, (c) => c.frame(3, Buffer.from([0])), 1002],
    ['garbage bytes', true, (c) => c.socket.write(Buffer.from([0xff, 0xff, 0x12, 0x34, 0x56, 0x78, 0x9a])), 1002],
  ];
  for (const [what, hello, send, code] of cases) {
    test(what, async () => {
      const c = await connect();
      if (hello) { c.hello(); await started(c); }
      send(c);
      const end = await c.closed;
      assert.equal(end.code, code, `${what}: closed with ${end.code} ${end.reason}`);
      await noneLeft(`the magazine after ${what}`);
    });
  }
});

test('a client that never says hello is closed', async () => {
  const c = await connect();
  const start = Date.now();
  await c.closed;
  assert.ok(Date.now() - start < 15000);
  assert.equal(magazines().length, 0);
});

test('a reader that stops reading is held to a bounded queue, then closed, its magazine ended', async () => {
  const before = rss();
  const c = await connect();
  c.hello(300, 120);
  await started(c);
  c.keys('n');
  await R.waitFor('the second question', async () => c.output.includes('soundcard'), 5000);
  c.keys('n');
  await R.waitFor('the main menu', async () => c.output.includes('Submission'), 10000);
  c.socket.pause();  // reads nothing more
  // Each resize redraws the whole menu screen: far more than the socket takes.
  let closed = false;
  const resizes = (async () => {
    for (let i = 0; !closed && i < 2000; i++) { c.resize(200 + (i % 100), 120); await R.sleep(10); }
  })();
  await R.waitFor('the gateway to close the stalled reader', async () => gateway.log.includes('took no output'),
    30000, 100);
  closed = true;
  await resizes;
  await noneLeft('the stalled reader\'s magazine');
  // AddressSanitizer holds freed memory in quarantine, so the resident size
  // says nothing there (its leak check does that job).
  const grown = rss() - before;
  if (process.env.KEL_SANITIZED !== '1') assert.ok(grown < 4 * 1024, `the gateway grew by ${grown} KiB`);
  c.drop();
});

test('the page closing ends the magazine at once; a dropped link keeps it for the grace period', async () => {
  // Closed by the page (1000, and 1001 as a browser leaving sends).
  for (const code of [1000, 1001]) {
    const c = await connect();
    c.hello();
    await started(c);
    c.close(code);
    await noneLeft(`the magazine after close ${code}`);
  }
  // Dropped, then back with the token: the same magazine, drawn again.
  const a = await connect();
  a.hello();
  await started(a);
  const { token, resumed } = a.session();
  assert.equal(resumed, false);
  assert.match(token, /^[0-9a-f]{32}$/);
  const pid = magazines()[0].pid;
  a.drop();
  await R.sleep(500);
  assert.deepEqual(magazines().map((p) => p.pid), [pid], 'kept while the link is down');
  const b = await connect();
  b.hello(90, 30, token);
  await R.waitFor('the session back', async () => b.session(), 5000);
  assert.equal(b.session().resumed, true);
  assert.notEqual(b.session().token, token, 'a fresh token each time');
  await R.waitFor('the screen drawn again', async () => b.output.includes('Can you support'), 5000);
  assert.deepEqual(magazines().map((p) => p.pid), [pid]);
  // A spent token starts afresh.
  const stale = await connect();
  stale.hello(80, 25, token);
  await R.waitFor('a new session', async () => stale.session(), 5000);
  assert.equal(stale.session().resumed, false);
  stale.close();
  // Dropped and not back: ended after the grace period (2 s here).
  b.drop();
  const dropped = Date.now();
  await R.waitFor('the magazine to end after the grace period', async () => magazines().length === 0, 6000, 50);
  const waited = Date.now() - dropped;
  assert.ok(waited >= 1800 && waited < 5000, `ended ${waited} ms after the drop`);
});

test('a page that comes back gets its magazine\'s sound records from the first, once; one that stays gets each once', async () => {
  const sound = (c) => Buffer.concat(c.messages.filter((m) => m[0] === 1).map((m) => m.subarray(1)));
  const hellos = (bytes) => { let n = 0; for (let at = 0; at + 16 <= bytes.length; at += 16) if (bytes.subarray(at + 8, at + 16).toString('latin1') === 'KELSOUND') n++; return n; };
  const a = await connect();
  a.hello();
  await started(a);
  a.keys('n');
  await R.waitFor('the sound question', async () => a.output.includes('soundcard'), 5000);
  a.keys('y');
  await R.waitFor('the start-up records', async () => sound(a).length >= 40 * 16, 10000);
  await R.sleep(300);
  const heard = sound(a);
  assert.equal(hellos(heard), 1, 'the hello once, first');
  assert.equal(heard.subarray(8, 16).toString('latin1'), 'KELSOUND');
  assert.ok(!a.kinds().includes(5), 'no records again for a page that never dropped');
  const { token } = a.session();
  a.drop();
  await R.sleep(1000);  // the fade-in goes on meanwhile
  const b = await connect();
  b.hello(80, 25, token);
  await R.waitFor('the session back', async () => b.session(), 5000);
  assert.equal(b.session().resumed, true);
  await R.waitFor('the records again', async () => sound(b).length >= heard.length, 5000);
  await R.sleep(300);
  // The age of the newest record, then every record from the hello on.
  const from = b.messages.filter((m) => m[0] === 5);
  assert.equal(from.length, 1);
  const age = from[0].readUInt32BE(1);
  assert.ok(age < 1000, `the newest record read ${age} ms ago`);
  assert.ok(b.kinds().indexOf(5) < b.kinds().indexOf(1), 'the age before the records');
  const resent = sound(b);
  assert.deepEqual(resent.subarray(0, heard.length), heard);
  assert.ok(resent.length > heard.length, 'with the fade-in\'s steps made while the link was down');
  assert.equal(hellos(resent), 1);
  assert.equal(resent.length % 16, 0);
  b.close();
  await noneLeft('the magazine after close');
});

test('a full room tells the next reader so, and its health check says 503', async () => {
  const readers = [];
  for (let i = 0; i < 4; i++) {
    const c = await connect();
    c.hello();
    readers.push(c);
  }
  for (const c of readers) await started(c);
  assert.equal((await fetch(`${gateway.url}/healthz`)).status, 503);
  const late = await connect();
  late.hello();
  const end = await late.closed;
  assert.deepEqual(late.kinds(), [4]);
  assert.equal(end.code, 1013);
  assert.equal(magazines().length, 4);
  for (const c of readers) c.close();
  await noneLeft('the magazines of the readers that left');
  assert.equal((await fetch(`${gateway.url}/healthz`)).status, 200);
});

test('a websocket from another site\'s page is refused; the page\'s own and non-browsers are let in', async () => {
  await assert.rejects(connect({ origin: 'https://evil.example' }), /HTTP\/1\.[01] 403/);
  await assert.rejects(connect({ origin: `http://127.0.0.1:${gateway.port + 1}` }), /HTTP\/1\.[01] 403/);
  for (const origin of [`http://127.0.0.1:${gateway.port}`, undefined]) {
    const c = await connect({ origin });
    c.close();
  }
  // --origin names the sites allowed.
  const listed = await R.Gateway.start(['--origin', 'https://magazine.example.org']);
  await WsClient.connect({ port: listed.port, origin: 'https://magazine.example.org' }).then((c) => c.close());
  await assert.rejects(WsClient.connect({ port: listed.port, origin: `http://127.0.0.1:${listed.port}` }), /HTTP/);
  assert.equal((await listed.stop()).code, 0);
  await noneLeft('nothing left');
});

test('only the page\'s own files are served', async () => {
  const get = async (p) => (await fetch(`${gateway.url}${p}`)).status;
  assert.equal(await get('/'), 200);
  assert.equal(await get('/vendor/xterm.mjs'), 200);
  assert.equal(await get('/issue/KEL1.DAT'), 200);
  for (const p of ['/issue/KEL0.DAT', '/issue/KEL2.DAT', '/../web/page/index.html', '/%2e%2e/CMakeCache.txt', '/etc/passwd', '/ws'])
    assert.equal(await get(p), 404, p);
  const page = await fetch(`${gateway.url}/`);
  assert.match(page.headers.get('content-security-policy'), /frame-ancestors 'none'/);
});

test('stopping the gateway ends every magazine', async () => {
  const g = await R.Gateway.start();
  const readers = [];
  for (let i = 0; i < 3; i++) {
    const c = await WsClient.connect({ port: g.port });
    c.hello();
    readers.push(c);
  }
  for (const c of readers) await started(c);
  const pids = R.descendants(g.pid).map((p) => p.pid);
  assert.equal(pids.length, 3);
  const start = Date.now();
  assert.equal((await g.stop()).code, 0);
  assert.ok(Date.now() - start < 2500);
  for (const pid of pids) assert.ok(!fs.existsSync(`/proc/${pid}`) || fs.readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z'), `${pid} left`);
});
