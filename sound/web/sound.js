// The magazine's music in the page. The magazine's sound kit sends its
// calls (module loaded, play, volume steps, stop, each stamped with the
// kit's clock) instead of sound; this plays them with the same kit, built to
// WebAssembly, in an AudioWorklet (sound-worklet.js), so the reader hears
// what a reader at the host's sound card hears.
//
//   const s = new KelSound({ moduleUrl: '/issue/KEL1.DAT', baseUrl });
//   s.unlock()        on every key press or pointer press: the browser lets
//                     a page start sound only from one
//   s.feed(bytes)     the call records, as they come (split anywhere)
//   s.restart(ms)     the page came back to its magazine after a dropped
//                     link: the player starts afresh, and the records fed
//                     next are all the magazine's from its first, the newest
//                     of them read `ms` milliseconds ago; the music catches
//                     up to where it is now
//   s.stop()          the magazine ended, the socket closed, the page goes
//   s.setMuted(bool)  the page's mute control
//   s.stats()         {state, frames, level, peak, sampleRate, kitRate, ...}
//
// Nothing is fetched or started before the first record: a reader who
// answers no to sound loads neither the kit nor the music. The context is
// made on the first key press (the reader's answer to the sound question is
// one), so the music starts without an extra click.
const KIT_RATE_HZ = 21000;
const CLOCK_HZ = 1193182;  // the kit's timer clock, its records' ticks

export class KelSound {
  constructor({ moduleUrl, baseUrl }) {
    this.moduleUrl = moduleUrl;
    this.baseUrl = baseUrl;
    this.context = null;
    this.node = null;
    this.gain = null;
    this.loading = null;
    this.records = false;  // a record came: the magazine plays music
    this.muted = false;
    this.stopped = false;
    this.last = { frames: 0, level: 0, peak: 0, kitRate: 0, kitNow: 0, newest: 0, problem: null };
    this.error = null;
    if (typeof window !== 'undefined') window.kelSound = this;
  }

  // Inside a key or pointer press: makes the context (once) and resumes it.
  unlock() {
    if (this.stopped) return;
    if (!this.context) {
      // At the rate the magazine's start-up mixes at, the browser brings the
      // kit's output to the hardware's rate as SDL does for a local reader
      // (the kit resamples only when a card plays at another rate).
      try {
        this.context = new AudioContext({ sampleRate: KIT_RATE_HZ, latencyHint: 'playback' });
      } catch {
        try {
          this.context = new AudioContext({ latencyHint: 'playback' });
        } catch (error) {
          this.error = String(error);
          return;
        }
      }
      if (this.records) this.#load();
    }
    if (this.context.state === 'suspended') this.context.resume().catch(() => {});
  }

  feed(bytes) {
    if (this.stopped || bytes.length === 0) return;
    const copy = bytes.slice();  // the caller's buffer may be reused
    if (!this.records) {
      this.records = true;
      if (this.context) this.#load();
    }
    this.#ready().then((node) => { if (node && !this.stopped) node.port.postMessage({ type: 'feed', bytes: copy }); });
    if (this.context && this.context.state === 'suspended') this.context.resume().catch(() => {});
  }

  restart(ms) {
    if (this.stopped) return;
    const ticks = Math.max(0, Math.round(ms * CLOCK_HZ / 1000));
    const post = (m) => this.#ready().then((node) => { if (node && !this.stopped) node.port.postMessage(m); });
    post({ type: 'restart' });
    post({ type: 'catchup', ticks });
  }

  setMuted(muted) {
    this.muted = !!muted;
    if (this.gain) this.gain.gain.value = this.muted ? 0 : 1;
  }

  stop() {
    if (this.stopped) return;
    this.stopped = true;
    this.last.level = 0;
    this.last.peak = 0;
    if (this.node) {
      this.node.port.postMessage({ type: 'stop' });
      this.node.disconnect();
    }
    if (this.context) this.context.close().catch(() => {});
  }

  stats() {
    return {
      state: this.stopped ? 'stopped' : this.context ? this.context.state : 'none',
      sampleRate: this.context ? this.context.sampleRate : 0,
      muted: this.muted,
      error: this.error,
      ...this.last,
    };
  }

  // The worklet, once it has the kit and the music (null when it cannot).
  #ready() {
    if (!this.loading) {
      let release;
      this.loading = new Promise((resolve) => { release = resolve; });
      this.release = release;
    }
    return this.loading;
  }

  async #load() {
    if (this.started) return;
    this.started = true;
    this.#ready();
    try {
      const context = this.context;
      const [wasm, music] = await Promise.all([
        WebAssembly.compileStreaming(fetch(new URL('kelsound.wasm', this.baseUrl))),
        fetch(this.moduleUrl).then((r) => {
          if (!r.ok) throw new Error(`${this.moduleUrl}: ${r.status}`);
          return r.arrayBuffer();
        }),
        context.audioWorklet.addModule(new URL('sound-worklet.js', this.baseUrl)),
      ]);
      if (this.stopped) return this.release(null);
      const node = new AudioWorkletNode(context, 'kel-sound', { numberOfInputs: 0, outputChannelCount: [2] });
      node.port.onmessage = (e) => {
        const m = e.data;
        if (this.stopped) return;  // the last figures said silence
        if (m.type === 'stats') Object.assign(this.last, m);
        if (m.type === 'error') this.error = m.message;
      };
      this.gain = new GainNode(context, { gain: this.muted ? 0 : 1 });
      node.connect(this.gain).connect(context.destination);
      node.port.postMessage({ type: 'start', wasm, music: new Uint8Array(music) });
      this.node = node;
      this.release(node);
    } catch (error) {
      this.error = String(error);
      this.release(null);
    }
  }
}
