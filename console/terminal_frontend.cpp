// The terminal frontend on ncursesw. It owns the real terminal: it draws the
// screen model at sync points (CP437 as Unicode, PC colours mapped to what
// the terminal has), reads the terminal's bytes and turns them into DOS keys
// (key_decoder.h), and waits without
// polling: every wait is a poll() on standard input and the wake pipe of
// signals.cpp, so resizes and terminating signals end it at once. Nothing
// else in the program writes to the terminal.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/charset.h"
#include "console/dos_keys.h"
#include "console/frontend.h"
#include "console/key_decoder.h"
#include "console/launcher.h"
#include "console/signals.h"
#include "console/terminal.h"
#include "console/terminal_choice.h"
#include "console/terminal_output.h"

// Last: term.h defines every terminfo capability name as a macro.
#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#undef bell
#undef cursor_visible

namespace console {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kTypeAhead = 15;  // keys that may wait to be read

SCREEN* g_screen = nullptr;  // the ncurses screen while we hold a UTF-8 terminal
bool g_held = false;         // we hold the terminal (either kind)
bool g_released = false;
int g_original_stderr = -1;

// A code page 437 terminal (SyncTERM and its kind) is driven without
// ncurses: it must get ANSI-BBS sequences only, and ncurses would send its
// terminfo entry's own. Its modes are set here instead: no echo, keys as
// they come, CR not turned into LF, and the keys of
// keys_as_dos_gives_them(); Ctrl-C and Ctrl-Z keep their signals, and
// Ctrl-Z gives the terminal's own modes back until fg.
bool g_cp437 = false;
termios g_saved_modes{};
termios g_cp437_modes{};

void on_cp437_stop(int);

void catch_cp437_stop() {
  struct sigaction action {};
  action.sa_handler = on_cp437_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &action, nullptr);
}

// Everything here is async-signal-safe.
void on_cp437_stop(int) {
  const int saved_errno = errno;
  tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved_modes);
  static constexpr char kPlain[] = "\x1b[0m\x1b[?25h";
  if (write(STDOUT_FILENO, kPlain, sizeof kPlain - 1) < 0) {
    // Nothing to do: the stop goes on either way.
  }
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  // Continued (fg): the magazine's modes again, and a whole redraw, as
  // after a resize.
  catch_cp437_stop();
  tcsetattr(STDIN_FILENO, TCSADRAIN, &g_cp437_modes);
  raise(SIGWINCH);
  errno = saved_errno;
}

bool set_cp437_modes() {
  if (tcgetattr(STDIN_FILENO, &g_saved_modes) != 0) return false;
  termios modes = g_saved_modes;
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  modes.c_cc[VQUIT] = _POSIX_VDISABLE;
  g_cp437_modes = modes;
  return tcsetattr(STDIN_FILENO, TCSADRAIN, &modes) == 0;
}

void restore_cp437_modes() { tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved_modes); }

void write_all(std::string_view bytes) {
  std::fflush(stdout);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR && pending_signal() == 0) {
      continue;
    } else {
      return;  // the terminal is gone, or a signal ends the program
    }
  }
}

// The size of the terminal, rows then columns. A CP437 terminal that tells
// none (a telnet client without window-size reports) is 80x25.
void terminal_size(int& rows, int& cols) {
  if (!g_cp437) {
    getmaxyx(stdscr, rows, cols);
    return;
  }
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    cols = ws.ws_col;
  } else {
    rows = Screen::kRows;
    cols = Screen::kCols;
  }
}

// The terminal description's key strings, read once the terminal is set
// up (these capability names are macros of term.h over the current entry).
struct TerminfoKey {
  const char* const* sequence;
  DosKey key;
};

void add_terminfo_keys(KeyDecoder& decoder) {
  const TerminfoKey keys[]{
      {&key_up, DosKey::extended(scan::kUp)},       {&key_down, DosKey::extended(scan::kDown)},
      {&key_left, DosKey::extended(scan::kLeft)},   {&key_right, DosKey::extended(scan::kRight)},
      {&key_ppage, DosKey::extended(scan::kPgUp)},  {&key_npage, DosKey::extended(scan::kPgDn)},
      {&key_home, DosKey::extended(scan::kHome)},   {&key_end, DosKey::extended(scan::kEnd)},
      {&key_ic, DosKey::extended(scan::kIns)},      {&key_dc, DosKey::extended(scan::kDel)},
      {&key_a1, DosKey::extended(scan::kHome)},     {&key_a3, DosKey::extended(scan::kPgUp)},
      {&key_c1, DosKey::extended(scan::kEnd)},      {&key_c3, DosKey::extended(scan::kPgDn)},
      {&key_f1, DosKey::extended(scan::kF1)},       {&key_f2, DosKey::extended(scan::kF1 + 1)},
      {&key_f3, DosKey::extended(scan::kF1 + 2)},   {&key_f4, DosKey::extended(scan::kF1 + 3)},
      {&key_f5, DosKey::extended(scan::kF1 + 4)},   {&key_f6, DosKey::extended(scan::kF1 + 5)},
      {&key_f7, DosKey::extended(scan::kF1 + 6)},   {&key_f8, DosKey::extended(scan::kF1 + 7)},
      {&key_f9, DosKey::extended(scan::kF1 + 8)},   {&key_f10, DosKey::extended(scan::kF10)},
      {&key_f11, DosKey::extended(scan::kF11)},     {&key_f12, DosKey::extended(scan::kF12)},
      {&key_enter, DosKey::plain(key::kEnter)},
  };
  for (const TerminfoKey& k : keys) {
    const char* sequence = *k.sequence;
    if (sequence != nullptr && sequence != reinterpret_cast<const char*>(-1)) decoder.add(sequence, k.key);
  }
}

// While the magazine has the terminal, Ctrl-S and Ctrl-Q are keys (19 and
// 17) instead of stopping and starting output, and Ctrl-\ is a key (28)
// instead of SIGQUIT; Ctrl-C and Ctrl-Z keep their signals. ncurses keeps
// this as the program's mode and gives the terminal's own modes back
// whenever it lets the terminal go: at exit, before another program runs,
// on Ctrl-Z (and takes this mode again on fg).
void keys_as_dos_gives_them() {
  termios modes{};
  if (tcgetattr(STDIN_FILENO, &modes) != 0) return;
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
  modes.c_cc[VQUIT] = _POSIX_VDISABLE;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0) def_prog_mode();
}

// Makes sure LC_CTYPE is a UTF-8 locale: the glyphs are drawn as Unicode
// even when the user's locale is C.
void use_utf8_locale() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    if (std::setlocale(LC_CTYPE, name) != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
  }
}

class TerminalFrontend : public Frontend {
 public:
  explicit TerminalFrontend(const TerminalLook& look) : painter_(look), decoder_(look.charset) {
    if (cur_term != nullptr) add_terminfo_keys(decoder_);
    // ncurses' own start (alternate screen, a cleared screen) goes out now,
    // so that it never draws over the painter later.
    if (!g_cp437) refresh();
  }
  ~TerminalFrontend() override { release_terminal(nullptr); }

  void present(const Screen& screen) override {
    last_ = screen;
    have_last_ = true;
    if (!g_released) draw();
  }

  int read_key(int timeout_ms) override {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
      if (key_read_ahead()) return pop_key();
      handle_wakes();
      const Clock::time_point now = Clock::now();
      int wait_ms = -1;
      if (timeout_ms >= 0) {
        if (now >= deadline) {
          read_waiting_input();
          return key_read_ahead() ? pop_key() : -1;
        }
        wait_ms = ms_until(deadline, now);
      }
      if (decoder_.holding()) {
        // The rest of a sequence gets the escape delay to arrive. The
        // program may have been busy past it (a menu unfolding): what the
        // terminal sent meanwhile came in time and is read before the held
        // bytes are taken as they stand.
        if (now >= hold_until_) {
          if (!read_waiting_input()) flush_held();
          continue;
        }
        const int hold_ms = ms_until(hold_until_, now);
        wait_ms = wait_ms < 0 ? hold_ms : std::min(wait_ms, hold_ms);
      }
      pollfd fds[2]{{STDIN_FILENO, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
      const int n = poll(fds, 2, wait_ms);
      if (n < 0 && errno != EINTR) hang_up();
      if (n > 0) take_input(fds[0].revents);
    }
  }

  // An art page calls kbhit after every byte it streams. The terminal is
  // asked at most once a millisecond: kbhit lets calls pass at the pace it
  // keeps to the clock (key_pace), then this reads the clock and polls only
  // when a millisecond has gone by since the last poll.
  bool key_waiting() override {
    if (key_read_ahead()) return true;
    const Clock::time_point now = Clock::now();
    if (now - last_key_poll_ < kKeyPollEvery) return false;
    last_key_poll_ = now;
    read_waiting_input();
    if (decoder_.holding() && Clock::now() >= hold_until_) flush_held();
    return key_read_ahead();
  }

  KeyPace key_pace() const override { return {1, true}; }

  // Waits at least ms: what is left is rounded up, never down, so no
  // fraction of a millisecond is lost on any pass.
  void sleep_ms(unsigned ms) override {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      handle_wakes();
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return;
      pollfd fd{wake_fd(), POLLIN, 0};
      poll(&fd, 1, ms_until(deadline, now));
    }
  }

  void bell() override {
    if (g_released) return;
    if (g_cp437) {
      write_all("\a");
    } else {
      beep();
    }
  }

  void suspend() override {
    if (g_released) return;
    std::string reset;
    painter_.reset_pen(reset);
    write_out(reset);
    painter_.forget();
    if (g_cp437) {
      restore_cp437_modes();
      return;
    }
    def_prog_mode();
    endwin();
  }

  void resume() override {
    if (g_released) return;
    handle_wakes();  // a signal during the child's run ends the program here
    if (g_cp437) {
      set_cp437_modes();
      write_out("\x1b[0m");
      painter_.forget();
      take_resize();
      if (have_last_) draw();
      return;
    }
    // The child may have left the terminal in any state (colours, charset,
    // insert or origin mode, a scroll region): a soft reset first, so the
    // redraw lands as drawn and the screen switch saves a plain pen.
    if (init_2string != nullptr) putp(init_2string);
    if (exit_attribute_mode != nullptr) putp(exit_attribute_mode);
    reset_prog_mode();
    take_resize();
    fit_to_terminal();
    clear_through_curses();
    if (have_last_) draw();
  }

 private:
  static int ms_until(Clock::time_point when, Clock::time_point now) {
    // Rounded up: a wait that ends a fraction early would only wake to wait
    // again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
  }

  // Gives the next key byte: an extended key's scan code right after its 0.
  int pop_key() {
    if (scan_next_ >= 0) {
      const int scan_code = scan_next_;
      scan_next_ = -1;
      update_read_ahead();
      return scan_code;
    }
    const DosKey k = keys_.front();
    keys_.pop_front();
    if (k.is_extended()) scan_next_ = k.scan;
    update_read_ahead();
    return k.code;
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
      decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), decoded_);
      hold_until_ = Clock::now() + std::chrono::milliseconds(KeyDecoder::kEscapeDelayMs);
      queue_decoded();
    } else if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      hang_up();
    }
  }

  void flush_held() {
    decoder_.flush(decoded_);
    queue_decoded();
  }

  // The PC's keyboard buffer held kTypeAhead keys; a key that came while
  // it was full was dropped, so a held key stops soon after its release.
  void queue_decoded() {
    for (const DosKey& k : decoded_)
      if (keys_.size() < kTypeAhead) keys_.push_back(k);
    decoded_.clear();
    update_read_ahead();
  }

  // Keys read and not given out show in the flag kbhit reads.
  void update_read_ahead() { set_key_read_ahead(!keys_.empty() || scan_next_ >= 0); }

  // Acts on what the wake pipe announced: a terminating signal ends the
  // program, a resize redraws.
  void handle_wakes() {
    drain_wake();
    if (const int signo = pending_signal(); signo != 0) {
      release_terminal(nullptr);
      std::exit(128 + signo);
    }
    if (take_resize()) handle_resize();
  }

  void hang_up() {
    release_terminal(nullptr);
    std::exit(128 + SIGHUP);
  }

  void fit_to_terminal() {
    if (g_cp437) return;  // asked at each draw
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      resize_term(ws.ws_row, ws.ws_col);
    }
  }

  void handle_resize() {
    fit_to_terminal();
    clear_through_curses();
    if (have_last_) draw();
  }

  // Hands what the painter made to the terminal in one write. Everything
  // ncurses wrote before is flushed first, so the order holds.
  static void write_out(std::string_view bytes) { write_all(bytes); }

  // Lets ncurses clear the terminal (after a resize or another program's
  // run): the pen reset first, so its clear paints the default colours, and
  // the painter draws everything anew afterwards.
  void clear_through_curses() {
    if (g_cp437) {  // the painter clears with its own sequence
      painter_.forget();
      return;
    }
    std::string reset;
    painter_.reset_pen(reset);
    write_out(reset);
    clearok(curscr, TRUE);
    refresh();
    painter_.forget();
  }

  void draw() {
    int rows = 0;
    int cols = 0;
    terminal_size(rows, cols);
    out_.clear();
    if (rows < Screen::kRows || cols < Screen::kCols) {
      painter_.paint_notice(rows, cols, out_);
    } else {
      painter_.paint(last_, rows, cols, out_);
    }
    write_out(out_);
  }

  ScreenPainter painter_;
  std::string out_;
  Screen last_;
  bool have_last_ = false;
  KeyDecoder decoder_;
  std::vector<DosKey> decoded_;       // the decoder's output, reused
  std::deque<DosKey> keys_;           // decoded, not yet given out
  int scan_next_ = -1;                // the scan code still to give, if any
  Clock::time_point hold_until_{};    // when held bytes stop waiting for more
  // The key test's pace (key_waiting).
  static constexpr Clock::duration kKeyPollEvery = std::chrono::milliseconds(1);
  Clock::time_point last_key_poll_{};
};

}  // namespace

void redirect_stderr_to_log() {
  if (g_original_stderr < 0) g_original_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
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

int original_stderr() { return g_original_stderr >= 0 ? g_original_stderr : STDERR_FILENO; }

namespace {

// A code page 437 terminal: its modes, the keys of its terminfo entry where
// this machine has one (ANSI's otherwise), and the ANSI-BBS look.
std::unique_ptr<Frontend> make_cp437_frontend(std::string& error) {
  if (!set_cp437_modes()) {
    error = std::string("kelmarith: cannot set up the terminal: ") + std::strerror(errno);
    return nullptr;
  }
  g_released = false;
  g_held = true;
  g_cp437 = true;
  if (!install_signal_handlers()) {
    restore_cp437_modes();
    g_held = false;
    error = std::string("kelmarith: cannot set up signal handling: ") + std::strerror(errno);
    return nullptr;
  }
  catch_cp437_stop();
  redirect_stderr_to_log();
  const char* term = std::getenv("TERM");
  std::string keys_from;
  for (const char* name : {term, "ansi"}) {
    int status = 0;
    if (name != nullptr && plausible_term_name(name) && setupterm(name, STDOUT_FILENO, &status) == OK) {
      keys_from = name;
      break;
    }
  }
  std::fprintf(stderr, "kelmarith: terminal %s as code page 437 with ANSI-BBS sequences; keys of %s\n",
               term != nullptr && plausible_term_name(term) ? term : "(unnamed)",
               keys_from.empty() ? "the common terminals" : keys_from.c_str());
  return std::make_unique<TerminalFrontend>(ansi_bbs_look());
}

// Clears the screen in the default colours and leaves the final screen's
// text on it (CP437 bytes, as the terminal shows them), the cursor where
// the model has it and visible, the modes as they were.
void release_cp437_terminal(const Screen* final_screen) {
  std::string out = "\x1b[0m\x1b[2J\x1b[1;1H";
  if (final_screen != nullptr) {
    int last = Screen::kRows;
    while (last > 0 && final_screen->row_text(last).empty()) --last;
    for (int row = 1; row <= last; ++row) {
      std::string bytes = final_screen->row_bytes(row);
      while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0' || bytes.back() == '\xff')) bytes.pop_back();
      for (char& c : bytes) c = static_cast<char>(cp437_safe_byte(static_cast<std::uint8_t>(c)));
      out += bytes;
      if (row < last) out += "\r\n";
    }
    out += "\x1b[" + std::to_string(std::clamp(final_screen->cursor_row, 1, Screen::kRows)) + ";" +
           std::to_string(std::clamp(final_screen->cursor_col, 1, Screen::kCols)) + "H";
  }
  out += "\x1b[?25h";
  write_all(out);
  restore_cp437_modes();
}

}  // namespace

std::unique_ptr<Frontend> make_terminal_frontend(std::string& error) {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    error = "kelmarith: standard input and output must be a terminal";
    return nullptr;
  }
  if (g_held && !g_released) {
    error = "kelmarith: the terminal is already in use";
    return nullptr;
  }
  // Whatever way the program ends, the terminal is given back.
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit([] { release_terminal(nullptr); });
  }
  if (terminal_charset(std::getenv("TERM"), std::getenv("KEL_CHARSET")) == Charset::kCp437) {
    return make_cp437_frontend(error);
  }
  const TerminalChoice choice = choose_terminal(std::getenv("TERM"), STDOUT_FILENO);
  if (!choice.error.empty()) {
    error = choice.error;
    return nullptr;
  }
  use_utf8_locale();
  keep_start_modes();  // newterm already changes them
  g_screen = newterm(choice.entry.c_str(), stdout, stdin);
  if (g_screen == nullptr) {
    error = "kelmarith: cannot use this terminal (TERM=" + choice.entry + ")";
    return nullptr;
  }
  g_released = false;
  g_held = true;
  g_cp437 = false;
  if (!install_signal_handlers()) {
    g_held = false;
    endwin();
    delscreen(g_screen);
    g_screen = nullptr;
    error = std::string("kelmarith: cannot set up signal handling: ") + std::strerror(errno);
    return nullptr;
  }
  {
    // CAN first: it cancels a sequence that a dropped write cut in two.
    std::string release = "\x18";
    for (const char* cap : {exit_attribute_mode, cursor_normal, exit_ca_mode})
      if (cap != nullptr) release += cap;
    set_release_bytes(release);
  }
  redirect_stderr_to_log();
  if (!choice.note.empty()) std::fprintf(stderr, "%s\n", choice.note.c_str());
  const ColourMode colours = colour_mode_of_terminal(std::getenv("COLORTERM"));
  std::fprintf(stderr, "kelmarith: terminal %s, %s\n", choice.entry.c_str(), colour_mode_name(colours));
  // Keys are read from standard input and decoded here (key_decoder.h), not
  // by ncurses: the keypad stays in the mode the terminal had.
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keys_as_dos_gives_them();
  leaveok(stdscr, FALSE);
  return std::make_unique<TerminalFrontend>(terminfo_look(colours, Charset::kUtf8));
}

void release_terminal(const Screen* final_screen) {
  if (!g_held || g_released) return;
  g_released = true;
  // A child still running would keep the terminal: end it first.
  if (const pid_t child = child_pid.load(); child > 0) kill(child, SIGTERM);
  if (g_cp437) {
    release_cp437_terminal(final_screen);
    return;
  }
  // The painter's pen is not ncurses' business: hand back the default one.
  if (isendwin() == FALSE) {
    if (exit_attribute_mode != nullptr) putp(exit_attribute_mode);
    if (orig_pair != nullptr) putp(orig_pair);
    endwin();
  }
  if (final_screen != nullptr) {
    // The normal screen, cleared, with the model's text and cursor: the
    // farewell line stays when the program has ended.
    if (clear_screen != nullptr) putp(clear_screen);
    int last = Screen::kRows;
    while (last > 0 && final_screen->row_text(last).empty()) --last;
    std::string text;
    for (int row = 1; row <= last; ++row) {
      text += final_screen->row_text(row);
      if (row < last) text += "\n";
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    if (cursor_address != nullptr) {
      putp(tiparm(cursor_address, final_screen->cursor_row - 1, final_screen->cursor_col - 1));
    } else if (final_screen->cursor_row > last) {
      for (int row = last; row < final_screen->cursor_row; ++row) std::fputs("\n", stdout);
    }
    if (cursor_normal != nullptr) putp(cursor_normal);
  } else if (cursor_normal != nullptr) {
    putp(cursor_normal);
  }
  std::fflush(stdout);
}

}  // namespace console
