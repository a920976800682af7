// The terminal frontend: it owns the real terminal through a link for the
// terminal's kind (terminal_link.h), draws the screen model at sync points
// with the painter (terminal_output.h), and turns what the terminal sends
// into DOS keys through the key queue (key_queue.h). It waits without
// polling: every wait is a poll() on standard input and the wake pipe of
// signals.cpp, so resizes and terminating signals end it at once. Nothing
// else in the program writes to the terminal.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/charset.h"
#include "console/frontend.h"
#include "console/key_queue.h"
#include "console/launcher.h"
#include "console/signals.h"
#include "console/terminal.h"
#include "console/terminal_choice.h"
#include "console/terminal_link.h"
#include "console/terminal_output.h"

namespace console {
namespace {

using Clock = KeyQueue::Clock;

class TerminalFrontend;

// The frontend that holds the terminal, for release_terminal() on the ways
// out (the program's end, a terminating signal noticed).
TerminalFrontend* g_holder = nullptr;

class TerminalFrontend : public Frontend {
 public:
  explicit TerminalFrontend(std::unique_ptr<TerminalLink> link)
      : link_(std::move(link)), painter_(link_->look()), keys_(link_->look().charset) {
    link_->add_keys(keys_);
    if (const std::string early = link_->take_early_input(); !early.empty()) {
      keys_.feed(early, Clock::now());
      set_key_read_ahead(keys_.ready());
    }
    g_holder = this;
  }
  ~TerminalFrontend() override { release(nullptr); }

  void present(const Screen& screen) override {
    last_ = screen;
    have_last_ = true;
    if (!released_) draw();
  }

  int read_key(int timeout_ms) override {
    std::optional<Clock::time_point> deadline;
    if (timeout_ms >= 0) deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (keys_.ready()) return pop_key();
      handle_wakes();
      const Clock::time_point now = Clock::now();
      if (deadline && now >= *deadline) {
        read_waiting_input();
        return keys_.ready() ? pop_key() : -1;
      }
      wait_for_input(now, deadline);
    }
  }

  // An art page calls kbhit after every byte it streams: the art stream's
  // KeyPacer lets calls pass at the clock's pace (key_pace), and the key
  // queue says when to look at the terminal (at most once a millisecond).
  bool key_waiting() override {
    if (key_read_ahead()) return true;
    if (!keys_.time_to_look(Clock::now())) return false;
    read_waiting_input();
    if (keys_.hold_ran_out(Clock::now())) flush_held();
    return key_read_ahead();
  }

  KeyPace key_pace() const override { return {1, true}; }

  // Waits at least ms: what is left is rounded up, never down, so no
  // fraction of a millisecond is lost on any pass.
  // The terminal is read meanwhile: keys typed during the wait keep the
  // time they came (an Esc and a letter a second apart are two keys, not
  // Alt with the letter), and a flood is dropped as it comes.
  void sleep_ms(unsigned ms) override {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      handle_wakes();
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return;
      if (released_) {
        pollfd fd{wake_fd(), POLLIN, 0};
        poll(&fd, 1, KeyQueue::ms_until(deadline, now));
        continue;
      }
      wait_for_input(now, deadline);
    }
  }

  void bell() override {
    if (!released_) link_->bell();
  }

  void suspend() override {
    if (released_) return;
    std::string reset;
    painter_.reset_pen(reset);
    link_->write(reset);
    painter_.forget();
    link_->suspend();
  }

  void resume() override {
    if (released_) return;
    handle_wakes();  // a signal during the child's run ends the program here
    link_->resume();
    painter_.forget();
    take_resize();
    if (have_last_) draw();
  }

  // Gives the terminal back (see release_terminal). Once only.
  void release(const Screen* final_screen) {
    if (released_) return;
    released_ = true;
    if (g_holder == this) g_holder = nullptr;
    // A child still running would keep the terminal: end it first.
    if (const pid_t child = child_pid.load(); child > 0) kill(child, SIGTERM);
    link_->release(final_screen);
  }

 private:
  // One wait, from `now` until the terminal sends something, a wake, or
  // `deadline` (none: for ever). The rest of a sequence gets the escape
  // delay to arrive. The program may have been busy past it (a menu
  // unfolding): what the terminal sent meanwhile came in time and is read
  // before the held bytes are taken as they stand.
  void wait_for_input(Clock::time_point now, std::optional<Clock::time_point> deadline) {
    if (keys_.hold_ran_out(now)) {
      if (!read_waiting_input()) flush_held();
      return;
    }
    pollfd fds[2]{{STDIN_FILENO, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
    const int n = poll(fds, 2, keys_.wait_ms(now, deadline));
    if (n < 0 && errno != EINTR) hang_up();
    if (n > 0) take_input(fds[0].revents);
  }

  int pop_key() {
    const int key = keys_.pop();
    set_key_read_ahead(keys_.ready());
    return key;
  }

  // Reads what the terminal has sent, when it has (no wait); gives whether
  // there was anything.
  bool read_waiting_input() {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0) return false;
    take_input(fd.revents);
    return true;
  }

  // Acts on what poll() said of standard input. Only the terminal itself
  // says it is gone: end of file, a read error, a hang-up. Bytes that make
  // no key are simply dropped by the decoder.
  void take_input(short revents) {
    if ((revents & POLLIN) != 0) {
      char buffer[4096];
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) hang_up();
      if (n <= 0) return;
      keys_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), Clock::now());
      set_key_read_ahead(keys_.ready());
    } else if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      hang_up();
    }
  }

  void flush_held() {
    keys_.flush();
    set_key_read_ahead(keys_.ready());
  }

  // Acts on what the wake pipe announced: a terminating signal ends the
  // program, a resize redraws.
  void handle_wakes() {
    drain_wake();
    if (const int signo = pending_signal(); signo != 0) {
      release(nullptr);
      std::exit(128 + signo);
    }
    if (take_resize()) {
      // Drawn whole again: the terminal may have reflowed or cleared it.
      painter_.forget();
      if (have_last_) draw();
    }
  }

  void hang_up() {
    release(nullptr);
    std::exit(128 + SIGHUP);
  }

  void draw() {
    int rows = 0;
    int cols = 0;
    link_->size(rows, cols);
    out_.clear();
    const bool too_small = rows < Screen::kRows || cols < Screen::kCols;
    keys_.set_unseen(too_small);
    if (too_small) {
      painter_.paint_notice(rows, cols, out_);
    } else {
      painter_.paint(last_, rows, cols, out_);
    }
    link_->write(out_);
  }

  std::unique_ptr<TerminalLink> link_;
  ScreenPainter painter_;
  KeyQueue keys_;
  std::string out_;
  Screen last_;
  bool have_last_ = false;
  bool released_ = false;
};

// Reading a terminfo entry takes ncurses a 32 KB buffer on the stack, and
// the pages stay with the process once touched: every reader would keep
// them for good. They lie below everything in use once the link is set up,
// so they are handed back (the next use below gets fresh zero pages).
void hand_back_unused_stack() {
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return;
  char here = 0;
  const auto in_use = reinterpret_cast<std::uintptr_t>(&here) & ~static_cast<std::uintptr_t>(page - 1);
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return;
  char line[512];
  std::uintptr_t low = 0;
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    if (std::strstr(line, "[stack]") == nullptr) continue;
    unsigned long start = 0, end = 0;
    if (std::sscanf(line, "%lx-%lx", &start, &end) == 2 && start < in_use && in_use < end) low = start;
    break;
  }
  std::fclose(maps);
  // Two pages of margin below this frame for the calls still to come.
  const std::uintptr_t high = in_use - 2 * static_cast<std::uintptr_t>(page);
  if (low != 0 && high > low) madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
}

}  // namespace

void redirect_stderr_to_log() {
  int fd = -1;
  if (const char* log = std::getenv("KEL_LOG"); log != nullptr && *log != '\0') {
    // Not blocking in the open: a pipe nobody reads would hold the start
    // for ever (it fails instead, and the messages go nowhere). Writes
    // block again as usual; one to a pipe whose reader went fails with
    // EPIPE, SIGPIPE being ignored.
    fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  if (fd < 0) fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  dup2(fd, STDERR_FILENO);
  close(fd);
}

std::unique_ptr<Frontend> make_terminal_frontend(std::string& error) {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    error = "kelmarith: standard input and output must be a terminal";
    return nullptr;
  }
  if (g_holder != nullptr) {
    error = "kelmarith: the terminal is already in use";
    return nullptr;
  }
  const bool cp437 = terminal_charset(std::getenv("TERM"), std::getenv("KEL_CHARSET")) == Charset::kCp437;
  std::unique_ptr<TerminalLink> link = cp437 ? open_cp437_link(error) : open_terminfo_link(error);
  if (!link) return nullptr;
  hand_back_unused_stack();
  return std::make_unique<TerminalFrontend>(std::move(link));
}

void release_terminal(const Screen* final_screen) {
  if (g_holder != nullptr) g_holder->release(final_screen);
}

}  // namespace console
