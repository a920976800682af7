// The page's sound kit (kelsound.wasm) behind a small class: the kit's own
// code and libxmp, playing the magazine's call records (sound/kit_calls.h).
// Used by the AudioWorklet (sound-worklet.js) and by the tests under node.
//
// The module is a standalone WebAssembly module: its few system imports are
// given here (no files, no environment, no clock: the kit runs on its
// manual clock, moved on by the frames the worklet asks for).

export const CLOCK_HZ = 1193182;

const ENOSYS = 52;
const EBADF = 8;

export async function createKit(wasmModule) {
  let memory = null;
  const view = () => new DataView(memory.buffer);
  const wasi = {
    clock_time_get: (id, precision, out) => { view().setBigUint64(out, 0n, true); return 0; },
    proc_exit: (code) => { throw new Error(`kelsound stopped (${code})`); },
    fd_close: () => EBADF,
    fd_read: () => EBADF,
    fd_seek: () => EBADF,
    // What the kit would print goes nowhere (it prints nothing in the page).
    fd_write: (fd, iovs, count, out) => {
      const v = view();
      let total = 0;
      for (let i = 0; i < count; i++) total += v.getUint32(iovs + i * 8 + 4, true);
      v.setUint32(out, total, true);
      return 0;
    },
    environ_sizes_get: (count, size) => { view().setUint32(count, 0, true); view().setUint32(size, 0, true); return 0; },
    environ_get: () => 0,
  };
  const env = {
    emscripten_notify_memory_growth: () => {},
    __syscall_stat64: () => -ENOSYS,
    __syscall_unlink: () => -ENOSYS,
    __syscall_unlinkat: () => -ENOSYS,  // unlink() as newer emscripten builds it
  };
  const instance = await WebAssembly.instantiate(wasmModule, { env, wasi_snapshot_preview1: wasi });
  const x = instance.exports;
  memory = x.memory;
  x._initialize();
  return new Kit(x);
}

export class Kit {
  constructor(exports) { this.x = exports; }

  #put(bytes) {
    const at = this.x.kel_input(bytes.length);
    new Uint8Array(this.x.memory.buffer, at, bytes.length).set(bytes);
  }

  start() { this.x.kel_start(); }
  stop() { this.x.kel_stop(); }
  setModule(bytes) { this.#put(bytes); this.x.kel_module(); }
  feed(bytes) { this.#put(bytes); this.x.kel_feed(); }
  // After start(): the records that follow are a magazine's from its first,
  // and its clock is `ticks` past the newest of them.
  catchUp(ticks) { this.x.kel_catch_up(ticks); }

  // `frames` stereo frames at `rate` Hz, interleaved: a view into the
  // kit's memory, valid until the next call.
  render(frames, rate) {
    const at = this.x.kel_render(frames, rate);
    return new Float32Array(this.x.memory.buffer, at, frames * 2);
  }

  // The kit's own output (its rate and format) up to `ticks` of its clock.
  advance(ticks) {
    const at = this.x.kel_advance(ticks);
    return new Uint8Array(this.x.memory.buffer, at, this.x.kel_played_bytes()).slice();
  }

  get kitRate() { return this.x.kel_kit_rate(); }
  get kitChannels() { return this.x.kel_kit_channels(); }
  get kitSampleBytes() { return this.x.kel_kit_sample_bytes(); }
  get now() { return this.x.kel_now(); }
  get newest() { return this.x.kel_newest(); }
  // null, 'refused' (not the kit's calls of this version) or 'module' (a
  // module other than the one the magazine loaded).
  get problem() { return [null, 'refused', 'module'][this.x.kel_problem()] ?? null; }
}
