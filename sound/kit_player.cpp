// The module player over libxmp.
//
// A loaded module is its own libxmp context (libxmp holds one module a
// context). Playing starts libxmp's player at the rate and channel count of
// the device that serves channel 0; each tick of the timer service then
// renders module ticks (xmp_play_frame) into that device for as long as it
// has room, so the music advances exactly as fast as the device plays it and
// waits while the device cannot play. Channels set up beyond the module's
// own go to libxmp's effect mixer, which gets the samples handed to the
// channel interface.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xmp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sound/kit_internal.h"

namespace kit {
namespace {

constexpr long kMaxModuleBytes = 64L * 1024 * 1024;
constexpr int kEffectRateHz = 8363;  // an effect sample plays at this rate at note 60

xmp_context context_of(const MODULE* module) { return static_cast<xmp_context>(module->loaded->context); }

// "AMF" and a revision of the DSMI format. libxmp would load many other
// formats from the same call, so the signature is checked here.
bool is_dsmi_amf(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "AMF", 3) != 0) return false;
  const std::uint8_t revision = bytes[3];
  return revision == 0x01 || (revision >= 0x08 && revision <= 0x0E);
}

// A module is a regular file: a FIFO, a device or a directory in its place
// is one that cannot be read (opening a FIFO does not wait for a writer).
bool read_file(const char* name, std::vector<std::uint8_t>& bytes) {
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxModuleBytes;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (ok && got < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) got += static_cast<std::size_t>(n);
    }
  }
  close(fd);
  return ok;
}

// libxmp's effect mixer reads samples from WAV files only: the raw bytes go
// through a private temporary file.
int load_effect_sample(xmp_context context, int slot, const std::vector<std::uint8_t>& bytes) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/kel-effect-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return -1;
  std::vector<std::uint8_t> wav;
  const auto put = [&wav](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) wav.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto size = static_cast<std::uint32_t>(bytes.size());
  wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
  put(36 + size, 4);
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // mono
  put(kEffectRateHz, 4);
  put(kEffectRateHz, 4);
  put(1, 2);
  put(8, 2);  // unsigned 8-bit
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  put(size, 4);
  wav.insert(wav.end(), bytes.begin(), bytes.end());
  const bool written = ::write(fd, wav.data(), wav.size()) == static_cast<ssize_t>(wav.size());
  ::close(fd);
  const int result = written ? xmp_smix_load_sample(context, slot, path.c_str()) : -1;
  ::unlink(path.c_str());
  return result == 0 ? 0 : -1;
}

}  // namespace

int Player::init() {
  if (!state().cdi.initialised()) return -1;
  std::lock_guard lock(mutex_);
  initialised_ = true;
  return 0;
}

MODULE* Player::load(const char* file_name) {
  if (file_name == nullptr) return nullptr;
  std::vector<std::uint8_t> bytes;
  if (!read_file(file_name, bytes)) return nullptr;
  return load_bytes(bytes);
}

MODULE* Player::load_bytes(const std::vector<std::uint8_t>& bytes) {
  if (!is_dsmi_amf(bytes)) return nullptr;
  auto* module = static_cast<MODULE*>(D_malloc(sizeof(MODULE)));
  if (module == nullptr) return nullptr;
  auto* loaded = new (std::nothrow) LoadedModule;
  xmp_context context = loaded != nullptr ? xmp_create_context() : nullptr;
  if (context == nullptr) {
    delete loaded;
    D_free(module);
    return nullptr;
  }
  // Channels keep the module's own pans; those the module leaves to the
  // player sit half way out, as the format's other players place them.
  xmp_set_player(context, XMP_PLAYER_DEFPAN, 50);
  if (xmp_load_module_from_memory(context, bytes.data(), static_cast<long>(bytes.size())) != 0) {
    xmp_free_context(context);
    delete loaded;
    D_free(module);
    return nullptr;
  }
  xmp_module_info info;
  xmp_get_module_info(context, &info);
  loaded->context = context;
  loaded->channels = info.mod->chn;
  loaded->fnv = fnv1a(bytes.data(), bytes.size());
  module->channelCount = static_cast<std::uint8_t>(info.mod->chn);
  module->loaded = loaded;
  std::lock_guard lock(mutex_);
  live_.insert(module);
  return module;
}

int Player::play(MODULE* module, int options) {
  ChannelDevice* device = state().cdi.device_for(0);
  const int set_up = state().cdi.channels_set_up();
  const std::vector<DownloadedSample> samples = state().cdi.samples();
  std::lock_guard lock(mutex_);
  if (!initialised_ || module == nullptr || live_.count(module) == 0) return -1;
  if (device == nullptr || !device->running()) return -1;
  stop_locked();
  xmp_context context = context_of(module);
  effect_channels_ = std::max(0, set_up - module->loaded->channels);
  if (effect_channels_ > 0 &&
      xmp_start_smix(context, effect_channels_, ChannelInterface::kSampleSlots) == 0) {
    for (std::size_t slot = 0; slot < samples.size(); ++slot)
      load_effect_sample(context, static_cast<int>(slot), samples[slot].bytes);
  } else {
    effect_channels_ = 0;
  }
  const PcmFormat format = device->format();
  if (xmp_start_player(context, format.rate_hz, format.channels == 1 ? XMP_FORMAT_MONO : 0) != 0) {
    if (effect_channels_ > 0) xmp_end_smix(context);
    effect_channels_ = 0;
    return -1;
  }
  playing_ = module;
  device_ = device;
  loop_ = (options & 1) != 0;
  pending_ = nullptr;
  pending_frames_ = 0;
  device->set_playing(true);
  return 0;
}

void Player::stop_locked() {
  if (playing_ == nullptr) return;
  xmp_context context = context_of(playing_);
  xmp_end_player(context);
  if (effect_channels_ > 0) xmp_end_smix(context);
  effect_channels_ = 0;
  device_->set_playing(false);
  device_->stop_voices();
  playing_ = nullptr;
  device_ = nullptr;
  pending_ = nullptr;
  pending_frames_ = 0;
}

int Player::stop() {
  std::lock_guard lock(mutex_);
  stop_locked();
  return 0;
}

void Player::free(MODULE* module) {
  std::lock_guard lock(mutex_);
  if (module == nullptr || live_.count(module) == 0) return;
  if (playing_ == module) stop_locked();
  xmp_context context = context_of(module);
  xmp_release_module(context);
  xmp_free_context(context);
  delete module->loaded;
  live_.erase(module);
  D_free(module);
}

void Player::tick() {
  if (ChannelDevice* device = state().cdi.device_for(0)) device->tick_service();
  std::lock_guard lock(mutex_);
  if (playing_ == nullptr) return;
  xmp_context context = context_of(playing_);
  const int channels = device_->format().channels;
  for (;;) {
    if (pending_frames_ == 0) {
      if (device_->room_frames() == 0) break;
      if (xmp_play_frame(context) != 0) {
        stop_locked();
        break;
      }
      xmp_frame_info info;
      xmp_get_frame_info(context, &info);
      if (!loop_ && info.loop_count > 0) {  // the module came round again: one pass only
        stop_locked();
        break;
      }
      pending_ = static_cast<const std::int16_t*>(info.buffer);
      pending_frames_ = static_cast<std::size_t>(info.buffer_size) / (sizeof(std::int16_t) * channels);
      if (pending_frames_ == 0) break;
    }
    const std::size_t taken = device_->write(pending_, pending_frames_);
    pending_ += taken * static_cast<std::size_t>(channels);
    pending_frames_ -= taken;
    if (pending_frames_ > 0) break;  // the device is full
  }
}

void Player::close() {
  std::lock_guard lock(mutex_);
  stop_locked();
  initialised_ = false;
}

void Player::free_all() {
  std::set<MODULE*> modules;
  {
    std::lock_guard lock(mutex_);
    modules = live_;
  }
  for (MODULE* m : modules) free(m);
}

void Player::add_effect_sample(int slot, const DownloadedSample& sample) {
  std::lock_guard lock(mutex_);
  if (playing_ != nullptr && effect_channels_ > 0)
    load_effect_sample(context_of(playing_), slot, sample.bytes);
}

int Player::play_effect(int slot, int note, int volume) {
  std::lock_guard lock(mutex_);
  if (playing_ == nullptr || effect_channels_ == 0) return -1;
  return xmp_smix_play_sample(context_of(playing_), slot, note, volume, 0) == 0 ? 0 : -1;
}

bool Player::playing() const {
  std::lock_guard lock(mutex_);
  return playing_ != nullptr;
}

}  // namespace kit

int ampInit(int) {
  const int result = kit::state().player.init();
  if (result == 0) kit::state().calls.send(kit::kInit, 2);
  return result;
}
MODULE* ampLoadAMF(const char* fileName, int) {
  MODULE* module = kit::state().player.load(fileName);
  if (module != nullptr) {
    kit::RemoteCalls& calls = kit::state().calls;
    if (const std::uint8_t slot = calls.slot_of(module, true))
      calls.send(kit::kModule, slot, 0, module->loaded->fnv);
  }
  return module;
}
int ampPlayModule(MODULE* module, int options) {
  const int result = kit::state().player.play(module, options);
  if (result == 0)
    kit::state().calls.send(kit::kPlay, kit::state().calls.slot_of(module, false), 0,
                            static_cast<std::uint32_t>(options));
  return result;
}
int ampStopModule() {
  const bool playing = kit::state().player.playing();
  const int result = kit::state().player.stop();
  if (playing) kit::state().calls.send(kit::kStop);
  return result;
}
void ampFreeModule(MODULE* module) {
  kit::RemoteCalls& calls = kit::state().calls;
  if (const std::uint8_t slot = calls.slot_of(module, false)) {
    calls.send(kit::kFree, slot);
    calls.forget(module);
  }
  kit::state().player.free(module);
}
void ampInterrupt() { kit::state().player.tick(); }
void ampClose() {
  kit::note_close("ampClose");
  kit::state().calls.send(kit::kClose, kit::kPartPlayer);
  kit::state().player.close();
}
