// The timer service: a thread that calls each added routine every `count`
// ticks of the 1193182 Hz timer clock, the way the PC's timer interrupt
// called them. Deadlines are kept in clock ticks from the start, so rounding
// never drifts, and every routine is called as often as on the PC.
//
// The thread does not wake for every call, though: it runs the calls that
// fell due in batches, in the order of their deadlines. While an output
// device plays, it wakes when the device's callback has taken its sound
// (poke), which is when the buffer the routines fill has room; it then waits
// at most kDrivenSlack past a deadline. Without callbacks (no device, or
// one being reopened) it wakes at each deadline, as the PC's timer did. A
// routine that fell
// far behind (the machine was busy) runs kMaxCatchUp times and skips the
// rest rather than running them all at once.
//
// Under the manual clock (tests) there is no thread: advance_ms moves time on
// and runs the routines and the output devices in order of their deadlines,
// so a test hears exactly what a listener would, without waiting.
#include <algorithm>

#include "sound/kit_internal.h"

namespace kit {
namespace {
constexpr std::size_t kMaxRoutines = 8;
// How late a call may run while an output's callbacks wake the thread (one
// came within kDrivenFor).
constexpr auto kDrivenSlack = std::chrono::milliseconds(250);
constexpr auto kDrivenFor = std::chrono::milliseconds(300);
constexpr unsigned kMaxCatchUp = 32;

// Every open output under the manual clock, drained as time moves on.
void drain_outputs(std::uint64_t now) {
  KitState& k = state();
  k.mixer.output()->drain_manual(now);
  k.card.output()->drain_manual(now);
}
}  // namespace

TimerService::~TimerService() { close(); }

std::uint64_t TimerService::now_ticks() const {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  return static_cast<std::uint64_t>(ns) * kTimerClockHz / 1000000000ULL;
}

int TimerService::init() {
  std::unique_lock lock(mutex_);
  if (running_) return 0;
  routines_.clear();
  running_ = true;
  stopping_ = false;
  threadless_ = false;
  if (manual_) {
    manual_now_ = 0;
    manual_ms_ = 0;
    return 0;
  }
  start_ = std::chrono::steady_clock::now();
  // Playing remotely the routines would mix for nobody: the clock runs for
  // the calls' stamps, and no thread wakes.
  if (state().calls.active()) {
    threadless_ = true;
    return 0;
  }
  thread_ = std::thread([this] { run(); });
  return 0;
}

void TimerService::close() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    stopping_ = true;
    running_ = false;
    routines_.clear();
    thread.swap(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

bool TimerService::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

int TimerService::add(void (*routine)(), std::uint16_t count) {
  if (routine == nullptr) return -1;
  std::lock_guard lock(mutex_);
  if (!running_ || routines_.size() >= kMaxRoutines) return -1;
  const std::uint32_t ticks = count == 0 ? 65536u : count;
  const std::uint64_t now = manual_ ? manual_now_.load() : now_ticks();
  routines_.push_back({routine, ticks, now + ticks});
  wake_.notify_all();
  return 0;
}

std::uint16_t TimerService::rate() const {
  std::lock_guard lock(mutex_);
  std::uint32_t fastest = 65536;
  for (const Routine& r : routines_) fastest = std::min(fastest, r.count);
  return static_cast<std::uint16_t>(fastest);  // 65536 reads as 0
}

void TimerService::poke() {
  {
    std::lock_guard lock(mutex_);
    if (!running_ || manual_) return;
    poked_ = true;
    poked_at_ = std::chrono::steady_clock::now();
  }
  wake_.notify_all();
}

void TimerService::run() {
  std::unique_lock lock(mutex_);
  struct Call {
    std::uint64_t due;
    void (*fn)();
  };
  std::vector<Call> calls;
  while (!stopping_) {
    if (routines_.empty()) {
      wake_.wait(lock);
      continue;
    }
    if (!poked_) {
      std::uint64_t next = UINT64_MAX;
      for (const Routine& r : routines_) next = std::min(next, r.next_due);
      const bool driven = std::chrono::steady_clock::now() - poked_at_ < kDrivenFor;
      const auto deadline = start_ + std::chrono::nanoseconds(next * 1000000000ULL / kTimerClockHz) +
                            (driven ? kDrivenSlack : std::chrono::steady_clock::duration::zero());
      // Woken early by a poke, a routine added or the close: the list and
      // the deadlines are read again below either way.
      wake_.wait_until(lock, deadline);
      if (stopping_) break;
    }
    // A poke runs each routine's next call even when it is not quite due:
    // the buffer it fills has just been drained, and a call already run in
    // a batch that the poke overtook must not leave it drained until the
    // next poke. The call is only earlier; the count stays.
    const bool poked = poked_;
    poked_ = false;
    const std::uint64_t now = now_ticks();
    calls.clear();
    for (Routine& r : routines_) {
      const std::uint64_t until = poked ? now + r.count : now;
      for (unsigned n = 0; r.next_due <= until && n < kMaxCatchUp; ++n) {
        calls.push_back({r.next_due, r.fn});
        r.next_due += r.count;
      }
      if (r.next_due <= now) r.next_due += (now - r.next_due) / r.count * r.count + r.count;
    }
    std::stable_sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) { return a.due < b.due; });
    // Routines run without the lock: they may take the player's and the
    // devices' locks, which the program's thread holds while it calls in.
    lock.unlock();
    for (const Call& call : calls) call.fn();
    lock.lock();
  }
}

std::uint64_t TimerService::clock() const {
  std::lock_guard lock(mutex_);
  if (!running_) return 0;
  return manual_ ? manual_now_.load() : now_ticks();
}

void TimerService::set_manual(bool on) {
  std::lock_guard lock(mutex_);
  if (!running_) manual_ = on;
}

void TimerService::advance_ms(unsigned ms) {
  if (!manual_) return;
  std::uint64_t target = 0;
  {
    std::lock_guard lock(mutex_);
    manual_ms_ += ms;
    target = manual_ms_ * kTimerClockHz / 1000;
  }
  advance_to(target);
}

void TimerService::advance_to(std::uint64_t target) {
  if (!manual_) return;
  std::unique_lock lock(mutex_);
  if (target < manual_now_.load()) return;
  std::vector<void (*)()> due;
  for (;;) {
    std::uint64_t next = target;
    for (const Routine& r : routines_) next = std::min(next, r.next_due);
    manual_now_ = next;
    lock.unlock();
    drain_outputs(next);
    lock.lock();
    due.clear();
    for (Routine& r : routines_)
      if (r.next_due <= next) {
        due.push_back(r.fn);
        r.next_due += r.count;
      }
    if (due.empty() && next >= target) break;
    lock.unlock();
    for (void (*fn)() : due) fn();
    lock.lock();
  }
}

}  // namespace kit

int tsInit() {
  const int result = kit::state().timer.init();
  kit::state().calls.send(kit::kTimerInit);
  return result;
}

void tsClose() {
  kit::note_close("tsClose");
  if (kit::state().timer.running()) kit::state().calls.send(kit::kClose, kit::kPartTimer);
  kit::state().timer.close();
}

int tsAddRoutine(void (*routine)(), std::uint16_t count) {
  const int result = kit::state().timer.add(routine, count);
  const std::uint8_t id = routine == &ampInterrupt   ? kit::kRoutinePlayer
                          : routine == &gusInterrupt ? kit::kRoutineCard
                                                     : 0;
  if (result == 0 && id != 0) kit::state().calls.send(kit::kRoutine, id, count);
  return result;
}

std::uint16_t tsGetTimerRate() { return kit::state().timer.rate(); }

int setDACTimer(std::uint16_t count) {
  kit::state().dac_timer = count;
  return 0;
}
