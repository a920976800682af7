// The one instance of the kit, and the hooks of kit_testing.h.
//
// The kit lives in one object so its parts go away in a known order: the
// timer thread stops before anything it calls is taken down, whether the
// program's exit routines closed the kit or not.
#include "sound/kit_internal.h"
#include "sound/kit_testing.h"

namespace kit {

KitState::~KitState() {
  timer.close();
  player.close();
  // Modules still loaded (the program ended before it freed the music) go
  // while the heap that holds their records is still there.
  player.free_all();
  cdi.close();
  card.close();
  mixer.close();
}

KitState& state() {
  static KitState kit;
  return kit;
}

namespace {
std::mutex g_hooks_mutex;
bool g_recording = false;
std::string g_closes;
bool g_card_forced = false;
SOUNDCARD g_card{};
}  // namespace

void note_close(const char* name) {
  std::lock_guard lock(g_hooks_mutex);
  if (!g_recording) return;
  if (!g_closes.empty()) g_closes += ' ';
  g_closes += name;
}

bool forced_card(SOUNDCARD* card) {
  std::lock_guard lock(g_hooks_mutex);
  if (g_card_forced) *card = g_card;
  return g_card_forced;
}

namespace testing {

void force_card(const SOUNDCARD* card) {
  std::lock_guard lock(g_hooks_mutex);
  g_card_forced = card != nullptr;
  if (card != nullptr) g_card = *card;
}

void record_closes(bool on) {
  std::lock_guard lock(g_hooks_mutex);
  g_recording = on;
  g_closes.clear();
}

std::string closes() {
  std::lock_guard lock(g_hooks_mutex);
  return g_closes;
}

void set_manual_clock(bool on) { state().timer.set_manual(on); }

void advance_ms(unsigned ms) { state().timer.advance_ms(ms); }

OutputInfo output_info() {
  KitState& k = state();
  OutputStats s = k.mixer.output()->stats();
  if (!s.open) s = k.card.output()->stats();
  OutputInfo info;
  info.open = s.open;
  info.started = s.started;
  info.rate_hz = s.format.rate_hz;
  info.channels = s.format.channels;
  info.bytes_per_sample = s.format.bytes_per_sample;
  info.device = s.device;
  info.underruns = s.underruns;
  info.reopens = s.reopens;
  info.frames_played = s.frames_played;
  return info;
}

std::vector<std::uint8_t> take_capture() {
  KitState& k = state();
  std::vector<std::uint8_t> bytes = k.mixer.output()->take_capture();
  std::vector<std::uint8_t> card = k.card.output()->take_capture();
  bytes.insert(bytes.end(), card.begin(), card.end());
  return bytes;
}

int play_effect(int slot, int note, int volume) { return state().player.play_effect(slot, note, volume); }

std::size_t heap_free_bytes() { return state().heap.free_bytes(); }

int channels_set_up() { return state().cdi.channels_set_up(); }

void reset() {
  KitState& k = state();
  k.timer.close();
  k.player.close();
  k.cdi.close();
  k.card.close();
  k.mixer.close();
  k.player.free_all();
  k.heap.reset();
  k.dac_timer = 0;
  k.calls.reset();
}

}  // namespace testing
}  // namespace kit
