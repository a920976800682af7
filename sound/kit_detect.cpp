// The device detectors.
//
// There are no cards to probe on today's machines, only the system's sound
// output. KEL_SOUNDCARD chooses what the detectors find: a device ID 1 to 10
// makes the detector of that family report it (the Sound Blaster detector
// also reports IDs 7 and 9, which no detector of its own covers), "none"
// makes every detector report nothing; any other value is reported in the
// log and counts as unset. Otherwise the Sound Blaster detector
// reports the system's output as a Sound Blaster 16 when SDL can open it.
//
// With KEL_SOUND_FD set (the kit plays remotely, see kit_calls.h) the
// system's output is not looked for: the listener's is a Sound Blaster 16;
// "none" still means no device, and a descriptor that cannot be written
// means none too.
//
// A forced family gets the record of a typical card of that family: its
// port, interrupt and DMA channel, rate limits, channels and sample size.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "sound/kit_internal.h"

namespace {

struct Family {
  std::uint8_t id;
  const char* name;
  std::uint16_t version, port;
  std::uint8_t irq, dma;
  std::uint16_t min_rate, max_rate;
  std::uint8_t stereo, mixer, sample_size;
};

constexpr Family kFamilies[] = {
    {1, "Sound Blaster", 0x0201, 0x220, 7, 1, 4000, 22050, 0, 0, 1},
    {2, "Sound Blaster Pro", 0x0300, 0x220, 5, 1, 4000, 22050, 1, 1, 1},
    {3, "Pro Audio Spectrum", 0x0100, 0x388, 7, 1, 4000, 44100, 1, 1, 1},
    {4, "Pro Audio Spectrum+", 0x0200, 0x388, 7, 1, 4000, 44100, 1, 1, 1},
    {5, "Pro Audio Spectrum 16", 0x0300, 0x388, 7, 5, 4000, 44100, 1, 1, 2},
    {6, "Sound Blaster 16", 0x0400, 0x220, 5, 5, 4000, 44100, 1, 1, 2},
    {7, "DAC on LPT", 0x0100, 0x378, 0, 0, 4000, 22000, 0, 0, 1},
    {8, "Aria sound card", 0x0100, 0x290, 10, 5, 4000, 44100, 1, 1, 2},
    {9, "Windows Sound System (or compatible)", 0x0100, 0x530, 7, 1, 4000, 48000, 1, 1, 2},
    {10, "Gravis Ultrasound", 0x0301, 0x240, 11, 1, 4000, 44100, 1, 1, 2},
};

constexpr int kAuto = 0;
constexpr int kNone = -1;

// What KEL_SOUNDCARD asks for: kAuto, kNone or a device ID.
int requested() {
  const char* value = std::getenv("KEL_SOUNDCARD");
  if (value != nullptr) {
    const std::string_view v(value);
    if (v == "none" || v == "NONE" || v == "None") return kNone;
  }
  // A KEL_SOUND_FD that cannot be written: silent (the log says why).
  if (kit::state().calls.failed()) return kNone;
  if (value == nullptr) return kAuto;
  const std::string_view v(value);
  for (const Family& f : kFamilies)
    if (v == std::to_string(f.id)) return f.id;
  // Not a card: said once per value in the log (standard error), then the
  // system's output is found as if the variable were unset.
  static std::string reported;
  if (reported != v) {
    reported = v;
    std::string shown;
    for (const char c : v) shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    std::fprintf(stderr,
                 "kelmarith: KEL_SOUNDCARD=%s is not a sound card (1 to 10, or none); "
                 "finding the system's output as if it were unset\n",
                 shown.c_str());
  }
  return kAuto;
}

void fill(SOUNDCARD* card, int id) {
  for (const Family& f : kFamilies) {
    if (f.id != id) continue;
    std::memset(card, 0, sizeof(*card));
    card->ID = f.id;
    card->version = f.version;
    std::strncpy(card->name, f.name, sizeof(card->name) - 1);
    card->ioPort = f.port;
    card->dmaIRQ = f.irq;
    card->dmaChannel = f.dma;
    card->minRate = f.min_rate;
    card->maxRate = f.max_rate;
    card->stereo = f.stereo;
    card->mixer = f.mixer;
    card->sampleSize = f.sample_size;
    return;
  }
}

int detect(SOUNDCARD* card, std::initializer_list<int> ids) {
  if (card == nullptr) return -1;
  SOUNDCARD forced;
  if (kit::forced_card(&forced)) {
    for (const int id : ids)
      if (forced.ID == id) {
        *card = forced;
        return 0;
      }
    return -1;
  }
  const int want = requested();
  for (const int id : ids)
    if (want == id) {
      fill(card, id);
      return 0;
    }
  return -1;
}

}  // namespace

int detectGUS(SOUNDCARD* card) { return detect(card, {10}); }
int detectPAS(SOUNDCARD* card) { return detect(card, {3, 4, 5}); }
int detectAria(SOUNDCARD* card) { return detect(card, {8}); }

int detectSB(SOUNDCARD* card) {
  if (card == nullptr) return -1;
  SOUNDCARD forced;
  if (!kit::forced_card(&forced) && requested() == kAuto) {
    // Played remotely, the listener's kit is the card: a Sound Blaster 16.
    if (!kit::state().calls.active() && !kit::sdl::probe_output()) return -1;
    fill(card, 6);
    return 0;
  }
  return detect(card, {1, 2, 6, 7, 9});
}
