// The AudioWorklet processor that plays the magazine's music: the page's
// sound kit (kelsound.wasm) renders each block at the context's rate from
// the call records the page hands over (see kelsound.js). It counts the
// frames it rendered and measures their level, for the page's stats.
//
// Messages in: {type: 'start', wasm: WebAssembly.Module, music: Uint8Array},
// {type: 'feed', bytes: Uint8Array}, {type: 'stop'}, {type: 'restart'} (the
// kit afresh: the records that follow start from the hello again),
// {type: 'catchup', ticks} (after a restart: how far the magazine's clock is
// past the newest record that follows).
// Messages out: {type: 'ready'}, {type: 'stats', frames, level, peak,
// kitRate, kitNow, newest, problem}, {type: 'error', message}.
import { createKit } from './kelsound.js';

const STATS_EVERY = 2048;  // frames (about 43 ms at 48000 Hz)

class KelSoundProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.kit = null;
    this.waiting = [];  // records that came while the kit was loading
    this.stopped = false;
    this.frames = 0;  // rendered since the kit started
    this.sum = 0;
    this.peak = 0;
    this.counted = 0;
    this.port.onmessage = (e) => this.onMessage(e.data);
  }

  async onMessage(m) {
    try {
      if (m.type === 'start') {
        const kit = await createKit(m.wasm);
        kit.start();
        kit.setModule(m.music);
        this.music = m.music;
        for (const w of this.waiting) {
          if (w.ticks !== undefined) kit.catchUp(w.ticks);
          else kit.feed(w);
        }
        this.waiting = null;
        this.kit = kit;
        this.port.postMessage({ type: 'ready' });
      } else if (m.type === 'feed') {
        if (this.kit) this.kit.feed(m.bytes);
        else if (this.waiting) this.waiting.push(m.bytes);
      } else if (m.type === 'restart') {
        if (this.kit) {
          this.kit.stop();
          this.kit.start();
          this.kit.setModule(this.music);
        } else if (this.waiting) {
          this.waiting = [];
        }
      } else if (m.type === 'catchup') {
        if (this.kit) this.kit.catchUp(m.ticks);
        else if (this.waiting) this.waiting.push({ ticks: m.ticks });
      } else if (m.type === 'stop') {
        this.stopped = true;
        if (this.kit) this.kit.stop();
        this.kit = null;
        this.report();
      }
    } catch (error) {
      this.port.postMessage({ type: 'error', message: String(error) });
    }
  }

  report() {
    const kit = this.kit;
    this.port.postMessage({
      type: 'stats',
      frames: this.frames,
      level: this.counted > 0 ? Math.sqrt(this.sum / this.counted) : 0,
      peak: this.peak,
      kitRate: kit ? kit.kitRate : 0,
      kitNow: kit ? kit.now : 0,
      newest: kit ? kit.newest : 0,
      problem: kit ? kit.problem : null,
      stopped: this.stopped,
    });
    this.sum = 0;
    this.peak = 0;
    this.counted = 0;
  }

  process(inputs, outputs) {
    if (this.stopped) return false;  // silent from here on; the node can go
    const out = outputs[0];
    if (!this.kit || out.length === 0) return true;
    const n = out[0].length;
    const block = this.kit.render(n, sampleRate);
    const left = out[0];
    const right = out.length > 1 ? out[1] : null;
    for (let i = 0; i < n; i++) {
      const l = block[i * 2];
      const r = block[i * 2 + 1];
      left[i] = right ? l : (l + r) / 2;
      if (right) right[i] = r;
      this.sum += l * l + r * r;
      const p = Math.max(Math.abs(l), Math.abs(r));
      if (p > this.peak) this.peak = p;
    }
    this.counted += n * 2;
    this.frames += n;
    if (this.counted >= STATS_EVERY * 2) this.report();
    return true;
  }
}

registerProcessor('kel-sound', KelSoundProcessor);
