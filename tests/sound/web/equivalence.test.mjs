// The page's sound kit (kelsound.wasm, run here by node) against the
// native kit. kel_sound_calls (its path is KEL_SOUND_CALLS) makes the
// native kit's first 20.5 s of a start-up under the manual clock, and the
// calls of the same start-up written to KEL_SOUND_FD, once on the manual
// clock and once in real time. The wasm kit, given those calls and the
// issue's module, must play:
// - for the manual clock's calls, the very same samples;
// - for the real run's calls, the same fade level for level (a step of a
//   real fade lands a few milliseconds off its 100 ms), then the same
//   samples within the mixer's rounding.
// It also plays them through the worklet's path (kel_render, resampled to
// 48000 Hz) at the same level.
//
//   KEL_SOUND_CALLS=build/tests/sound/kel_sound_calls \
//   KEL_SOUND_WASM=build/web/page/kelsound.wasm node --test tests/sound/web/
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const wasmPath = process.env.KEL_SOUND_WASM;
const kitUrl = new URL(`file://${process.env.KEL_SOUND_KIT_JS}`);
const { createKit, CLOCK_HZ } = await import(kitUrl.href);

const RATE = 21000;
const SECONDS = 20;
const dir = mkdtempSync(join(tmpdir(), 'kel-wasm-'));
process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
execFileSync(process.env.KEL_SOUND_CALLS, [dir], { stdio: ['ignore', 'inherit', 'inherit'] });
const music = readFileSync(join(dir, 'KEL1.DAT'));
const reference = samples(readFileSync(join(dir, 'reference.raw')));
const kit = await createKit(await WebAssembly.compile(readFileSync(wasmPath)));

function samples(bytes) {
  return new Int16Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 2));
}

// The wasm kit's own output for a call stream, up to `seconds` of its clock.
function play(calls, seconds) {
  kit.start();
  kit.setModule(music);
  kit.feed(calls);
  const parts = [];
  let size = 0;
  for (let t = 0; t <= seconds * CLOCK_HZ; t += CLOCK_HZ / 100) {
    const part = kit.advance(Math.floor(t));
    parts.push(part);
    size += part.length;
  }
  assert.equal(kit.problem, null);
  assert.equal(kit.kitRate, RATE);
  assert.equal(kit.kitChannels, 2);
  assert.equal(kit.kitSampleBytes, 2);
  const all = new Uint8Array(size);
  let at = 0;
  for (const p of parts) { all.set(p, at); at += p.length; }
  kit.stop();
  return samples(all);
}

function firstSound(s) {
  let i = 0;
  while (i < s.length && s[i] === 0) i++;
  return i & ~1;
}

function rms(s, from, n) {
  let sum = 0;
  for (let i = from; i < from + n; i++) sum += (s[i] / 32768) ** 2;
  return Math.sqrt(sum / n);
}

test('the calls of the manual clock play the native kit\'s samples exactly', () => {
  const got = play(readFileSync(join(dir, 'manual.calls')), SECONDS + 0.5);
  const span = SECONDS * RATE * 2;
  assert.ok(got.length >= span && reference.length >= span, `${got.length} ${reference.length}`);
  let max = 0;
  for (let i = 0; i < span; i++) max = Math.max(max, Math.abs(got[i] - reference[i]));
  console.log(`manual clock: largest difference ${max} over ${span} samples`);
  assert.equal(max, 0);
});

test('the calls of a real run play the native kit\'s fade and music', () => {
  const got = play(readFileSync(join(dir, 'real.calls')), SECONDS + 1);
  const wantAt = firstSound(reference);
  const gotAt = firstSound(got);
  const span = SECONDS * RATE * 2;
  assert.ok(got.length >= gotAt + span, 'twenty seconds of music');
  // The fade, in windows of 100 ms (one volume step each): within three
  // steps of the reference's level.
  const win = RATE / 10 * 2;
  const fadeWindows = 74;
  for (let w = 5; w < fadeWindows; w++) {
    const ratio = rms(got, gotAt + w * win, win) / rms(reference, wantAt + w * win, win);
    assert.ok(Math.abs(ratio - 1) <= 3 / Math.min(w, 64), `window ${w}: ${ratio}`);
  }
  let max = 0;
  for (let i = fadeWindows * win; i < span; i++) max = Math.max(max, Math.abs(got[gotAt + i] - reference[wantAt + i]));
  console.log(`real run: largest difference after the fade ${max} over ${span - fadeWindows * win} samples`);
  assert.ok(max <= 1, `largest difference ${max}`);
});

test('the worklet\'s path plays the same music at the browser\'s rate', () => {
  const rate = 48000;
  const block = 128;
  kit.start();
  kit.setModule(music);
  // Each record reaches the page when the magazine's clock stamps it, as
  // over a quick network.
  const calls = readFileSync(join(dir, 'manual.calls'));
  const ticksOf = (at) => Number(calls.readBigUInt64LE(at + 8));
  let sent = 16;
  kit.feed(calls.subarray(0, sent));  // the hello
  const seconds = 12;
  const out = new Float32Array(seconds * rate * 2);
  for (let at = 0; at < out.length; at += block * 2) {
    const now = (at / 2) * CLOCK_HZ / rate;
    let until = sent;
    while (until < calls.length && ticksOf(until) <= now) until += 16;
    if (until > sent) kit.feed(calls.subarray(sent, until));
    sent = until;
    out.set(kit.render(block, rate), at);
  }
  kit.stop();
  // From 8 s to 12 s (after the fade): the level of the reference's same
  // stretch, shifted by the page's lead of 100 ms.
  let sum = 0;
  for (let i = 8 * rate * 2; i < out.length; i++) sum += out[i] * out[i];
  const level = Math.sqrt(sum / (4 * rate * 2));
  const want = rms(reference, (8 - 0.1) * RATE * 2, 4 * RATE * 2);
  assert.ok(Math.abs(level / want - 1) < 0.02, `level ${level} against ${want}`);
  // And the music is there, not only its level: the same waveform within
  // interpolation's error, at 1 s of the stretch (at the best lag within
  // 5 ms: the page's lead is whole frames of its own rate).
  const wantAt = Math.round((9 - 0.1) * RATE) * 2;
  let correlation = -1;
  for (let lag = -250; lag <= 250; lag++) {
    let dot = 0, a = 0, b = 0;
    for (let i = 0; i < 2000; i++) {
      const x = out[(9 * rate + lag + Math.round(i * rate / RATE)) * 2];
      const y = reference[wantAt + i * 2] / 32768;
      dot += x * y; a += x * x; b += y * y;
    }
    correlation = Math.max(correlation, dot / Math.sqrt(a * b));
  }
  assert.ok(correlation > 0.99, `correlation ${correlation}`);
});
