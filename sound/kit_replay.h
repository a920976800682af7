// Plays a stream of the kit's call records (kit_calls.h) with this
// process's own kit under its manual clock: each call is made when the clock
// reaches the ticks it was stamped with, and the output device plays at its
// rate as the clock moves on, so what comes out is what the recording kit's
// card would have played. The browser's player is this, built to
// WebAssembly; the tests run it natively.
//
// The kit is process-wide: a Replay owns it from start() to stop(), and
// only one Replay runs at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sound/kit_calls.h"

namespace kit {

class Replay {
 public:
  ~Replay();
  // Resets the kit and starts the manual clock at 0.
  void start();
  // Closes everything (the music stops at once).
  void stop();
  // The bytes of the module the records load (the KEL1.DAT).
  void set_module(std::vector<std::uint8_t> bytes);
  // More of the stream; a record may be split across calls.
  void feed(const std::uint8_t* bytes, std::size_t size);
  // Moves the clock on to `ticks`, making each call due by then.
  void advance_to(std::uint64_t ticks);
  std::uint64_t now() const { return now_; }
  // The ticks of the newest record read (0 before any).
  std::uint64_t newest() const { return newest_; }
  // What the output played since the last call, in its format (rate(),
  // channels(), bytes_per_sample(); nothing while no output is open).
  std::vector<std::uint8_t> take_played();
  int rate() const;
  int channels() const;
  int bytes_per_sample() const;
  // The stream is unusable (another version, or not a call stream).
  bool refused() const { return refused_; }
  // A record loaded a module that is not the bytes given to set_module.
  bool module_mismatch() const { return mismatch_; }
  std::uint64_t records() const { return records_; }

 private:
  void apply(const CallRecord& r);

  bool started_ = false;
  bool hello_ = false;
  bool refused_ = false;
  bool mismatch_ = false;
  std::uint64_t now_ = 0;
  std::uint64_t newest_ = 0;
  std::uint64_t records_ = 0;
  std::vector<std::uint8_t> partial_;
  std::vector<CallRecord> pending_;  // read, not yet due
  std::size_t next_ = 0;
  std::vector<std::uint8_t> module_bytes_;
  std::vector<void*> modules_;  // slot - 1 -> MODULE*
  std::uint16_t steps_[32] = {};
};

}  // namespace kit
