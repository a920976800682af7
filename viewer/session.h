// The viewer's hold on the terminal: raw mode, the alternate screen with
// the cursor hidden, the signals that end it, and giving all of it back.
// A fatal signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
// SIGALRM) only sets a flag and wakes the wait through a pipe; the main
// flow notices it between chunks of output, ends any image sequence cut
// off in the middle, restores the terminal and then dies of the same
// signal, so the parent sees what happened.
#pragma once

#include <termios.h>

#include <array>
#include <csignal>
#include <string_view>

#include "viewer/protocols.h"
#include "viewer/terminal_probe.h"

namespace kel::viewer {

// The signal that asked the viewer to end, 0 while none has.
int fatal_signal();
// True once SIGWINCH came since the last take_resized().
bool take_resized();
// Readable when a signal arrived; -1 without the pipe.
int signal_wake_fd();
void drain_signal_wake();

// Writes all of `bytes` in chunks; with `stop_on_signal`, gives up (false)
// as soon as a fatal signal is pending.
bool write_all(int fd, std::string_view bytes, bool stop_on_signal);

class SignalScope {
 public:
  SignalScope();
  ~SignalScope();
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;
  // Blocks the signals while libchafa works, so its worker threads, which
  // inherit the mask, never take them and the main thread always does.
  static void block(bool on);

 private:
  static constexpr int kCount = 7;
  std::array<struct sigaction, kCount> saved_{};
  struct sigaction saved_winch_ {};
};

class Session {
 public:
  Session(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}
  ~Session() { leave(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool enter_raw();
  // A BBS terminal has no alternate screen and no modes to ask about: the
  // screen is cleared and the cursor hidden, and the caller redraws after.
  void enter_screen(const TerminalReport& report, bool bbs);
  // What the picture was drawn with, for taking it off again.
  void set_picture(const Protocol& protocol, unsigned image_id, bool passthrough);
  // `interrupted`: output may have stopped inside an image sequence.
  void leave(bool interrupted = false);

 private:
  int in_fd_, out_fd_;
  termios saved_{};
  bool raw_ = false;
  bool screen_ = false;
  bool bbs_ = false;
  TerminalReport report_;
  CleanUp clean_up_ = CleanUp::kClearScreen;
  unsigned image_id_ = 0;
  bool passthrough_ = false;
};

}  // namespace kel::viewer
