// Signal handling for the console: the handlers only record, wake and pass
// the signal on to a running child; the frontend's waits notice the record
// and do the real work (give the terminal back, exit) in normal context.
// Every signal that would end the program outright is caught so: the ones
// a user or a system sends to stop a program (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) and the ones nothing here ever asks for (SIGUSR1, SIGUSR2,
// SIGALRM). SIGPIPE is ignored: write errors are errors, not an end.
#include "console/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "console/launcher.h"
#include "console/terminal.h"

namespace console {
namespace {

volatile std::sig_atomic_t g_signal = 0;
volatile std::sig_atomic_t g_resized = 0;
int g_pipe[2] = {-1, -1};

constexpr int kTerminating[]{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
static_assert(std::atomic<pid_t>::is_always_lock_free, "child_pid is read in a signal handler");

void on_terminate(int signo) {
  const int saved_errno = errno;
  if (g_signal == 0) g_signal = signo;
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

bool install_signal_handlers() {
  if (g_pipe[0] >= 0) return true;
  if (pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  struct sigaction action {};
  action.sa_handler = on_terminate;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait in this thread returns with EINTR at once.
  action.sa_flags = 0;
  for (const int signo : kTerminating) sigaction(signo, &action, nullptr);
  // Writes to a closed pipe (a KEL_LOG whose reader went) fail with EPIPE
  // instead of ending the program.
  std::signal(SIGPIPE, SIG_IGN);
  // Our own SIGWINCH in place of ncurses': the waits here block in poll(),
  // not in ncurses, so the resize must wake them.
  action.sa_handler = on_winch;
  sigaction(SIGWINCH, &action, nullptr);
  return true;
}

int wake_fd() { return g_pipe[0]; }

void notify_wake() {
  if (g_pipe[1] < 0) return;
  const char byte = 1;
  // A full pipe already holds a wake-up; the byte is not needed then.
  [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
}

void drain_wake() {
  if (g_pipe[0] < 0) return;
  char buffer[64];
  while (read(g_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

}  // namespace console
