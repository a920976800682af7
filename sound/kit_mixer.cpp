// The software mixer and its device drivers.
//
// A driver entry accepts the cards of its family; the mixer then plays in
// that card's format through the system's output. The module is rendered by
// libxmp (see kit_player.cpp) as 16-bit frames; the mixer scales them by the
// master volume through the channels' volume steps, converts them to the
// card's sample size in its work area and queues them in the output buffer
// that lies behind the work area in the program's mixing area.
#include <algorithm>
#include <cmath>

#include "sound/kit_internal.h"

namespace kit {
namespace {
constexpr int kMinRateHz = 4000;  // what libxmp can mix
constexpr int kMaxRateHz = 49170;
constexpr std::size_t kWorkBytes = 16384;
constexpr std::size_t kWorkBytesFine8 = 28672;
constexpr std::size_t kWorkBytesFine16 = 41216;

int accept_ids(const SOUNDCARD* card, std::initializer_list<int> ids) {
  if (card == nullptr) return -1;
  for (const int id : ids)
    if (card->ID == id) return 0;
  return -1;
}

// Scales signed 16-bit samples by gain (1/65536 units) into `out` in the
// card's sample size.
void convert(const std::int16_t* in, std::size_t samples, std::int32_t gain_q16, int bytes_per_sample,
             std::uint8_t* out) {
  if (bytes_per_sample == 1) {
    for (std::size_t i = 0; i < samples; ++i) {
      const std::int32_t v = std::clamp<std::int32_t>((in[i] * gain_q16) >> 16, -32768, 32767);
      out[i] = static_cast<std::uint8_t>((v >> 8) + 128);
    }
  } else {
    auto* o = reinterpret_cast<std::int16_t*>(out);
    for (std::size_t i = 0; i < samples; ++i) {
      const std::int64_t v = (static_cast<std::int64_t>(in[i]) * gain_q16) >> 16;
      o[i] = static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
    }
  }
}
}  // namespace

// --- volume steps ----------------------------------------------------------------

VolumeCurve::VolumeCurve() { set_table(nullptr); }

void VolumeCurve::set_table(const std::uint16_t* table) {
  // The kit's own steps rise evenly to unity: step k is 4k of 128.
  std::array<double, 33> step{};
  for (int k = 1; k <= 32; ++k) step[k] = table != nullptr ? table[k - 1] : 4.0 * k;
  // 64 master volumes over 32 steps: even volumes land on a step, odd ones
  // half way between two, so a fade still moves in 64 steps.
  for (int v = 0; v <= 64; ++v) {
    const double amplitude = v % 2 == 0 ? step[v / 2] : (step[v / 2] + step[v / 2 + 1]) / 2;
    gains_[v] = static_cast<std::int32_t>(std::lround(amplitude / 128.0 * 65536.0));
  }
}

// --- mixer ------------------------------------------------------------------------

int Mixer::init_device(SDI_INIT driver, const SOUNDCARD* card) {
  std::lock_guard lock(mutex_);
  if (driver == nullptr || card == nullptr || driver(card) != 0) return -1;
  if (!sdl_held_ && !state().calls.active()) {
    if (!sdl::acquire()) return -1;
    sdl_held_ = true;
  }
  card_ = *card;
  device_started_ = true;
  return 0;
}

int Mixer::init(MCPSTRUCT* mcp) {
  if (mcp == nullptr) return -1;
  std::lock_guard lock(mutex_);
  if (!device_started_ || initialised_) return -1;
  if (card_.sampleSize != 1 && card_.sampleSize != 2) return -1;
  const int low = std::max<int>(kMinRateHz, card_.minRate);
  const int high = std::min<int>(kMaxRateHz, card_.maxRate == 0 ? kMaxRateHz : card_.maxRate);
  if (low > high) return -1;
  const int rate = std::clamp<int>(mcp->samplingRate, low, high);
  const std::size_t work =
      (mcp->options & 1) != 0 ? (card_.sampleSize == 1 ? kWorkBytesFine8 : kWorkBytesFine16) : kWorkBytes;
  if (mcp->bufferSize == 0) return -1;
  // The work area lies at bufferSeg:0, the output buffer right behind it.
  std::uint8_t* area = state().heap.resolve(static_cast<std::uint32_t>(mcp->bufferSeg) * 16,
                                            static_cast<std::uint32_t>(work + mcp->bufferSize));
  if (area == nullptr) return -1;  // not an area the kit handed out, or too small
  PcmFormat format{rate, card_.stereo != 0 ? 2 : 1, card_.sampleSize};
  if (!output_.open(format, area + work, mcp->bufferSize)) return -1;
  mcp->samplingRate = static_cast<std::uint16_t>(rate);
  format_ = format;
  work_ = area;
  work_bytes_ = work;
  // Silent until the program sets a volume: a module started before its
  // fade-in's first step must not sound at full volume for a tick.
  master_volume_ = 0;
  initialised_ = true;
  return 0;
}

int Mixer::start() {
  {
    std::lock_guard lock(mutex_);
    if (!initialised_) return -1;
  }
  output_.start();
  return 0;
}

int Mixer::set_master_volume(int volume) {
  std::lock_guard lock(mutex_);
  if (!initialised_) return -1;
  master_volume_ = std::clamp(volume, 0, 64);
  return 0;
}

void Mixer::close() {
  std::lock_guard lock(mutex_);
  output_.close();
  initialised_ = device_started_ = false;
  work_ = nullptr;
  work_bytes_ = 0;
  curve_.set_table(nullptr);
  if (sdl_held_) sdl::release();
  sdl_held_ = false;
}

bool Mixer::running() const {
  std::lock_guard lock(mutex_);
  return initialised_;
}

PcmFormat Mixer::format() const {
  std::lock_guard lock(mutex_);
  return format_;
}

std::size_t Mixer::room_frames() const {
  std::lock_guard lock(mutex_);
  if (!initialised_) return 0;
  return output_.room_bytes() / static_cast<std::size_t>(format_.frame_bytes());
}

std::size_t Mixer::write(const std::int16_t* pcm, std::size_t frames) {
  std::lock_guard lock(mutex_);
  if (!initialised_) return 0;
  const auto frame_bytes = static_cast<std::size_t>(format_.frame_bytes());
  frames = std::min({frames, output_.room_bytes() / frame_bytes, work_bytes_ / frame_bytes});
  const std::size_t samples = frames * static_cast<std::size_t>(format_.channels);
  convert(pcm, samples, curve_.gain_q16(master_volume_), format_.bytes_per_sample, work_);
  output_.write(work_, frames * frame_bytes);
  return frames;
}

int Mixer::setup_channels(int count, const std::uint16_t* table) {
  if (count < 1 || count > ChannelInterface::kChannels) return -1;
  curve_.set_table(table);
  return 0;
}

int Mixer::accept_sample(std::uint32_t length) { return length > 0 ? 0 : -1; }

}  // namespace kit

// --- drivers and operations -------------------------------------------------------

int SDI_SB(const SOUNDCARD* card) { return kit::accept_ids(card, {1}); }
int SDI_SBPro(const SOUNDCARD* card) { return kit::accept_ids(card, {2}); }
int SDI_PAS(const SOUNDCARD* card) { return kit::accept_ids(card, {3, 4, 5}); }
int SDI_SB16(const SOUNDCARD* card) { return kit::accept_ids(card, {6}); }
int SDI_DAC(const SOUNDCARD* card) { return kit::accept_ids(card, {7}); }
int SDI_ARIA(const SOUNDCARD* card) { return kit::accept_ids(card, {8}); }
int SDI_WSS(const SOUNDCARD* card) { return kit::accept_ids(card, {9}); }

CDIDEVICE CDI_MCP{"mixer", &kit::state().mixer};

int mcpInitSoundDevice(SDI_INIT driver, SOUNDCARD* card) {
  const int result = kit::state().mixer.init_device(driver, card);
  if (result == 0)
    kit::state().calls.send(kit::kCard, card->ID,
                            static_cast<std::uint16_t>(card->stereo | card->sampleSize << 8),
                            card->minRate | static_cast<std::uint32_t>(card->maxRate) << 16);
  return result;
}
int mcpInit(MCPSTRUCT* mcp) {
  const std::uint16_t asked = mcp != nullptr ? mcp->samplingRate : 0;
  const int result = kit::state().mixer.init(mcp);
  if (result == 0)
    kit::state().calls.send(kit::kMixer, static_cast<std::uint8_t>(mcp->options), asked, mcp->bufferSize);
  return result;
}
int mcpStartVoice() {
  const int result = kit::state().mixer.start();
  if (result == 0) kit::state().calls.send(kit::kStart, 1);
  return result;
}
int mcpSetMasterVolume(int volume) {
  const int result = kit::state().mixer.set_master_volume(volume);
  if (result == 0)
    kit::state().calls.send(kit::kVolume, 0, static_cast<std::uint16_t>(std::clamp(volume, 0, 64)));
  return result;
}
void mcpClose() {
  kit::note_close("mcpClose");
  if (kit::state().mixer.running()) kit::state().calls.send(kit::kClose, kit::kPartMixer);
  kit::state().mixer.close();
}
