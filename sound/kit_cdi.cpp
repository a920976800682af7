// The channel interface: which device serves which of the 32 channels, how
// many are set up and with what volume steps, and the samples handed to the
// devices for sound effects (kept here, and given to the player's effect
// mixer, which plays them on the channels beyond the module's own).
#include "sound/kit_internal.h"

namespace kit {

// Downloaded samples survive a repeated init; only close() empties them.
int ChannelInterface::init() {
  std::lock_guard lock(mutex_);
  initialised_ = true;
  routes_.fill(nullptr);
  set_up_ = 0;
  return 0;
}

// Both ends are inclusive, so 0 to 31 covers the whole table. A bad range is refused before any
// route changes, and a later registration replaces earlier routes where they overlap.
int ChannelInterface::add(CDIDEVICE* device, int first, int last) {
  std::lock_guard lock(mutex_);
  if (!initialised_ || device == nullptr || device->device == nullptr) return -1;
  if (first < 0 || last >= kChannels || first > last) return -1;
  for (int c = first; c <= last; ++c) routes_[static_cast<std::size_t>(c)] = device->device;
  return 0;
}

ChannelDevice* ChannelInterface::device_for(int channel) const {
  std::lock_guard lock(mutex_);
  if (!initialised_ || channel < 0 || channel >= kChannels) return nullptr;
  return routes_[static_cast<std::size_t>(channel)];
}

// The device routed at the first channel gets the whole request; routes of the following channels
// are not consulted. With 32 channels, channel 30 with count 2 passes (30 + 2 = 32) and count 3 is
// refused.
int ChannelInterface::setup(int channel, int count, const std::uint16_t* table) {
  ChannelDevice* device = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!initialised_ || channel < 0 || count < 1 || channel + count > kChannels) return -1;
    device = routes_[static_cast<std::size_t>(channel)];
    if (device == nullptr) return -1;
    set_up_ = count;
  }
  // Called after the scope above has released mutex_, because the device may take its own lock
  // here.
  return device->setup_channels(count, table);
}

int ChannelInterface::download(int channel, const void* data, const void* id, std::uint32_t length) {
  if (data == nullptr || length == 0) return -1;
  ChannelDevice* device = device_for(channel);
  // On the wave-table card a successful accept_sample also takes `length` bytes from its heap, so
  // this call is more than a check.
  if (device == nullptr || device->accept_sample(length) != 0) return -1;
  DownloadedSample sample;
  sample.id = id;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  sample.bytes.assign(bytes, bytes + length);
  int slot = 0;
  {
    std::lock_guard lock(mutex_);
    if (samples_.size() >= kSampleSlots) return -1;
    // Stores a copy, so `sample` stays usable for the player below once the lock is gone. The
    // index is the slot number: the first sample gets 0, the sixteenth 15.
    samples_.push_back(sample);
    slot = static_cast<int>(samples_.size() - 1);
  }
  state().player.add_effect_sample(slot, sample);
  return 0;
}

void ChannelInterface::close() {
  std::lock_guard lock(mutex_);
  initialised_ = false;
  routes_.fill(nullptr);
  set_up_ = 0;
  samples_.clear();
}

bool ChannelInterface::initialised() const {
  std::lock_guard lock(mutex_);
  return initialised_;
}

int ChannelInterface::channels_set_up() const {
  std::lock_guard lock(mutex_);
  return set_up_;
}

// Returns a copy, so the caller can walk it without holding the lock.
std::vector<DownloadedSample> ChannelInterface::samples() const {
  std::lock_guard lock(mutex_);
  return samples_;
}

}  // namespace kit

int cdiInit() {
  const int result = kit::state().cdi.init();
  kit::state().calls.send(kit::kInit, 1);
  return result;
}
int cdiRegister(CDIDEVICE* device, int first, int last) {
  const int result = kit::state().cdi.add(device, first, last);
  // Devices are recognised by address; one that is neither of these two is still registered here
  // but leaves no record.
  const std::uint8_t id = device == &CDI_MCP ? 1 : device == &CDI_GUS ? 2 : 0;
  if (result == 0 && id != 0)
    kit::state().calls.send(kit::kRegister, id, static_cast<std::uint16_t>(first),
                            static_cast<std::uint32_t>(last));
  return result;
}
int cdiSetupChannels(int channel, int count, const std::uint16_t* table) {
  const int result = kit::state().cdi.setup(channel, count, table);
  if (result == 0) {
    // The steps must go out before kChannels, whose c = 1 refers to the 32 just sent. A non-null
    // table therefore needs at least 32 entries.
    if (table != nullptr)
      for (int k = 0; k < 32; ++k)
        kit::state().calls.send(kit::kStep, static_cast<std::uint8_t>(k), table[k]);
    kit::state().calls.send(kit::kChannels, static_cast<std::uint8_t>(channel),
                            static_cast<std::uint16_t>(count), table != nullptr ? 1 : 0);
  }
  return result;
}
int cdiDownloadSample(int channel, const void* sample, const void* sampleID, std::uint32_t length) {
  return kit::state().cdi.download(channel, sample, sampleID, length);
}
void cdiClose() {
  kit::note_close("cdiClose");
  // Asked before close() clears the flag, so a second cdiClose in a row sends no record.
  if (kit::state().cdi.initialised()) kit::state().calls.send(kit::kClose, kit::kPartChannels);
  kit::state().cdi.close();
}
