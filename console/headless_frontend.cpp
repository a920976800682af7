// The headless frontend: scripted keys, a virtual clock, recorded bells,
// stdout bytes and screens. Tests drive the whole console through it without
// a terminal and without waiting on real time.
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/dos_keys.h"
#include "console/headless.h"

namespace console {

// Key bytes wait in two queues: key_waiting sees only keys, while read_key moves one press over
// from keys_on_wait once keys is empty. Timed-out reads and sleeps advance now_ms instead of
// blocking, and kept frames are stamped with it.
void HeadlessFrontend::push_keys(std::string_view bytes) {
  // Unsigned, so a byte above 127 stays positive and cannot pass for read_key's -1.
  for (const char c : bytes) keys.push_back(static_cast<unsigned char>(c));
}

bool HeadlessFrontend::push_named(std::string_view names) {
  // Collected apart from keys so that an unknown name leaves the queue untouched; "Up Esc" becomes
  // 0, 72, 27.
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
    const DosKey* found = named_key(name);
    if (found == nullptr) return false;
    parsed.push_back(found->code);
    if (found->is_extended()) parsed.push_back(found->scan);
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
  // push_named appends to keys, so that queue is emptied for the call and swapped back afterwards,
  // also when parsing fails.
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
    if (keys.back() == key::kExtended && !keys_on_wait.empty()) {
      keys.push_back(keys_on_wait.front());
      keys_on_wait.pop_front();
    }
  }
  if (keys.empty()) {
    // getch() retries on -1, so returning it for an endless wait would loop forever.
    if (timeout_ms < 0) throw ScriptEnded();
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
  // Taken before the move empties the pointer; it stays valid until another install replaces this
  // console and the returned one is destroyed.
  HeadlessFrontend& ref = *frontend;
  install(make_console(std::move(frontend)));
  return ref;
}

}  // namespace console
