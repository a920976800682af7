// Many readers in the web room: N readers (default 200) through HAProxy with
// TLS to one gateway on this host, N-1 of them websocket clients and one a
// real page in headless Chromium, all at the main menu. Measured:
//   idle   - the CPU of the gateway, HAProxy and every magazine in S seconds
//            at the main menu, and the proportional set size (PSS) per
//            reader of all of them;
//   browse - every reader pressing Down every 100 ms for S seconds: the
//            CPU, and in the page the time from the key to the output that
//            shows the new highlight parsed by the terminal (median, p99),
//            and the time the renderer took to draw that frame.
// CPU is counted in clock ticks as bench_ssh counts it, and split by part
// (gateway, HAProxy, magazines) from the scheduler's exact count.
// The peer is the ssh room, bench_ssh with the same readers and seconds, run
// in the same invocation after this one; the ratios are web / ssh.
//
//   node bench/web/bench_web.mjs [READERS [SECONDS]]     (root, for the ssh peer)
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import * as R from '../../tests/web/room.mjs';
import { WsClient } from '../../tests/web/wsclient.mjs';

const readers = Number(process.argv[2] || 200);
const seconds = Number(process.argv[3] || 30);
const hz = 100;  // USER_HZ, as /proc/PID/stat counts

function ticks(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
      total += Number(rest[11]) + Number(rest[12]);
    } catch { /* gone */ }
  }
  return total;
}
// The CPU time of every thread of `pids` in ms, exact (the scheduler's own
// count), where clock ticks miss processes that run briefly between them.
function cpuMs(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      for (const task of fs.readdirSync(`/proc/${pid}/task`))
        total += Number(fs.readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]) / 1e6;
    } catch { /* gone */ }
  }
  return total;
}
const quantile = (sorted, q) => sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))] : NaN;

async function web() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kel-bench-web-'));
  const gateway = await R.Gateway.start(['--quiet', '--max-readers', String(readers + 10)]);
  const proxy = await R.Haproxy.start({ servers: [gateway.port], dir, inter: '2s' });
  const browser = await R.launchBrowser();
  const clients = [];
  try {
    await R.sleep(2500);  // HAProxy's first health checks
    // The readers arrive in batches and each goes to the main menu.
    for (let first = 0; first < readers - 1; first += 25) {
      const batch = [];
      for (let i = first; i < Math.min(readers - 1, first + 25); i++) {
        const c = await WsClient.connect({ port: proxy.port, secure: true });
        c.hello();
        batch.push(c);
      }
      for (const c of batch) await R.waitFor('the dialogue', async () => c.output.includes('Can you support'), 30000);
      for (const c of batch) c.keys('n');
      for (const c of batch) await R.waitFor('the second question', async () => c.output.includes('soundcard'), 30000);
      for (const c of batch) c.keys('n');
      clients.push(...batch);
    }
    const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 800, height: 500 } });
    const page = await context.newPage();
    await page.goto(`${proxy.url}/?font=16`);
    await R.waitForText(page, 'Can you support');
    await R.sizeTo(page, 80, 25);
    await page.keyboard.press('n');
    await R.waitForText(page, 'Do you have a soundcard');
    await page.keyboard.press('n');
    await R.waitForText(page, 'Submission Information', 30000);
    for (const c of clients) await R.waitFor('the main menu', async () => c.output.includes('Submission'), 30000);
    await R.sleep(3000);  // every menu drawn whole

    const pids = () => [gateway.pid, proxy.pid, ...R.descendants(gateway.pid).map((p) => p.pid)];
    const all = pids();
    if (all.length !== readers + 2) throw new Error(`${all.length - 2} magazines for ${readers} readers`);
    // Idle.
    const idleExact = { gateway: cpuMs([gateway.pid]), haproxy: cpuMs([proxy.pid]), magazines: cpuMs(all.slice(2)) };
    let before = ticks(all);
    await R.sleep(seconds * 1000);
    const idle = 100 * (ticks(all) - before) / (hz * seconds);
    const pssKib = all.reduce((sum, pid) => sum + R.pss(pid), 0);

    // Browsing: every reader a Down every 100 ms, spread over the 100 ms.
    before = ticks(all);
    const partsBefore = { gateway: cpuMs([gateway.pid]), haproxy: cpuMs([proxy.pid]), magazines: cpuMs(all.slice(2)) };
    const timers = clients.map((c, i) => setTimeout(() => {
      c.timer = setInterval(() => c.keys('\x1b[B'), 100);
    }, (100 * i) / readers));
    const inPage = page.evaluate(async ({ seconds, labels }) => {
      const room = window.kelRoom, t = room.term;
      const find = (label) => {
        for (let y = 0; y < t.rows; y++) {
          const x = t.buffer.active.getLine(y).translateToString(true).indexOf(label);
          if (x >= 0) return { x, y };
        }
        return null;
      };
      const at = labels.map(find);
      const lit = (i) => {
        const c = t.buffer.active.getLine(at[i].y).getCell(at[i].x);
        return c.isFgRGB() ? c.getFgColor() === 0xffffff : (c.isFgPalette() && (c.getFgColor() === 15 || (c.getFgColor() === 7 && c.isBold())));
      };
      let entry = 0;
      const keys = [], renders = [];
      // The renderer's own time for a frame: xterm.js draws the rows that
      // changed in one call, timed around it.
      const service = t._core._renderService;
      const renderRows = service._renderRows.bind(service);
      let frames = 0, lastFrame = 0;
      service._renderRows = (a, b) => {
        const begin = performance.now();
        renderRows(a, b);
        lastFrame = performance.now() - begin;
        frames++;
      };
      const end = performance.now() + seconds * 1000;
      while (performance.now() < end) {
        const next = (entry + 1) % 5;
        const start = performance.now();
        const framesBefore = frames;
        const parsed = await new Promise((resolve) => {
          const give = setTimeout(() => { room.onParsed = null; resolve(0); }, 2000);
          room.onParsed = (when) => { if (lit(next)) { clearTimeout(give); room.onParsed = null; resolve(when); } };
          t.input('\x1b[B');
        });
        if (!parsed) continue;
        entry = next;
        keys.push(parsed - start);
        // The frame that draws it.
        for (let i = 0; i < 10 && frames === framesBefore; i++) await new Promise((r) => requestAnimationFrame(r));
        if (frames > framesBefore) renders.push(lastFrame);
        const wait = start + 100 - performance.now();
        if (wait > 0) await new Promise((r) => setTimeout(r, wait));
      }
      return { keys, renders };
    }, { seconds, labels: ['About this issue!', 'Submission Information', 'Sites and Members', 'Hello ∙ Goodbye', 'Last Remarks'] });
    const measured = await inPage;
    for (const t of timers) clearTimeout(t);
    for (const c of clients) clearInterval(c.timer);
    const browse = 100 * (ticks(all) - before) / (hz * seconds);
    const share = (pids, key) => (100 * (cpuMs(pids) - partsBefore[key]) / (1000 * seconds)).toFixed(1);
    const parts = `gateway ${share([gateway.pid], 'gateway')} %, HAProxy ${share([proxy.pid], 'haproxy')} %, magazines ${share(all.slice(2), 'magazines')} %`;
    const idleShare = (key) => (100 * (partsBefore[key] - idleExact[key]) / (1000 * seconds)).toFixed(2);
    const idleParts = `gateway ${idleShare('gateway')} %, HAProxy ${idleShare('haproxy')} %, magazines ${idleShare('magazines')} %`;
    const keys = measured.keys.sort((a, b) => a - b), renders = measured.renders.sort((a, b) => a - b);
    await context.close();
    return { idle, pss: pssKib / 1024 / readers, browse, keyMedian: quantile(keys, 0.5), keyP99: quantile(keys, 0.99),
      renderMedian: quantile(renders, 0.5), renderP99: quantile(renders, 0.99), keys: keys.length, renders: renders.length, parts, idleParts };
  } finally {
    for (const c of clients) c.drop();
    await browser.close();
    await proxy.stop();
    await gateway.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function ssh() {
  const program = path.join(R.build, 'bench/ssh/bench_ssh');
  const run = spawnSync(program, [String(readers), String(seconds)], { encoding: 'utf8', timeout: 30 * 60 * 1000 });
  process.stdout.write(run.stdout);
  if (run.status !== 0) { process.stderr.write(run.stderr); return null; }
  const m = /^ssh\s+idle\s+([\d.]+) % of one core, PSS\s+([\d.]+) MiB per reader; browsing\s+([\d.]+) % of one core, key to screen median\s+([\d.]+) ms p99\s+([\d.]+) ms/m.exec(run.stdout);
  return m ? { idle: Number(m[1]), pss: Number(m[2]), browse: Number(m[3]), keyMedian: Number(m[4]), keyP99: Number(m[5]) } : null;
}

const w = await web();
console.log(`web    idle ${w.idle.toFixed(3)} % of one core, PSS ${w.pss.toFixed(2)} MiB per reader; browsing ${w.browse.toFixed(2)} % of one core, ` +
  `key to parsed in the page median ${w.keyMedian.toFixed(2)} ms p99 ${w.keyP99.toFixed(2)} ms (${w.keys} keys), ` +
  `render median ${w.renderMedian.toFixed(2)} ms p99 ${w.renderP99.toFixed(2)} ms (${w.renders} frames)`);
console.log(`web    CPU by part (scheduler's count): idle ${w.idleParts}; browsing ${w.parts}`);
if (process.env.KEL_BENCH_NO_PEER) process.exit(0);
const s = ssh();
if (!s) { console.log('bench_web: no ssh figures to compare with'); process.exit(1); }
const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : 'n/a');
console.log(`ratio web/ssh: browsing CPU ${ratio(w.browse, s.browse)}, PSS ${ratio(w.pss, s.pss)}, p99 latency ${ratio(w.keyP99, s.keyP99)}`);
console.log('targets: browsing CPU <= 0.3x the ssh room, PSS <= 1.5 MiB per reader, key to parsed p99 <= 3 ms, render median <= 2 ms, idle 0 %');
