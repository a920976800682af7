// The keyboard buffer (see type_ahead.h).
#include "console/type_ahead.h"

#include <algorithm>

namespace console {

void TypeAhead::arrive(DosKey key, Time at) {
  const bool after_one = last_.has_value();
  const auto gap = at - last_at_;
  const bool repeat = after_one && *last_ == key && gap >= kRepeatFrom && gap <= kRepeatTo;
  // A flood goes on while keys keep coming (a busy program reads them in
  // lumps); a burst of typing ends at the first pause.
  const bool flooding = burst_ > kSize;
  if (after_one && burst_ > 0 && (gap < kBurstGap || (flooding && gap < kRepeatTo))) {
    ++burst_;
  } else {
    burst_ = 1;
    burst_from_ = at;
  }
  last_ = key;
  last_at_ = at;
  const bool flood = burst_ > kSize;
  if (flood) {
    // The burst is no typing: its keys that still wait go with it.
    for (Waiting& w : keys_)
      if (w.at >= burst_from_) w.run = true;
  }
  const bool run = repeat || flood;
  if (!run) {
    std::erase_if(keys_, [](const Waiting& w) { return w.run; });
  } else if (!keys_.empty()) {
    return;  // the program has not caught up
  }
  if (keys_.size() >= kSize) return;
  keys_.push_back({key, at, run});
}

DosKey TypeAhead::take() {
  const DosKey key = keys_.front().key;
  keys_.pop_front();
  // Keys that come once the program has read one may answer what it did
  // (a script that types as soon as the screen changes): a new burst.
  if (burst_ <= kSize) burst_ = 0;
  return key;
}

}  // namespace console
