// The kit's calls written to KEL_SOUND_FD (see kit_calls.h).
#include "sound/kit_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sound/kit_internal.h"

namespace kit {

// Sends the kit's calls as 16-byte little-endian records to the descriptor named by KEL_SOUND_FD.
// The first call of active, failed or send reads the variable, checks the descriptor and puts a
// hello record ahead of all others; send then appends records to a queue, and flush_locked writes
// what the descriptor will take. One mutex guards this state, and the methods ending in _locked
// expect it to be held already. Modules are known by one-byte slot numbers, since a record carries
// no pointers.
void encode(const CallRecord& r, std::uint8_t* out) {
  out[0] = r.kind;
  out[1] = r.a;
  out[2] = static_cast<std::uint8_t>(r.b);
  out[3] = static_cast<std::uint8_t>(r.b >> 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(r.c >> (8 * i));
  for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<std::uint8_t>(r.ticks >> (8 * i));
}

// The inverse of encode: bytes 0x34, 0x12 at offset 2 give b = 0x1234. c and ticks are built up
// with OR, so they have to start at zero.
CallRecord decode(const std::uint8_t* in) {
  CallRecord r;
  r.kind = in[0];
  r.a = in[1];
  r.b = static_cast<std::uint16_t>(in[2] | in[3] << 8);
  for (int i = 0; i < 4; ++i) r.c |= static_cast<std::uint32_t>(in[4 + i]) << (8 * i);
  for (int i = 0; i < 8; ++i) r.ticks |= static_cast<std::uint64_t>(in[8 + i]) << (8 * i);
  return r;
}

// 32-bit FNV-1a: XOR first, then multiply, wrapping modulo 2^32. Empty input gives the starting
// value.
std::uint32_t fnv1a(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

// One last try for queued bytes; flush_locked does not wait, so what the descriptor refuses now is
// lost.
RemoteCalls::~RemoteCalls() {
  std::lock_guard lock(mutex_);
  if (active_) flush_locked();
}

namespace {
// The variable's value with control characters shown as '?', for the log.
std::string shown(const char* value) {
  std::string s;
  for (const char* p = value; *p != 0 && s.size() < 40; ++p)
    s += (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) ? '?' : *p;
  return s;
}
}  // namespace

void RemoteCalls::open_locked() {
  // Set before any return, so the environment is looked at once whatever the outcome. An unset
  // variable leaves both active_ and failed_ false: silence by choice is not a failure.
  read_ = true;
  const char* value = std::getenv("KEL_SOUND_FD");
  if (value == nullptr) return;
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(value, &end, 10);
  // strtol alone would take leading spaces, a sign or trailing text such as "5x". The upper bound
  // keeps the casts to int in range.
  const bool number =
      *value >= '0' && *value <= '9' && end != nullptr && *end == 0 && errno == 0 && fd <= 1 << 20;
  const int flags = number ? fcntl(static_cast<int>(fd), F_GETFL) : -1;
  const int access = flags & O_ACCMODE;
  // fcntl gives -1 for a closed descriptor. Numbers 0 to 2 are refused so that records never mix
  // with the standard streams.
  if (!number || flags < 0 || (access != O_WRONLY && access != O_RDWR) || fd <= STDERR_FILENO) {
    std::fprintf(stderr,
                 "kelmarith: KEL_SOUND_FD=%s is not a descriptor open for writing; the music stays silent\n",
                 shown(value).c_str());
    failed_ = true;
    return;
  }
  fd_ = static_cast<int>(fd);
  // Not handed to the programs the magazine runs, and never waited on.
  fcntl(fd_, F_SETFD, fcntl(fd_, F_GETFD) | FD_CLOEXEC);
  // With this a full pipe gives EAGAIN instead of stalling the caller. The flag sits on the open
  // file description, so whoever shares that sees it too.
  fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  active_ = true;
  CallRecord hello{kHello, kCallsVersion, static_cast<std::uint16_t>(kCallRecordBytes), kTimerClockHz,
                   kCallsMagic};
  queue_.resize(kCallRecordBytes);
  encode(hello, queue_.data());
  flush_locked();
}

bool RemoteCalls::active() {
  std::lock_guard lock(mutex_);
  if (!read_) open_locked();
  return active_;
}

bool RemoteCalls::failed() {
  std::lock_guard lock(mutex_);
  if (!read_) open_locked();
  return failed_;
}

void RemoteCalls::give_up_locked(const char* why) {
  std::fprintf(stderr, "kelmarith: %s; the music goes on silent\n", why);
  active_ = false;
  failed_ = true;
  queue_.clear();
  // The descriptor stays open (so its number is not reused under us) until
  // the program ends.
}

void RemoteCalls::flush_locked() {
  std::size_t done = 0;
  while (done < queue_.size()) {
    // SIGPIPE is ignored by the program (console/signals.cpp): a reader that
    // went away is EPIPE here.
    const ssize_t n = ::write(fd_, queue_.data() + done, queue_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    give_up_locked(n < 0 && errno == EPIPE ? "the reader of the sound descriptor went away"
                                           : "the sound descriptor cannot be written");
    // give_up_locked has emptied the queue, so the erase below must not run with the old count.
    return;
  }
  // A write may stop inside a record: if 10 of 16 bytes went out, the other 6 stay in front and go
  // first next time, which keeps the stream in step.
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(done));
  if (queue_.size() > kCallsQueueBound) give_up_locked("the reader of the sound descriptor takes nothing");
}

void RemoteCalls::send(CallKind kind, std::uint8_t a, std::uint16_t b, std::uint32_t c) {
  // Stamps the time of the call, not of the write, and reads the clock before mutex_ is taken.
  const std::uint64_t ticks = state().timer.clock();
  std::lock_guard lock(mutex_);
  if (!read_) open_locked();
  if (!active_) return;
  const std::size_t at = queue_.size();
  queue_.resize(at + kCallRecordBytes);
  encode({kind, a, b, c, ticks}, queue_.data() + at);
  flush_locked();
}

// Slots count from 1; 0 means no slot, either because the module is unknown and `add` is false or
// because the table is full.
std::uint8_t RemoteCalls::slot_of(const void* module, bool add) {
  std::lock_guard lock(mutex_);
  const auto it = std::find(modules_.begin(), modules_.end(), module);
  if (it != modules_.end()) return static_cast<std::uint8_t>(it - modules_.begin() + 1);
  if (!add || module == nullptr) return 0;
  // Freed slots are used again first: with modules in 1, 2 and 3, forgetting the second gives the
  // next new one slot 2.
  const auto free_slot = std::find(modules_.begin(), modules_.end(), nullptr);
  if (free_slot != modules_.end()) {
    *free_slot = module;
    return static_cast<std::uint8_t>(free_slot - modules_.begin() + 1);
  }
  // 255 is the highest number a byte can hold.
  if (modules_.size() >= 255) return 0;
  modules_.push_back(module);
  return static_cast<std::uint8_t>(modules_.size());
}

// The entry is nulled, not erased, because erasing would shift the slot numbers of the modules
// behind it.
void RemoteCalls::forget(const void* module) {
  std::lock_guard lock(mutex_);
  for (const void*& m : modules_)
    if (m == module) m = nullptr;
}

// Back to the unread state, so the next use reads KEL_SOUND_FD again. Unsent bytes are dropped and
// the descriptor is not closed.
void RemoteCalls::reset() {
  std::lock_guard lock(mutex_);
  read_ = active_ = failed_ = false;
  fd_ = -1;
  queue_.clear();
  modules_.clear();
}

}  // namespace kit
