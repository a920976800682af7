// The headless frontend: the console without a terminal, for tests and tools.
// Keys come from a script, time is virtual (each delay is recorded and
// returns at once), stdout bytes and bells are recorded, and each sync point
// can keep a snapshot of the screen.
#pragma once

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "console/frontend.h"

namespace console {

// Thrown by read_key when the script has no more keys and the code waits
// for one: a test that forgot a key fails instead of hanging.
struct ScriptEnded : std::runtime_error {
  ScriptEnded() : std::runtime_error("key script ended while waiting for a key") {}
};

class HeadlessFrontend : public Frontend {
 public:
  // Queues key bytes. Named keys: see push_named.
  void push_keys(std::string_view bytes);
  // Queues keys by name, separated by blanks: "Up Down Left Right PgUp PgDn
  // Home End Ins Del Enter Esc Space Tab Backspace F1..F12", a single
  // character for itself.
  // Gives false and queues nothing for an unknown name.
  bool push_named(std::string_view names);
  // Queues keys (by name) that arrive only once the program waits for a
  // key, as keys typed at a prompt do: kbhit() does not see them before.
  bool push_named_on_wait(std::string_view names);

  void present(const Screen& screen) override;
  int read_key(int timeout_ms) override;
  bool key_waiting() override;
  void sleep_ms(unsigned ms) override;
  void bell() override { ++bells; }
  void suspend() override { ++suspends; }
  void resume() override { ++resumes; }
  void stdout_bytes(std::string_view bytes) override { stdout_log.append(bytes); }

  // What happened, for tests to read.
  std::deque<int> keys;
  std::deque<int> keys_on_wait;     // see push_named_on_wait
  std::vector<unsigned> delays_ms;  // every delay, in order
  unsigned long long now_ms = 0;    // virtual clock
  std::string stdout_log;
  int bells = 0;
  int suspends = 0;
  int resumes = 0;
  int presents = 0;

  // When true, present() keeps a copy of each screen with the virtual time.
  bool keep_frames = false;
  struct Frame {
    Screen screen;
    unsigned long long at_ms;
  };
  std::vector<Frame> frames;
};

// Installs a fresh console over a new headless frontend and gives the
// frontend (owned by the console).
HeadlessFrontend& install_headless();

}  // namespace console
