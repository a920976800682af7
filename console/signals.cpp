// Signal handling for the console: the handlers only record, wake and pass
// the signal on to a running child; the frontend's waits notice the record
// and do the real work (give the terminal back, exit) in normal context.
// Every signal that would end the program outright is caught so: the ones
// a user or a system sends to stop a program (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) and the ones nothing here ever asks for (SIGUSR1, SIGUSR2,
// SIGALRM). SIGPIPE is ignored: write errors are errors, not an end.
//
// A program stuck where no wait looks (a write to a terminal that stopped
// reading blocks until it reads again) is ended by a watchdog thread that
// every terminating signal starts: after a grace period it gives the
// terminal what it can without waiting for it and exits. The same thread
// ends a program whose write has waited kStalledSeconds for a terminal that
// takes nothing (a reader who went away without hanging up).
#include "console/signals.h"

#include <fcntl.h>
#include <semaphore.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "console/launcher.h"
#include "console/terminal.h"

namespace console {
namespace {

volatile std::sig_atomic_t g_signal = 0;
volatile std::sig_atomic_t g_resized = 0;
int g_pipe[2] = {-1, -1};

constexpr int kTerminating[]{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
static_assert(std::atomic<pid_t>::is_always_lock_free, "child_pid is read in a signal handler");

// The watchdog: how long a signalled program may take to end by itself.
constexpr long kGraceMs = 1000;
sem_t g_watchdog;
bool g_watchdog_running = false;
// The terminal's modes as the program found them, and the bytes that take
// a terminal back from the program's screen (attributes off, cursor shown,
// the normal screen), both set once at start-up.
termios g_start_modes{};
bool g_have_start_modes = false;
char g_release_bytes[1024];
std::size_t g_release_length = 0;

// The time on CLOCK_MONOTONIC in nanoseconds, never 0.
long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::max(1LL, static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
}

// When the write that waits for the terminal began (monotonic_ns), 0 while
// none waits.
std::atomic<long long> g_waiting_since{0};
static_assert(std::atomic<long long>::is_always_lock_free, "read by the watchdog while the program writes");

// The last way out, from the watchdog thread while the main thread is
// stuck: only calls that cannot wait for the terminal.
[[noreturn]] void end_without_waiting(int status) {
  if (const pid_t child = child_pid.load(); child > 0) kill(child, SIGKILL);
  if (isatty(STDOUT_FILENO) != 0) {
    // The bytes that give the screen back go through a non-blocking open of
    // the same terminal. A terminal that reads nothing has no room for them
    // (a pty keeps what it was sent): they are lost then, not waited for,
    // and the terminal is left on the program's last screen, with the line
    // modes it had at the start.
    const int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t n = write(fd, g_release_bytes, g_release_length);
      close(fd);
    }
  }
  if (g_have_start_modes) tcsetattr(STDIN_FILENO, TCSANOW, &g_start_modes);
  _exit(status);
}

// The log may be a pipe nobody reads: the line goes out without waiting.
void log_without_waiting(std::string_view line) {
  const int fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_APPEND);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t n = write(fd, line.data(), line.size());
  close(fd);
}

void watchdog() {
  for (;;) {
    const long long since = g_waiting_since.load();
    if (since == 0) {
      sem_wait(&g_watchdog);
    } else {
      const long long until = since + kStalledSeconds * 1000000000LL;
      const timespec at{static_cast<time_t>(until / 1000000000LL), static_cast<long>(until % 1000000000LL)};
      sem_clockwait(&g_watchdog, CLOCK_MONOTONIC, &at);
    }
    if (g_signal != 0) {
      timespec grace{kGraceMs / 1000, (kGraceMs % 1000) * 1000000};
      while (clock_nanosleep(CLOCK_MONOTONIC, 0, &grace, &grace) == EINTR) {
      }
      end_without_waiting(128 + g_signal);
    }
    const long long waiting = g_waiting_since.load();
    if (waiting != 0 && monotonic_ns() - waiting >= kStalledSeconds * 1000000000LL) {
      log_without_waiting("kelmarith: the terminal took no output for " + std::to_string(kStalledSeconds) +
                          " s; ending\n");
      end_without_waiting(128 + SIGHUP);
    }
  }
}

void on_terminate(int signo) {
  const int saved_errno = errno;
  if (g_signal == 0) {
    g_signal = signo;
    if (g_watchdog_running) sem_post(&g_watchdog);
  }
  const pid_t child = child_pid.load();
  if (child > 0) kill(child, SIGTERM);
  notify_wake();
  errno = saved_errno;
}

void on_winch(int) {
  const int saved_errno = errno;
  g_resized = 1;
  notify_wake();
  errno = saved_errno;
}

}  // namespace

bool take_resize() {
  if (g_resized == 0) return false;
  g_resized = 0;
  return true;
}

int pending_signal() { return g_signal; }

void end_if_signalled() {
  if (const int signo = g_signal; signo != 0) {
    release_terminal(nullptr);
    std::exit(128 + signo);
  }
}

void keep_start_modes() { g_have_start_modes = tcgetattr(STDIN_FILENO, &g_start_modes) == 0; }

void begin_waiting_write() {
  g_waiting_since.store(monotonic_ns());
  if (g_watchdog_running) sem_post(&g_watchdog);
}

void end_waiting_write() { g_waiting_since.store(0); }

void set_release_bytes(std::string_view bytes) {
  g_release_length = std::min(bytes.size(), sizeof g_release_bytes);
  std::memcpy(g_release_bytes, bytes.data(), g_release_length);
}

bool install_signal_handlers() {
  if (g_pipe[0] >= 0) return true;
  if (pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  if (sem_init(&g_watchdog, 0, 0) == 0) {
    // Its signals go to the main thread: the watchdog only waits.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
      std::thread(watchdog).detach();
      g_watchdog_running = true;
    } catch (const std::system_error&) {
      // No watchdog: a blocked write then holds a signal back, nothing worse.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  struct sigaction action {};
  action.sa_handler = on_terminate;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait in this thread returns with EINTR at once.
  action.sa_flags = 0;
  for (const int signo : kTerminating) sigaction(signo, &action, nullptr);
  // Writes to a closed pipe (a KEL_LOG whose reader went) fail with EPIPE
  // instead of ending the program.
  std::signal(SIGPIPE, SIG_IGN);
  // The waits block in poll(): a resize must wake them to redraw.
  action.sa_handler = on_winch;
  sigaction(SIGWINCH, &action, nullptr);
  // Continued after Ctrl-Z (fg): the shell has had the screen, so it is
  // drawn whole again, as after a resize.
  sigaction(SIGCONT, &action, nullptr);
  return true;
}

int wake_fd() { return g_pipe[0]; }

void notify_wake() {
  if (g_pipe[1] < 0) return;
  const char byte = 1;
  // A full pipe already holds a wake-up; the byte is not needed then.
  [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
}

namespace {

// The parent of `pid` as /proc says, or 0 when it cannot be read. Only
// calls a signal handler may make.
pid_t parent_of(pid_t pid) {
  char path[40] = "/proc/";
  std::size_t at = 6;
  char digits[16];
  std::size_t n = 0;
  for (auto v = static_cast<unsigned long>(pid); v != 0 || n == 0; v /= 10)
    digits[n++] = static_cast<char>('0' + v % 10);
  while (n > 0) path[at++] = digits[--n];
  std::memcpy(path + at, "/stat", 6);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[512];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  // "pid (name) state ppid ...": the name may hold anything, so the fields
  // start after its last ')'.
  std::size_t i = static_cast<std::size_t>(got);
  while (i > 0 && text[i - 1] != ')') --i;
  if (i == 0) return 0;
  while (i < static_cast<std::size_t>(got) && text[i] == ' ') ++i;
  while (i < static_cast<std::size_t>(got) && text[i] != ' ') ++i;  // the state
  long parent = 0;
  for (++i; i < static_cast<std::size_t>(got) && text[i] >= '0' && text[i] <= '9'; ++i)
    parent = parent * 10 + (text[i] - '0');
  return static_cast<pid_t>(parent);
}

}  // namespace

bool stop_can_happen() {
  const pid_t group = getpgrp();
  const pid_t session = getsid(0);
  pid_t parent = getppid();
  // Up through the ancestors in our own group (a shell that runs us
  // without a group of our own) to the first one outside it.
  for (int depth = 0; depth < 64 && parent > 0; ++depth) {
    const pid_t parent_group = getpgid(parent);
    if (parent_group < 0 || getsid(parent) != session) return false;
    if (parent_group != group) return true;
    parent = parent_of(parent);
  }
  return false;
}

void drain_wake() {
  if (g_pipe[0] < 0) return;
  char buffer[64];
  while (read(g_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

}  // namespace console
