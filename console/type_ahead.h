// The keyboard buffer: decoded keys wait here, with the time they came,
// until the program reads them. As on a PC at most kSize keys wait, and a
// key that comes while the buffer is full is dropped.
//
// A PC's buffer still lets a held key run on after its release, 15 menu
// changes of a fifth of a second each; and a terminal can send keys far
// faster than any keyboard (a paste, a program writing to the terminal).
// So two kinds of key are taken as they come only when the program has
// caught up (nothing waits), and are dropped once the reader moves on:
// - a held key's repeats: the same key again, 15 to 100 ms after it
//   (keyboards repeat 10 to 35 times a second; keys a script types
//   together come closer than that, and a finger taps slower);
// - a flood: more than kSize keys each within 15 ms of the one before,
//   with no key read in between (it goes on until a pause of 100 ms).
// Any other key (the reader let go and typed something else) first drops
// the waiting keys of that kind, so it acts within one key's time.
//
// Pure: keys and times in, keys out; the times are the caller's.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "console/dos_keys.h"

namespace console {

class TypeAhead {
 public:
  using Time = std::chrono::steady_clock::time_point;

  static constexpr std::size_t kSize = 15;  // keys that may wait to be read
  static constexpr std::chrono::milliseconds kRepeatFrom{15};
  static constexpr std::chrono::milliseconds kRepeatTo{100};
  static constexpr std::chrono::milliseconds kBurstGap{15};

  // A key that came at `at` (times never go back).
  void arrive(DosKey key, Time at);
  bool empty() const { return keys_.empty(); }
  std::size_t size() const { return keys_.size(); }
  // The key that waits longest, taken out. Only when not empty().
  DosKey take();

 private:
  struct Waiting {
    DosKey key;
    Time at;
    bool run;  // a repeat or part of a flood
  };
  std::deque<Waiting> keys_;
  std::optional<DosKey> last_;  // the key that came last, kept or not
  Time last_at_{};
  Time burst_from_{};      // when the keys began to come within kBurstGap
  std::size_t burst_ = 0;  // keys in the burst; 0: the next one starts one
};

}  // namespace console
