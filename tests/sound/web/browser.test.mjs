// The music in a browser: the web room (kelmarith-web) on loopback, headless
// Chromium, a reader answering the dialogue with key presses.
// Answering yes to sound gives a running AudioContext without a click, a
// worklet that renders frames at the context's real rate, a level that rises
// with the fade-in, the same level muted or not, and silence within a second
// of the magazine's stop at quitting.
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
