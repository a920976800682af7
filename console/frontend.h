// What shows the console's screen model and feeds it keys and time.
//
// The Console calls present() at sync points only (before waiting for a key,
// before a delay, before running another program, at exit), so a frontend
// sees whole states. Keys come back as DOS key bytes: ordinary keys as their
// code, extended keys as 0 followed by the scan code (72 Up, 80 Down, 75 Left,
// 77 Right, 73 PgUp, 81 PgDn, 71 Home, 79 End, 59..68 F1..F10, 133/134
// F11/F12, 82 Ins, 83 Del).
#pragma once

#include <cstdint>
#include <string_view>

#include "console/screen.h"

namespace console {

class Frontend {
 public:
  virtual ~Frontend() = default;

  // Shows the model. Called at sync points only.
  virtual void present(const Screen& screen) = 0;

  // Gives the next key byte, waiting up to timeout_ms (-1: for ever).
  // Gives -1 when no key came in time.
  virtual int read_key(int timeout_ms) = 0;

  // True when a key byte is waiting. Must be cheap: art pages test for
  // keys after every byte they stream (paced as key_pace() says).
  virtual bool key_waiting() = 0;
  // How often kbhit() asks key_waiting(), told once: every `every`-th call,
  // and with `follow_clock` that count grows while the asks come less than
  // a quarter of a millisecond apart and shrinks while they come more than
  // half a millisecond apart. A frontend whose keys arrive from a device at
  // human speed follows the clock, so a streamed page costs no call per
  // byte; one whose keys are scripted is asked every time.
  struct KeyPace {
    unsigned every = 1;
    bool follow_clock = false;
  };
  virtual KeyPace key_pace() const { return {}; }
  // True when key bytes were already read from the device and not yet
  // given out. kbhit() sees those at once, whatever the pace, so a loop
  // that drops every waiting key drops them all. A flag the frontend keeps
  // (set_key_read_ahead) rather than a call: kbhit reads it every time.
  bool key_read_ahead() const { return key_read_ahead_; }

  // Waits ms milliseconds of (real or virtual) time.
  virtual void sleep_ms(unsigned ms) = 0;

  // Byte 7 written to the screen.
  virtual void bell() = 0;

  // Hands the terminal to another program and takes it back.
  virtual void suspend() = 0;
  virtual void resume() = 0;

  // Every byte written to standard output, as written (tests record it).
  virtual void stdout_bytes(std::string_view bytes) { (void)bytes; }

 protected:
  void set_key_read_ahead(bool on) { key_read_ahead_ = on; }

 private:
  bool key_read_ahead_ = false;
};

}  // namespace console
