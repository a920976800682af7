// The terminal session of the viewer: raw mode first, then the alternate
// screen with the cursor hidden, everything undone in reverse on the way
// out, also when a signal ends the viewer.
#include "viewer/session.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace kel::viewer {
namespace {

constexpr std::array<int, 7> kFatalSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
constexpr std::size_t kWriteChunk = 4096;

volatile std::sig_atomic_t g_fatal_signal = 0;
volatile std::sig_atomic_t g_resized = 0;
int g_wake_pipe[2] = {-1, -1};

extern "C" void on_signal(int sig) {
  const int saved_errno = errno;
  if (sig == SIGWINCH)
    g_resized = 1;
  else
    g_fatal_signal = sig;
  if (g_wake_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_wake_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

int fatal_signal() { return g_fatal_signal; }

bool take_resized() {
  const bool was = g_resized != 0;
  g_resized = 0;
  return was;
}

int signal_wake_fd() { return g_wake_pipe[0]; }

void drain_signal_wake() {
  char drain[64];
  while (g_wake_pipe[0] >= 0 && ::read(g_wake_pipe[0], drain, sizeof drain) > 0) {
  }
}

bool write_all(int fd, std::string_view bytes, bool stop_on_signal) {
  while (!bytes.empty()) {
    if (stop_on_signal && g_fatal_signal != 0) return false;
    const std::size_t len = std::min(bytes.size(), kWriteChunk);
    const ssize_t n = ::write(fd, bytes.data(), len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

SignalScope::SignalScope() {
  static_assert(kCount == kFatalSignals.size());
  g_fatal_signal = 0;
  g_resized = 0;
  if (::pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked write returns to check the flag
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    ::sigaction(kFatalSignals[i], &sa, &saved_[i]);
    // A signal the parent chose to ignore stays ignored.
    if (saved_[i].sa_handler == SIG_IGN) ::sigaction(kFatalSignals[i], &saved_[i], nullptr);
  }
  ::sigaction(SIGWINCH, &sa, &saved_winch_);
}

SignalScope::~SignalScope() {
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) ::sigaction(kFatalSignals[i], &saved_[i], nullptr);
  ::sigaction(SIGWINCH, &saved_winch_, nullptr);
  for (int& fd : g_wake_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void SignalScope::block(bool on) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kFatalSignals) sigaddset(&set, sig);
  sigaddset(&set, SIGWINCH);
  ::pthread_sigmask(on ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

bool Session::enter_raw() {
  if (::tcgetattr(in_fd_, &saved_) != 0) return false;
  termios raw = saved_;
  ::cfmakeraw(&raw);  // ISIG off too: Ctrl-C is a key like any other here
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(in_fd_, TCSANOW, &raw) != 0) return false;
  raw_ = true;
  return true;
}

void Session::enter_screen(const TerminalReport& report, bool bbs) {
  report_ = report;
  bbs_ = bbs;
  screen_ = true;
  write_all(out_fd_,
            bbs ? "\x1b[?25l\x1b[0m\x1b[40m\x1b[H\x1b[2J"
                : "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[40m\x1b[H\x1b[2J",
            false);
}

void Session::set_picture(const Protocol& protocol, unsigned image_id, bool passthrough) {
  clean_up_ = protocol.clean_up;
  image_id_ = image_id;
  passthrough_ = passthrough;
}

void Session::leave(bool interrupted) {
  if (screen_) {
    std::string out;
    if (interrupted) {
      // ST ends a DCS (sixel), APC (kitty) or OSC (inline image) cut
      // short; CAN ends a CSI.
      out += passthrough_ ? "\x1b\\" + wrap_for_tmux("\x18\x1b\\") : "\x18\x1b\\";
    }
    if (clean_up_ == CleanUp::kDeleteImage && image_id_ != 0) {
      const std::string del = "\x1b_Ga=d,d=I,i=" + std::to_string(image_id_) + ",q=2\x1b\\";
      out += passthrough_ ? wrap_for_tmux(del) : del;
    }
    out += "\x1b[0m\x1b[H\x1b[2J";  // overwrites any sixel area
    if (!bbs_ && report_.autowrap != 0) out += "\x1b[?7h";
    if (report_.cursor_visible != 0) out += "\x1b[?25h";
    if (!bbs_) out += "\x1b[?1049l";
    write_all(out_fd_, out, false);
    screen_ = false;
  }
  if (raw_) {
    // A viewer whose parent went (see main.cpp) may find the shell in
    // front again: the modes are the shell's then, and setting them from
    // the background would stop this process instead.
    if (::tcgetpgrp(in_fd_) == ::getpgrp()) {
      ::tcflush(in_fd_, TCIFLUSH);  // the rest of the key, late answers
      ::tcsetattr(in_fd_, TCSADRAIN, &saved_);
    }
    raw_ = false;
  }
}

}  // namespace kel::viewer
