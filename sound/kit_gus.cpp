// The wave-table card: a card that plays the channels itself, from samples
// in its own memory, always in 16-bit stereo at 44100 Hz. Its volume is its
// own, so the mixer's master volume does not reach it. Its buffer is card
// memory (not the program's), and its upkeep runs in gusInterrupt, the
// service routine the start-up hands to the timer service.
#include <algorithm>
#include <cstring>

#include "sound/kit_internal.h"

namespace kit {
namespace {
constexpr PcmFormat kCardFormat{44100, 2, 2};
constexpr std::size_t kBufferFrames = 4410;  // 100 ms
}  // namespace

int WaveCard::init(SOUNDCARD* card) {
  std::lock_guard lock(mutex_);
  if (card == nullptr || card->ID != 10) return -1;
  if (!sdl_held_ && !state().calls.active()) {
    if (!sdl::acquire()) return -1;
    sdl_held_ = true;
  }
  card_ready_ = true;
  return 0;
}

int WaveCard::init_heap() {
  std::lock_guard lock(mutex_);
  if (!card_ready_) return -1;
  heap_ready_ = true;
  heap_used_ = 0;
  return 0;
}

int WaveCard::start() {
  std::lock_guard lock(mutex_);
  if (!card_ready_) return -1;
  if (started_) return 0;
  buffer_.assign(kBufferFrames * kCardFormat.frame_bytes(), 0);
  scratch_.assign(buffer_.size(), 0);
  if (!output_.open(kCardFormat, buffer_.data(), buffer_.size())) return -1;
  output_.start();
  started_ = true;
  return 0;
}

void WaveCard::close() {
  std::lock_guard lock(mutex_);
  output_.close();
  card_ready_ = heap_ready_ = started_ = false;
  heap_used_ = 0;
  curve_.set_table(nullptr);
  if (sdl_held_) sdl::release();
  sdl_held_ = false;
}

bool WaveCard::running() const {
  std::lock_guard lock(mutex_);
  return started_;
}

PcmFormat WaveCard::format() const { return kCardFormat; }

std::size_t WaveCard::room_frames() const {
  std::lock_guard lock(mutex_);
  if (!started_) return 0;
  return output_.room_bytes() / kCardFormat.frame_bytes();
}

std::size_t WaveCard::write(const std::int16_t* pcm, std::size_t frames) {
  std::lock_guard lock(mutex_);
  if (!started_) return 0;
  frames = std::min({frames, output_.room_bytes() / kCardFormat.frame_bytes(), kBufferFrames});
  const std::int32_t gain = curve_.gain_q16(64);
  auto* out = reinterpret_cast<std::int16_t*>(scratch_.data());
  for (std::size_t i = 0; i < frames * 2; ++i) {
    const std::int64_t v = (static_cast<std::int64_t>(pcm[i]) * gain) >> 16;
    out[i] = static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
  }
  output_.write(scratch_.data(), frames * kCardFormat.frame_bytes());
  return frames;
}

int WaveCard::setup_channels(int count, const std::uint16_t* table) {
  if (count < 1 || count > ChannelInterface::kChannels) return -1;
  curve_.set_table(table);
  return 0;
}

int WaveCard::accept_sample(std::uint32_t length) {
  std::lock_guard lock(mutex_);
  // Samples live in the card's memory: there must be a heap with room.
  if (!heap_ready_ || length == 0 || length > kCardMemoryBytes - heap_used_) return -1;
  heap_used_ += length;
  return 0;
}

}  // namespace kit

CDIDEVICE CDI_GUS{"wave-table card", &kit::state().card};

int gusInit(SOUNDCARD* card) {
  const int result = kit::state().card.init(card);
  if (result == 0)
    kit::state().calls.send(kit::kCardGus, card->ID,
                            static_cast<std::uint16_t>(card->stereo | card->sampleSize << 8),
                            card->minRate | static_cast<std::uint32_t>(card->maxRate) << 16);
  return result;
}
int gushmInit() {
  const int result = kit::state().card.init_heap();
  if (result == 0) kit::state().calls.send(kit::kGusHeap);
  return result;
}
int gusStartVoice() {
  const int result = kit::state().card.start();
  if (result == 0) kit::state().calls.send(kit::kStart, 2);
  return result;
}
void gusInterrupt() { kit::state().card.service(); }
void gusClose() {
  kit::note_close("gusClose");
  if (kit::state().card.running()) kit::state().calls.send(kit::kClose, kit::kPartCard);
  kit::state().card.close();
}
