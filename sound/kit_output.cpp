// The output device: a buffer of whole frames that the player fills and
// SDL's default output drains.
//
// When the kit plays remotely (KEL_SOUND_FD) there is no device: the buffer
// is set up so the mixer's calls succeed, and nothing drains it.
//
// The device is opened in exactly the card's format (SDL converts for the
// hardware), so what leaves the kit is what the card would have played. It
// is watched from the timer thread: when SDL reports it removed, or finds it
// stopped, it is closed and the default device is opened again, at once and
// then every 250 ms until one opens. While there is none the buffer stays
// full, the player waits, and the music resumes where it stopped.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sound/kit_internal.h"

namespace kit {
namespace {
constexpr auto kRetryEvery = std::chrono::milliseconds(250);
constexpr unsigned kStatusPollEvery = 10;  // service calls between status polls (about 100 ms)
// A started device that has taken nothing for this long is stuck (a sound
// server that came back from a suspend without telling SDL): open another.
constexpr auto kStalledAfter = std::chrono::milliseconds(1000);
// How long a callback waits for the routines when the buffer is short (the
// timer thread was kept from running by a busy machine): a late callback
// costs less than a gap of silence.
constexpr auto kRefillWait = std::chrono::milliseconds(40);

std::uint8_t silence_of(const PcmFormat& f) { return f.bytes_per_sample == 1 ? 0x80 : 0x00; }

// Frames a callback takes: the largest power of two up to a tenth of a
// second and up to four fifths of the buffer. The timer thread tops the
// buffer up right after each callback (TimerService::poke), so the next one
// finds it full; few callbacks mean few wake-ups of both threads.
Uint16 callback_frames(int rate_hz, std::size_t buffer_frames) {
  Uint16 frames = 256;
  while (frames < 4096 && frames * 2 * 10 <= static_cast<std::size_t>(rate_hz) &&
         frames * 2 * 5 <= buffer_frames * 4)
    frames *= 2;
  return frames;
}
}  // namespace

Output::~Output() { close(); }

bool Output::open(const PcmFormat& format, std::uint8_t* storage, std::size_t bytes) {
  close();
  const std::size_t capacity =
      format.frame_bytes() > 0 ? bytes / format.frame_bytes() * format.frame_bytes() : 0;
  if (storage == nullptr || capacity == 0 || format.rate_hz <= 0) return false;
  {
    std::lock_guard lock(buffer_mutex_);
    storage_ = storage;
    capacity_ = capacity;
    buffer_format_ = format;
    write_total_ = read_total_ = 0;
    playing_ = primed_ = false;
    underruns_ = frames_played_ = 0;
    capture_.clear();
  }
  std::lock_guard lock(device_mutex_);
  format_ = format;
  capacity_frames_ = capacity / static_cast<std::size_t>(format.frame_bytes());
  manual_ = state().timer.manual();
  remote_ = !manual_ && state().calls.active();
  started_ = false;
  reopens_ = 0;
  service_calls_ = 0;
  if (remote_) {
    // Played by the listener's own kit from the calls: no device here.
  } else if (manual_) {
    manual_open_ticks_ = state().timer.manual_now();
    manual_frames_ = 0;
  } else if (!open_device_locked()) {
    sdl::log_error("cannot open the sound output");
    return false;
  }
  open_ = true;
  return true;
}

bool Output::open_device_locked() {
  SDL_AudioSpec want{};
  want.freq = format_.rate_hz;
  want.format = format_.bytes_per_sample == 1 ? AUDIO_U8 : AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(format_.channels);
  want.samples = callback_frames(format_.rate_hz, capacity_frames_);
  want.callback = &Output::callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  device_ = sdl::lib().OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) return false;
  sdl::take_removed(device_);  // a stale report for a reused ID is not about this device
  progress_at_ = std::chrono::steady_clock::now();
  if (started_) sdl::lib().PauseAudioDevice(device_, 0);
  return true;
}

void Output::close_device_locked() {
  if (device_ != 0) sdl::lib().CloseAudioDevice(device_);  // waits for a running callback
  device_ = 0;
}

void Output::start() {
  std::lock_guard lock(device_mutex_);
  if (!open_ || started_) return;
  started_ = true;
  progress_at_ = std::chrono::steady_clock::now();
  if (device_ != 0) sdl::lib().PauseAudioDevice(device_, 0);
}

void Output::close() {
  {
    std::lock_guard lock(device_mutex_);
    if (!open_) return;
    close_device_locked();
    open_ = started_ = false;
  }
  std::lock_guard lock(buffer_mutex_);
  storage_ = nullptr;
  capacity_ = 0;
  write_total_ = read_total_ = 0;
}

PcmFormat Output::format() const {
  std::lock_guard lock(device_mutex_);
  return format_;
}

std::size_t Output::room_bytes() const {
  std::lock_guard lock(buffer_mutex_);
  return capacity_ - static_cast<std::size_t>(write_total_ - read_total_);
}

void Output::write(const std::uint8_t* data, std::size_t bytes) {
  std::lock_guard lock(buffer_mutex_);
  if (storage_ == nullptr) return;
  bytes = std::min(bytes, capacity_ - static_cast<std::size_t>(write_total_ - read_total_));
  const std::size_t at = static_cast<std::size_t>(write_total_ % capacity_);
  const std::size_t first = std::min(bytes, capacity_ - at);
  std::memcpy(storage_ + at, data, first);
  std::memcpy(storage_, data + first, bytes - first);
  write_total_ += bytes;
  if (bytes > 0) primed_ = true;
  written_.notify_all();
}

void Output::flush() {
  std::lock_guard lock(buffer_mutex_);
  read_total_ = write_total_;
  primed_ = false;
  written_.notify_all();
}

void Output::set_playing(bool playing) {
  std::lock_guard lock(buffer_mutex_);
  playing_ = playing;
  if (!playing) primed_ = false;
  written_.notify_all();
}

void Output::consume(std::uint8_t* out, std::size_t bytes) {
  std::lock_guard lock(buffer_mutex_);
  const std::uint8_t silence = silence_of(buffer_format_);
  std::size_t done = 0;
  if (storage_ != nullptr) {
    const std::size_t queued = static_cast<std::size_t>(write_total_ - read_total_);
    done = std::min(bytes, queued);
    const std::size_t at = static_cast<std::size_t>(read_total_ % capacity_);
    const std::size_t first = std::min(done, capacity_ - at);
    std::memcpy(out, storage_ + at, first);
    std::memcpy(out + first, storage_, done - first);
    read_total_ += done;
  }
  if (done < bytes) {
    std::memset(out + done, silence, bytes - done);
    if (playing_ && primed_) ++underruns_;
  }
  frames_played_ += bytes / static_cast<std::size_t>(buffer_format_.frame_bytes());
}

void Output::wait_for_sound(std::size_t bytes) {
  const auto short_of_sound = [&] {
    return storage_ != nullptr && playing_ && primed_ &&
           static_cast<std::size_t>(write_total_ - read_total_) < bytes;
  };
  {
    std::lock_guard lock(buffer_mutex_);
    if (!short_of_sound()) return;
  }
  state().timer.poke();
  std::unique_lock lock(buffer_mutex_);
  written_.wait_for(lock, kRefillWait, [&] { return !short_of_sound(); });
}

void SDLCALL Output::callback(void* self, Uint8* stream, int len) {
  auto* output = static_cast<Output*>(self);
  output->wait_for_sound(static_cast<std::size_t>(len));
  output->consume(stream, static_cast<std::size_t>(len));
  state().timer.poke();  // the routines fill what was taken
}

void Output::service() {
  std::lock_guard lock(device_mutex_);
  if (!open_ || manual_ || remote_) return;
  const auto now = std::chrono::steady_clock::now();
  if (device_ != 0) {
    bool lost = sdl::take_removed(device_);
    if (!lost && ++service_calls_ % kStatusPollEvery == 0) {
      lost = sdl::lib().GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
      std::uint64_t played = 0;
      {
        std::lock_guard buffer_lock(buffer_mutex_);
        played = frames_played_;
      }
      if (played != progress_frames_ || !started_) {
        progress_frames_ = played;
        progress_at_ = now;
      } else if (now - progress_at_ > kStalledAfter) {
        lost = true;
      }
    }
    if (!lost) return;
    std::fputs("kelmarith: the sound output went away; opening it again\n", stderr);
    close_device_locked();
    retry_at_ = now;
  }
  if (now < retry_at_) return;
  if (open_device_locked()) {
    std::fputs("kelmarith: the sound output is open again\n", stderr);
    ++reopens_;
  } else {
    retry_at_ = now + kRetryEvery;
  }
}

void Output::drain_manual(std::uint64_t now_ticks) {
  std::size_t bytes = 0;
  {
    std::lock_guard lock(device_mutex_);
    if (!open_ || !manual_ || !started_) return;
    const std::uint64_t due =
        (now_ticks - manual_open_ticks_) * static_cast<std::uint64_t>(format_.rate_hz) / kTimerClockHz;
    if (due <= manual_frames_) return;
    bytes = static_cast<std::size_t>(due - manual_frames_) * static_cast<std::size_t>(format_.frame_bytes());
    manual_frames_ = due;
  }
  std::vector<std::uint8_t> played(bytes);
  consume(played.data(), bytes);
  std::lock_guard lock(buffer_mutex_);
  capture_.insert(capture_.end(), played.begin(), played.end());
}

std::vector<std::uint8_t> Output::take_capture() {
  std::lock_guard lock(buffer_mutex_);
  std::vector<std::uint8_t> out;
  out.swap(capture_);
  return out;
}

OutputStats Output::stats() const {
  OutputStats s;
  {
    std::lock_guard lock(device_mutex_);
    s.open = open_;
    s.started = started_;
    s.format = format_;
    s.device = device_;
    s.reopens = reopens_;
  }
  std::lock_guard lock(buffer_mutex_);
  s.underruns = underruns_;
  s.frames_played = frames_played_;
  return s;
}

}  // namespace kit
