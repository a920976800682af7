// The headless frontend: scripted keys, a virtual clock, recorded bells,
// stdout bytes and screens. Tests drive the whole console through it without
// a terminal and without waiting on real time.
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/headless.h"

namespace console {
namespace {

// Scripted input passes through two queues. Keys in `keys` are visible to key_waiting() at once,
// while those in `keys_on_wait` stay hidden until read_key() finds `keys` empty and moves one key
// across. Delays and timed-out reads only advance `now_ms`, which also stamps the kept frames.
struct NamedKey {
  std::string_view name;
  int first;       // the key byte, or 0 for an extended key
  int scan_code;   // the second byte of an extended key, else -1
};

constexpr NamedKey kNamedKeys[]{
    {"Up", 0, 72},     {"Down", 0, 80},   {"Left", 0, 75},   {"Right", 0, 77},
    {"PgUp", 0, 73},   {"PgDn", 0, 81},   {"Home", 0, 71},   {"End", 0, 79},
    {"Ins", 0, 82},    {"Del", 0, 83},    {"F1", 0, 59},     {"F2", 0, 60},
    {"F3", 0, 61},     {"F4", 0, 62},     {"F5", 0, 63},     {"F6", 0, 64},
    {"F7", 0, 65},     {"F8", 0, 66},     {"F9", 0, 67},     {"F10", 0, 68},
    {"F11", 0, 133},   {"F12", 0, 134},   {"Enter", 13, -1}, {"Esc", 27, -1},
    {"Space", 32, -1}, {"Tab", 9, -1},    {"Backspace", 8, -1},
};

}  // namespace

void HeadlessFrontend::push_keys(std::string_view bytes) {
  // Without the cast, byte 0xFF would become -1 where char is signed, and read_key's caller would
  // take it for no key.
  for (const char c : bytes) keys.push_back(static_cast<unsigned char>(c));
}

// Bytes collect in `parsed` first, so a bad name late in the list leaves `keys` untouched. "Up a"
// queues 0, 72, 97.
bool HeadlessFrontend::push_named(std::string_view names) {
  std::vector<int> parsed;
  std::size_t pos = 0;
  while (pos < names.size()) {
    if (names[pos] == ' ') {
      ++pos;
      continue;
    }
    std::size_t end = names.find(' ', pos);
    if (end == std::string_view::npos) end = names.size();
    const std::string_view name = names.substr(pos, end - pos);
    pos = end;
    if (name.size() == 1) {
      parsed.push_back(static_cast<unsigned char>(name[0]));
      continue;
    }
    const NamedKey* found = nullptr;
    for (const NamedKey& key : kNamedKeys) {
      if (key.name == name) found = &key;
    }
    if (found == nullptr) return false;
    parsed.push_back(found->first);
    if (found->scan_code >= 0) parsed.push_back(found->scan_code);
  }
  keys.insert(keys.end(), parsed.begin(), parsed.end());
  return true;
}

void HeadlessFrontend::present(const Screen& screen) {
  ++presents;
  if (keep_frames) frames.push_back({screen, now_ms});
}

bool HeadlessFrontend::push_named_on_wait(std::string_view names) {
  std::deque<int> typed_ahead;
  // push_named() appends to `keys`, so the visible keys are set aside and swapped back afterwards.
  // After an unknown name `keys` is still empty and nothing is added.
  typed_ahead.swap(keys);
  const bool ok = push_named(names);
  keys_on_wait.insert(keys_on_wait.end(), keys.begin(), keys.end());
  keys.swap(typed_ahead);
  return ok;
}

int HeadlessFrontend::read_key(int timeout_ms) {
  if (keys.empty() && !keys_on_wait.empty()) {
    keys.push_back(keys_on_wait.front());
    keys_on_wait.pop_front();
    // An extended key arrives whole.
    if (keys.back() == 0 && !keys_on_wait.empty()) {
      // The scan code then sits in `keys`, so key_waiting() is true between the two bytes.
      keys.push_back(keys_on_wait.front());
      keys_on_wait.pop_front();
    }
  }
  if (keys.empty()) {
    if (timeout_ms < 0) throw ScriptEnded();
    // A timed wait counts as fully elapsed: read_key(500) adds 500 to the clock but records
    // nothing in `delays_ms`.
    now_ms += static_cast<unsigned>(timeout_ms);
    return -1;
  }
  const int key = keys.front();
  keys.pop_front();
  return key;
}

bool HeadlessFrontend::key_waiting() { return !keys.empty(); }

void HeadlessFrontend::sleep_ms(unsigned ms) {
  delays_ms.push_back(ms);
  now_ms += ms;
}

HeadlessFrontend& install_headless() {
  auto frontend = std::make_unique<HeadlessFrontend>();
  // Taken before the move, which leaves `frontend` null.
  HeadlessFrontend& ref = *frontend;
  install(make_console(std::move(frontend)));
  return ref;
}

}  // namespace console
