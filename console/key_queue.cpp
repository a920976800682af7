// The key queue between the terminal and the program (see key_queue.h).
#include "console/key_queue.h"

#include <algorithm>

namespace console {

// With 1.2 ms left this gives 2; a time already past gives 0.
int KeyQueue::ms_until(Time when, Time now) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::max<decltype(left)>(left, 0));
}

void KeyQueue::feed(std::string_view bytes, Time now) {
  decoder_.feed(bytes, decoded_);
  // Set before take_decoded(), which stamps the new keys with it.
  fed_at_ = now;
  hold_until_ = now + std::chrono::milliseconds(KeyDecoder::kEscapeDelayMs);
  take_decoded();
}

void KeyQueue::flush() {
  decoder_.flush(decoded_);
  take_decoded();
}

// Held bytes taken as they stand came with the bytes read last.
void KeyQueue::take_decoded() {
  if (!unseen_)
    for (const DosKey& k : decoded_) keys_.arrive(k, fed_at_);
  // Cleared even while unseen, or the dropped keys would arrive later.
  decoded_.clear();
}

int KeyQueue::pop() {
  // An extended key's scan code goes out before the next key is taken, so its two bytes stay
  // together.
  if (scan_next_ >= 0) {
    const int scan_code = scan_next_;
    scan_next_ = -1;
    return scan_code;
  }
  if (keys_.empty()) return -1;
  const DosKey k = keys_.take();
  if (k.is_extended()) scan_next_ = k.scan;
  return k.code;
}

int KeyQueue::wait_ms(Time now, std::optional<Time> deadline) const {
  int wait = deadline ? ms_until(*deadline, now) : -1;
  if (holding()) {
    const int hold = ms_until(hold_until_, now);
    // A wait of -1 means no deadline; min() would pick it over a hold of 25 and wait for ever.
    wait = wait < 0 ? hold : std::min(wait, hold);
  }
  return wait;
}

bool KeyQueue::time_to_look(Time now) {
  // A refused look leaves last_look_ alone, so frequent calls cannot postpone the next one.
  if (now - last_look_ < kLookEvery) return false;
  last_look_ = now;
  return true;
}

}  // namespace console
