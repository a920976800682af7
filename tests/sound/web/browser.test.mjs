// The music in a browser: the web room (kelmarith-web) on loopback, headless
// Chromium, a reader answering the dialogue with key presses.
// Answering yes to sound gives a running AudioContext without a click, a
// worklet that renders frames at the context's real rate, a level that rises
// with the fade-in, the same level muted or not, and silence within a second
// of the magazine's stop at quitting.
// A page whose link drops comes back to the music where it is now, from the
// records the gateway kept, and to silence when the stop came meanwhile.
//
// The web room's test tooling (tests/web/room.mjs) runs the build's gateway
// and finds the browser:
//   node --test tests/sound/web/browser.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../web/room.mjs';

const { sleep } = R;
const until = (what, check, ms) => R.waitFor(what, check, ms, 50);

test('the reader who answers yes hears the music fade in, and it stops at quitting', { timeout: 90000 }, async (t) => {
  const gateway = await R.Gateway.start(['--quiet']);
  t.after(() => gateway.stop());
  const browser = await R.launchBrowser();
  t.after(() => browser.close());
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(gateway.url);

  const screen = () => R.screenText(page);
  const stats = () => page.evaluate(() => (window.kelSound ? window.kelSound.stats() : null));
  await R.waitForText(page, '640x480x256');
  // No context before a key press: a reader's browser would not let it run.
  // (Headless Chromium lets any context run, so this is where the rule is
  // checked: the context is made inside the reader's key press.)
  assert.equal((await stats()).state, 'none');
  await page.keyboard.press('n');
  await until('the sound question', async () => (await screen()).includes('soundcard'), 5000);
  await page.keyboard.press('y');

  // The context runs (the answer was the key press that made it) and the
  // worklet renders at the context's rate; the fade-in comes with it.
  await until('a running worklet', async () => { const s = await stats(); return s && s.state === 'running' && s.frames > 0; }, 10000);
  const t0 = Date.now();
  const levels = [];
  while (Date.now() - t0 < 9000) {
    const s = await stats();
    levels.push({ at: (Date.now() - t0) / 1000, level: s.level, frames: s.frames, sampleRate: s.sampleRate, s });
    await sleep(100);
  }
  const a = levels[0], b = levels[levels.length - 1];
  const rate = (b.frames - a.frames) / (b.at - a.at);
  assert.ok(Math.abs(rate / b.sampleRate - 1) < 0.05, `rendered ${rate} frames/s at ${b.sampleRate} Hz`);
  assert.equal(b.s.kitRate, 21000);
  assert.equal(b.s.problem, null);

  // The fade-in: the level rises with the volume steps, 100 ms apart, for 6.4 s.
  const mean = (from, to) => {
    const v = levels.filter((l) => l.at >= from && l.at < to).map((l) => l.level);
    return v.reduce((x, y) => x + y, 0) / v.length;
  };
  const early = mean(0, 1.5), middle = mean(2.5, 4), end = mean(5, 6.4), late = mean(7, 9);
  assert.ok(early < middle && middle < end, `levels ${early} ${middle} ${end}`);
  assert.ok(early < 0.4 * late, `the fade starts low: ${early} against ${late}`);
  assert.ok(late > 0.02, `the music sounds: ${late}`);
  const fade = levels.filter((l) => l.at < 6.4);
  const mx = fade.reduce((x, l) => x + l.at, 0) / fade.length;
  const my = fade.reduce((x, l) => x + l.level, 0) / fade.length;
  let sxy = 0, sxx = 0, syy = 0;
  for (const l of fade) { sxy += (l.at - mx) * (l.level - my); sxx += (l.at - mx) ** 2; syy += (l.level - my) ** 2; }
  const slope = sxy / Math.sqrt(sxx * syy);
  console.log(`rendered ${rate.toFixed(0)} frames/s at ${b.sampleRate} Hz; levels ${early.toFixed(4)} ` +
    `${middle.toFixed(4)} ${end.toFixed(4)} then ${late.toFixed(4)}; correlation with time over the fade ${slope.toFixed(3)}`);
  assert.ok(slope > 0.8, `the level follows the fade: correlation ${slope}`);

  // Muted, the page still plays on (only the output is silent).
  await page.evaluate(() => window.kelSound.setMuted(true));
  const mutedFrom = (await stats()).frames;
  await sleep(500);
  const muted = await stats();
  assert.ok(muted.muted && muted.frames > mutedFrom && muted.level > 0.01, JSON.stringify(muted));
  await page.evaluate(() => window.kelSound.setMuted(false));

  // Quitting: the fade-out, then the magazine's stop; silence within a second.
  await until('the main menu', async () => !(await screen()).includes('Loading KELMARITH'), 10000);
  await page.keyboard.press('Escape');
  await until('the closing prompt', async () => (await screen()).includes('Press ESC to continue'), 20000);
  const stopped = Date.now();
  await until('silence', async () => (await stats()).level === 0, 1000);
  console.log(`silent ${Date.now() - stopped} ms after the closing prompt`);
  // The magazine ends: the page's player stops and lets its context go.
  await page.keyboard.press('Escape');
  await until('the player stopped', async () => (await stats()).state === 'stopped', 5000);
  assert.deepEqual(errors, []);
});

test('after a dropped link the music comes back where it was, from the gateway\'s records', { timeout: 90000 }, async (t) => {
  const gateway = await R.Gateway.start(['--quiet']);
  t.after(() => gateway.stop());
  // A relay between the page and the gateway that can cut its links.
  const net = await import('node:net');
  const links = new Set();
  let held = null;  // while set, new links wait in it
  const join = (inbound) => {
    const outbound = net.connect(gateway.port, '127.0.0.1');
    inbound.pipe(outbound).pipe(inbound);
    const pair = { inbound, outbound };
    links.add(pair);
    const drop = () => { inbound.destroy(); outbound.destroy(); links.delete(pair); };
    inbound.on('error', drop); outbound.on('error', drop); inbound.on('close', drop); outbound.on('close', drop);
  };
  const relay = net.createServer((inbound) => { if (held) { inbound.pause(); held.push(inbound); } else join(inbound); });
  await new Promise((resolve) => relay.listen(0, '127.0.0.1', resolve));
  t.after(() => relay.close());
  const browser = await R.launchBrowser();
  t.after(() => browser.close());
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`http://127.0.0.1:${relay.address().port}/`);
  const stats = () => page.evaluate(() => (window.kelSound ? window.kelSound.stats() : null));
  const clock = async () => { const s = await stats(); return { s, at: Date.now() }; };
  const meanLevel = async (ms) => {
    const v = [];
    for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) v.push((await stats()).level);
    return v.reduce((x, y) => x + y, 0) / v.length;
  };
  await R.waitForText(page, '640x480x256');
  await page.keyboard.press('n');
  await until('the sound question', async () => (await R.screenText(page)).includes('soundcard'), 5000);
  await page.keyboard.press('y');
  await until('a running worklet', async () => { const s = await stats(); return s && s.state === 'running' && s.frames > 0; }, 10000);
  await sleep(7500);  // past the fade-in
  const before = await meanLevel(1000);
  const a = await clock();
  assert.ok(before > 0.02, `the music sounds before the cut: ${before}`);

  // The link drops; meanwhile the page's player is started afresh with
  // nothing in it, so only the records the gateway kept can bring the music
  // back, and only its catch-up to where the magazine is.
  held = [];
  for (const { inbound, outbound } of links) { inbound.destroy(); outbound.destroy(); }
  await until('the page to see the link gone', async () => page.evaluate(() => window.kelRoom.state === 'reconnecting'), 5000);
  await page.evaluate(() => window.kelSound.restart(0));
  await until('the wiped player silent', async () => (await stats()).level === 0 && (await stats()).kitNow < 1193182, 3000);
  await sleep(3000);
  const waiting = held;
  held = null;
  for (const inbound of waiting) { join(inbound); inbound.resume(); }
  await until('the page back on its magazine', async () =>
    page.evaluate(() => window.kelRoom.state === 'reading' && window.kelRoom.resumed), 15000);
  await sleep(500);
  const after = await meanLevel(1500);
  const b = await clock();
  // The same place in the music as a reader who never dropped: the kit's
  // clock moved on with the wall clock, within the kit's lead and the poll.
  const moved = (b.s.kitNow - a.s.kitNow) / 1193.182, wall = b.at - a.at;
  console.log(`level ${before.toFixed(4)} before the cut, ${after.toFixed(4)} after; the kit's clock moved ${moved.toFixed(0)} ms in ${wall} ms`);
  assert.equal(b.s.problem, null);
  assert.ok(after > 0.5 * before && after < 2 * before, `the level after coming back: ${after} against ${before}`);
  assert.ok(Math.abs(moved - wall) < 400, `the kit's clock moved ${moved} ms in ${wall} ms`);

  // The reader quits and the link drops at once: the fade-out and the stop
  // happen while it is down, and the page, its player wiped again, comes
  // back to silence at the closing screen, its kit caught up past them.
  await page.keyboard.press('Escape');
  await sleep(150);
  held = [];
  for (const { inbound, outbound } of links) { inbound.destroy(); outbound.destroy(); }
  await until('the page to see the link gone', async () => page.evaluate(() => window.kelRoom.state === 'reconnecting'), 5000);
  await page.evaluate(() => window.kelSound.restart(0));
  await sleep(4000);
  const quitting = held;
  held = null;
  for (const inbound of quitting) { join(inbound); inbound.resume(); }
  await until('the closing prompt', async () => (await R.screenText(page)).includes('Press ESC to continue'), 15000);
  await sleep(500);
  const c = await stats();
  assert.equal(await meanLevel(1000), 0, 'silent after the stop');
  assert.ok(c.kitNow > b.s.kitNow + 3 * 1193182, `caught up past the stop: ${c.kitNow} against ${b.s.kitNow}`);
  assert.deepEqual(errors, []);
});
