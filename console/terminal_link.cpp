// What every terminal link shares (see terminal_link.h): the writes, the
// line modes and Ctrl-Z.
#include "console/terminal_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/signals.h"
#include "console/terminal.h"

namespace console {
namespace {

// What the Ctrl-Z handler needs, set in normal context with SIGTSTP
// blocked: the terminal's own modes and the program's, and the bytes sent
// before the stop and after fg.
termios g_stop_shell_modes{};
termios g_stop_program_modes{};
char g_on_stop[1024];
std::size_t g_on_stop_length = 0;
char g_on_continue[1024];
std::size_t g_on_continue_length = 0;

void on_stop(int);

void install_stop_handler() {
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &action, nullptr);
}

void write_raw(const char* bytes, std::size_t length) {
  if (length == 0) return;
  if (::write(STDOUT_FILENO, bytes, length) < 0) {
    // Nothing to do: the stop goes on either way.
  }
}

// Everything here is async-signal-safe.
void on_stop(int) {
  const int saved_errno = errno;
  // Nobody could stop and continue the program (see stop_can_happen): the
  // screen stays, and Ctrl-Z does nothing.
  if (!stop_can_happen()) return;
  tcsetattr(STDIN_FILENO, TCSADRAIN, &g_stop_shell_modes);
  write_raw(g_on_stop, g_on_stop_length);
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  // Continued (fg): the program's modes again, and a whole redraw, as
  // after a resize.
  install_stop_handler();
  tcsetattr(STDIN_FILENO, TCSADRAIN, &g_stop_program_modes);
  write_raw(g_on_continue, g_on_continue_length);
  raise(SIGWINCH);
  errno = saved_errno;
}

// Runs `change` with SIGTSTP held back, so the handler never sees half of it.
template <class Change>
void without_stops(Change change) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_BLOCK, &set, &old);
  change();
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void keep(char* buffer, std::size_t size, std::size_t& length, std::string_view bytes) {
  length = std::min(bytes.size(), size);
  std::memcpy(buffer, bytes.data(), length);
}

// A write that finds no room waits for this much to go out at a time, so
// the watchdog sees a terminal that takes output slowly make progress.
constexpr std::size_t kWaitingPart = 512;

}  // namespace

TerminalLink::TerminalLink() {
  // The same terminal opened again, not blocking: a write that finds it full
  // returns at once, and only then does the program wait for it (watched).
  out_fd_ = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

TerminalLink::~TerminalLink() {
  if (out_fd_ >= 0) close(out_fd_);
}

void TerminalLink::write(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (out_fd_ >= 0) {
      const ssize_t n = ::write(out_fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) {
        if (pending_signal() != 0) return;
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return;  // the terminal is gone
    }
    const std::size_t part = out_fd_ >= 0 ? std::min(kWaitingPart, bytes.size() - done) : bytes.size() - done;
    begin_waiting_write();
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, part);
    const int error = errno;
    end_waiting_write();
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && error == EINTR && pending_signal() == 0) {
      continue;
    } else {
      return;  // the terminal is gone, or a signal ends the program
    }
  }
}

void TerminalLink::told_size(int& rows, int& cols, int default_rows, int default_cols) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    cols = ws.ws_col;
  } else {
    rows = default_rows;
    cols = default_cols;
  }
}

bool TerminalLink::save_shell_modes() { return tcgetattr(STDIN_FILENO, &shell_modes_) == 0; }

termios TerminalLink::key_modes() const {
  termios modes = shell_modes_;
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  modes.c_cc[VQUIT] = _POSIX_VDISABLE;
  return modes;
}

bool TerminalLink::take_program_modes(const termios& modes) {
  const termios shell = shell_modes_;
  without_stops([&] {
    g_stop_shell_modes = shell;
    g_stop_program_modes = modes;
  });
  return tcsetattr(STDIN_FILENO, TCSADRAIN, &modes) == 0;
}

void TerminalLink::give_shell_modes() { tcsetattr(STDIN_FILENO, TCSADRAIN, &shell_modes_); }

void TerminalLink::catch_stop(std::string_view on_stop_bytes, std::string_view on_continue_bytes,
                              bool even_if_ignored) {
  without_stops([&] {
    keep(g_on_stop, sizeof g_on_stop, g_on_stop_length, on_stop_bytes);
    keep(g_on_continue, sizeof g_on_continue, g_on_continue_length, on_continue_bytes);
    struct sigaction now {};
    sigaction(SIGTSTP, nullptr, &now);
    if (now.sa_handler != SIG_IGN || even_if_ignored) install_stop_handler();
  });
}

void TerminalLink::let_stop() {
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
}

bool in_gnu_screen(std::string_view term) {
  const char* sty = std::getenv("STY");
  return sty != nullptr && *sty != '\0' && term.starts_with("screen");
}

void TerminalLink::take_palette(PaletteWay way, bool in_screen) {
  palette_ = way == PaletteWay::kOsc4 ? asked_palette(in_screen) : palette_sequences(way, in_screen);
  if (!palette_.set.empty())
    std::fprintf(stderr, "kelmarith: the terminal's palette set to the VGA colours\n");
}

PaletteSequences TerminalLink::asked_palette(bool in_screen) {
  // The answers come within a round trip; a terminal that answers nothing
  // at all (not even the device attributes) costs this much once.
  constexpr std::chrono::milliseconds kLongestWait{1000};
  write(palette_question(in_screen));
  PaletteAnswer answer;
  const auto until = std::chrono::steady_clock::now() + kLongestWait;
  while (!answer.complete()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || pending_signal() != 0) break;
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const int n = poll(&fd, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (fd.revents & POLLIN) == 0) break;
    char buffer[512];
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) break;  // the terminal's end is the key reader's to see
    early_input_ += answer.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  early_input_ += answer.rest();
  if (!answer.settable()) return {};
  return palette_sequences(PaletteWay::kOsc4, in_screen, answer.restore(in_screen));
}

}  // namespace console
