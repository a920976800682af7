// The page's sound kit: the kit's own code and libxmp, built to WebAssembly,
// playing the magazine's call records (kit_replay.h) in an AudioWorklet.
//
// The worklet hands in the module's bytes and the records as they come,
// then asks for blocks of stereo float frames at the browser's rate: each
// block moves the kit's clock on by the block's time, and the kit's output
// (at the card's rate and format) is resampled linearly to the browser's
// rate. The kit's clock starts when the first record comes and runs
// kLeadTicks behind the frames played, so a call that travelled a little
// longer than the one before it is still on time.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sound/kit_internal.h"
#include "sound/kit_replay.h"

namespace {

constexpr std::uint64_t kLeadTicks = kit::kTimerClockHz / 10;  // 100 ms
constexpr std::uint64_t kCatchUpTicks = kit::kTimerClockHz;    // 1 s

struct Page {
  kit::Replay replay;
  std::vector<std::uint8_t> in;   // bytes handed in by the worklet
  std::vector<float> out;         // the last block rendered
  std::vector<float> kit_frames;  // the kit's output as stereo floats, not yet resampled
  std::size_t kit_read = 0;       // first unread frame in kit_frames
  double position = 0;            // in kit frames past kit_read, fractional
  std::uint64_t out_frames = 0;   // frames rendered since the first record
  bool running = false;           // the first record came: the clock runs
  std::uint64_t behind = 0;       // ticks the magazine is past the newest record (kel_catch_up)
  std::vector<std::uint8_t> played;
};

Page& page() {
  static Page p;
  return p;
}

// The kit's played bytes, appended as stereo floats.
void take_kit_output(Page& p) {
  const std::vector<std::uint8_t> bytes = p.replay.take_played();
  const int channels = p.replay.channels();
  const int size = p.replay.bytes_per_sample();
  if (bytes.empty() || channels < 1 || size < 1) return;
  const std::size_t frames = bytes.size() / static_cast<std::size_t>(channels * size);
  for (std::size_t f = 0; f < frames; ++f) {
    float v[2];
    for (int c = 0; c < channels && c < 2; ++c) {
      const std::size_t at = (f * channels + c) * size;
      v[c] = size == 1 ? (static_cast<int>(bytes[at]) - 128) / 128.0f
                       : static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8) / 32768.0f;
    }
    if (channels == 1) v[1] = v[0];
    p.kit_frames.push_back(v[0]);
    p.kit_frames.push_back(v[1]);
  }
}

}  // namespace

extern "C" {

// A buffer of `size` bytes for the worklet to fill before kel_module or kel_feed.
std::uint8_t* kel_input(std::uint32_t size) {
  page().in.resize(size);
  return page().in.data();
}

void kel_start() {
  Page& p = page();
  p.replay.start();
  p.kit_frames.clear();
  p.kit_read = 0;
  p.position = 0;
  p.out_frames = 0;
  p.running = false;
  p.behind = 0;
}

void kel_stop() {
  Page& p = page();
  p.replay.stop();
  p.kit_frames.clear();
  p.kit_read = 0;
  p.running = false;
}

// The input buffer holds the module's bytes.
void kel_module() { page().replay.set_module(page().in); }

// The input buffer holds more of the record stream.
void kel_feed() {
  Page& p = page();
  p.replay.feed(p.in.data(), p.in.size());
  if (p.replay.records() > 0) p.running = true;
}

// The records fed after a fresh start are a magazine's from its first, and
// its clock is `ticks` past the newest of them: the first block catches up
// to there, as a listener who heard them all as they came would be.
void kel_catch_up(double ticks) { page().behind = static_cast<std::uint64_t>(ticks); }

// Renders `frames` stereo frames (interleaved floats) at `rate` Hz; gives
// the block's address.
float* kel_render(std::uint32_t frames, std::uint32_t rate) {
  Page& p = page();
  p.out.assign(static_cast<std::size_t>(frames) * 2, 0.0f);
  if (!p.running || rate == 0) return p.out.data();
  p.out_frames += frames;
  std::uint64_t elapsed = p.out_frames * kit::kTimerClockHz / rate;
  // Calls stamped far beyond the kit's clock: the page played nothing for a
  // while (a suspended context, a throttled tab). The kit catches up with
  // the magazine at once instead of playing its calls late.
  bool skipped = false;
  const std::uint64_t target = p.replay.newest() + p.behind;
  p.behind = 0;
  if (target > elapsed + kCatchUpTicks) {
    p.out_frames = (target + kLeadTicks) * rate / kit::kTimerClockHz;
    elapsed = p.out_frames * kit::kTimerClockHz / rate;
    skipped = true;
    // The music up to there is made (the player's rows, the volume steps)
    // and let go a second at a time, not held.
    for (std::uint64_t t = p.replay.now() + kCatchUpTicks; t + kCatchUpTicks < target; t += kCatchUpTicks) {
      p.replay.advance_to(t);
      p.replay.take_played();
    }
    p.kit_frames.clear();
    p.kit_read = 0;
    p.position = 0;
  }
  if (elapsed > kLeadTicks) p.replay.advance_to(elapsed - kLeadTicks);
  take_kit_output(p);
  if (skipped && p.kit_frames.size() / 2 > p.kit_read + 2) {
    p.kit_read = p.kit_frames.size() / 2 - 2;
    p.position = 0;
  }
  const int kit_rate = p.replay.rate();
  if (kit_rate <= 0) {  // no output open (yet, or any more)
    p.kit_frames.clear();
    p.kit_read = 0;
    p.position = 0;
    return p.out.data();
  }
  const double step = static_cast<double>(kit_rate) / rate;
  const std::size_t available = p.kit_frames.size() / 2 - p.kit_read;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const std::size_t k = static_cast<std::size_t>(p.position);
    if (k + 1 >= available) break;  // the kit has played no further: silence
    const double t = p.position - static_cast<double>(k);
    const float* a = &p.kit_frames[(p.kit_read + k) * 2];
    p.out[i * 2] = static_cast<float>(a[0] + (a[2] - a[0]) * t);
    p.out[i * 2 + 1] = static_cast<float>(a[1] + (a[3] - a[1]) * t);
    p.position += step;
  }
  const std::size_t used = std::min(static_cast<std::size_t>(p.position), available);
  p.kit_read += used;
  p.position -= static_cast<double>(used);
  if (p.kit_read > 65536) {
    p.kit_frames.erase(p.kit_frames.begin(),
                       p.kit_frames.begin() + static_cast<std::ptrdiff_t>(p.kit_read * 2));
    p.kit_read = 0;
  }
  return p.out.data();
}

// For the equivalence test: moves the clock to `ticks` and gives the kit's
// own output since the last call (its format: kel_kit_rate, kel_kit_channels,
// kel_kit_sample_bytes); kel_played_bytes says how many bytes.
std::uint8_t* kel_advance(double ticks) {
  Page& p = page();
  p.replay.advance_to(static_cast<std::uint64_t>(ticks));
  p.played = p.replay.take_played();
  return p.played.data();
}
std::uint32_t kel_played_bytes() { return static_cast<std::uint32_t>(page().played.size()); }
int kel_kit_rate() { return page().replay.rate(); }
int kel_kit_channels() { return page().replay.channels(); }
int kel_kit_sample_bytes() { return page().replay.bytes_per_sample(); }
// 1 refused stream, 2 module mismatch, 0 fine.
int kel_problem() { return page().replay.refused() ? 1 : page().replay.module_mismatch() ? 2 : 0; }
double kel_now() { return static_cast<double>(page().replay.now()); }
double kel_newest() { return static_cast<double>(page().replay.newest()); }

}  // extern "C"
