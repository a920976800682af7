// The terminal frontend on ncursesw. It owns the real terminal: it draws the
// screen model at sync points (CP437 as Unicode, PC colours mapped to what
// the terminal has), turns keys into DOS key bytes, and waits without
// polling: every wait is a poll() on standard input and the wake pipe of
// signals.cpp, so resizes and terminating signals end it at once. Nothing
// else in the program writes to the terminal.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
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
#include <utility>
#include <vector>

#include "console/frontend.h"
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

SCREEN* g_screen = nullptr;  // the ncurses screen while we hold the terminal
bool g_released = false;
int g_original_stderr = -1;

// Extended keys: curses key code to DOS scan code (sent after a 0).
struct ExtendedKey {
  int curses_key;
  int scan_code;
};
constexpr ExtendedKey kExtendedKeys[]{
    {KEY_UP, 72},    {KEY_DOWN, 80},  {KEY_LEFT, 75},    {KEY_RIGHT, 77},   {KEY_PPAGE, 73},
    {KEY_NPAGE, 81}, {KEY_HOME, 71},  {KEY_END, 79},     {KEY_IC, 82},      {KEY_DC, 83},
    {KEY_A1, 71},    {KEY_A3, 73},    {KEY_C1, 79},      {KEY_C3, 81},      {KEY_F(1), 59},
    {KEY_F(2), 60},  {KEY_F(3), 61},  {KEY_F(4), 62},    {KEY_F(5), 63},    {KEY_F(6), 64},
    {KEY_F(7), 65},  {KEY_F(8), 66},  {KEY_F(9), 67},    {KEY_F(10), 68},   {KEY_F(11), 133},
    {KEY_F(12), 134},
};

// What the common terminals send for the cursor keys, whatever TERM says:
// a TERM that names another terminal (xterm inside tmux, say) still gets
// its arrows, Home and End decoded. Sequences the entry already names are
// left to it.
struct AlternateKey {
  const char* sequence;
  int curses_key;
};
constexpr AlternateKey kAlternateKeys[]{
    {"\x1b[A", KEY_UP},    {"\x1b[B", KEY_DOWN},  {"\x1b[C", KEY_RIGHT}, {"\x1b[D", KEY_LEFT},
    {"\x1bOA", KEY_UP},    {"\x1bOB", KEY_DOWN},  {"\x1bOC", KEY_RIGHT}, {"\x1bOD", KEY_LEFT},
    {"\x1b[H", KEY_HOME},  {"\x1b[F", KEY_END},   {"\x1bOH", KEY_HOME},  {"\x1bOF", KEY_END},
    {"\x1b[1~", KEY_HOME}, {"\x1b[4~", KEY_END},  {"\x1b[7~", KEY_HOME}, {"\x1b[8~", KEY_END},
    {"\x1b[5~", KEY_PPAGE}, {"\x1b[6~", KEY_NPAGE}, {"\x1b[2~", KEY_IC}, {"\x1b[3~", KEY_DC},
};

void define_alternate_keys() {
  for (const AlternateKey& key : kAlternateKeys)
    if (key_defined(key.sequence) == 0) define_key(key.sequence, key.curses_key);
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
  explicit TerminalFrontend(TerminalLook look) : painter_(std::move(look)) {
    // ncurses' own start (alternate screen, keypad mode, a cleared screen)
    // goes out now, so that it never draws over the painter later.
    refresh();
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
      if (!pending_.empty()) return pop_key();
      handle_wakes();
      int wait_ms = -1;
      if (timeout_ms >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
          drain_input();
          return pending_.empty() ? -1 : pop_key();
        }
        wait_ms = static_cast<int>(left);
      }
      pollfd fds[2]{{STDIN_FILENO, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
      const int n = poll(fds, 2, wait_ms);
      if (n < 0 && errno != EINTR) hang_up();
      if (n <= 0) continue;
      if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) hang_up();
      if ((fds[0].revents & POLLIN) != 0) {
        // Readable again and again with nothing to read: end of input, the
        // terminal is gone. (A partial key sequence is not readable twice;
        // a key that means nothing here still counts as read; bytes that
        // make no character, such as stray non-UTF-8 bytes, are consumed
        // and leave nothing readable, so they do not count either.)
        const bool nothing_read = drain_input() == 0;
        pollfd again{STDIN_FILENO, POLLIN, 0};
        empty_reads_ = nothing_read && poll(&again, 1, 0) > 0 ? empty_reads_ + 1 : 0;
        if (empty_reads_ >= 3) hang_up();
      }
    }
  }

  // kbhit asks only every kTerminalKeyCheckInterval-th call (an art page
  // calls it after every byte it streams), so each ask may look at the
  // terminal: a page of thousands of bytes costs a few hundred polls.
  bool key_waiting() override {
    if (!pending_.empty()) return true;
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0) drain_input();
    return !pending_.empty();
  }

  bool key_read_ahead() const override { return !pending_.empty(); }

  unsigned key_check_interval() const override { return kTerminalKeyCheckInterval; }

  void sleep_ms(unsigned ms) override {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      handle_wakes();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return;
      pollfd fd{wake_fd(), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left));
    }
  }

  void bell() override {
    if (!g_released) beep();
  }

  void suspend() override {
    if (g_released) return;
    std::string reset;
    painter_.reset_pen(reset);
    write_out(reset);
    painter_.forget();
    def_prog_mode();
    endwin();
  }

  void resume() override {
    if (g_released) return;
    handle_wakes();  // a signal during the child's run ends the program here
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
  int pop_key() {
    const int key = pending_.front();
    pending_.pop_front();
    return key;
  }

  // Reads every key ncurses can give now and queues its DOS bytes; gives
  // how many keys ncurses gave.
  int drain_input() {
    struct Read {
      int kind;
      wint_t ch;
    };
    std::vector<Read> reads;
    for (;;) {
      wint_t ch = 0;
      const int kind = wget_wch(stdscr, &ch);
      if (kind == ERR) break;
      reads.push_back({kind, ch});
    }
    for (std::size_t i = 0; i < reads.size(); ++i) {
      if (reads[i].kind == KEY_CODE_YES) {
        queue_function_key(static_cast<int>(reads[i].ch));
      } else if (reads[i].ch == 0x1B && i + 1 < reads.size() && reads[i + 1].kind != KEY_CODE_YES &&
                 (reads[i + 1].ch == L'[' || reads[i + 1].ch == L'O')) {
        i = skip_unknown_sequence(reads, i);
      } else {
        queue_character(reads[i].ch);
      }
    }
    return static_cast<int>(reads.size());
  }

  // A key sequence the terminal description does not name (ncurses hands it
  // over byte by byte): ESC [ parameters final, or ESC O final. It is one
  // key the magazine does not know, so it is dropped whole instead of
  // reading as Esc, which would leave the screen the reader is on. Gives the
  // index of the sequence's last read.
  template <typename Reads>
  static std::size_t skip_unknown_sequence(const Reads& reads, std::size_t esc) {
    std::size_t i = esc + 1;
    if (reads[i].ch == L'O') return std::min(i + 1, reads.size() - 1);
    while (++i < reads.size()) {
      const wint_t c = reads[i].ch;
      if (reads[i].kind == KEY_CODE_YES || c < 0x20 || c > 0x7E) return i - 1;
      if (c >= 0x40) return i;  // the final byte
    }
    return reads.size() - 1;
  }

  void queue_function_key(int key) {
    if (key == KEY_ENTER) {
      pending_.push_back(13);
      return;
    }
    if (key == KEY_BACKSPACE) {
      pending_.push_back(8);
      return;
    }
    if (key == KEY_RESIZE) {
      handle_resize();
      return;
    }
    for (const ExtendedKey& e : kExtendedKeys) {
      if (e.curses_key == key) {
        pending_.push_back(0);
        pending_.push_back(e.scan_code);
        return;
      }
    }
    // Other keys (mouse, keypad centre, ...) mean nothing to the magazine.
  }

  void queue_character(wint_t ch) {
    if (ch == 0) {
      // Ctrl-@ (Ctrl-Space) is 0 and scan code 3, as DOS gives it, so a
      // lone 0 never makes the next key read as a scan code.
      pending_.push_back(0);
      pending_.push_back(3);
    } else if (ch == L'\n' || ch == L'\r') {
      pending_.push_back(13);
    } else if (ch == 0x7F || ch == 0x08) {
      pending_.push_back(8);  // terminals send DEL or BS for Backspace
    } else if (ch < 0x80) {
      pending_.push_back(static_cast<int>(ch));
    } else {
      const int byte = unicode_to_cp437(static_cast<char32_t>(ch));
      if (byte >= 0) pending_.push_back(byte);
    }
  }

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
  void write_out(const std::string& bytes) {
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

  // Lets ncurses clear the terminal (after a resize or another program's
  // run): the pen reset first, so its clear paints the default colours, and
  // the painter draws everything anew afterwards.
  void clear_through_curses() {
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
    getmaxyx(stdscr, rows, cols);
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
  int empty_reads_ = 0;
  std::deque<int> pending_;
};

}  // namespace

void redirect_stderr_to_log() {
  if (g_original_stderr < 0) g_original_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  int fd = -1;
  if (const char* log = std::getenv("KEL_LOG"); log != nullptr && *log != '\0') {
    fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  if (fd < 0) fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  dup2(fd, STDERR_FILENO);
  close(fd);
}

int original_stderr() { return g_original_stderr >= 0 ? g_original_stderr : STDERR_FILENO; }

std::unique_ptr<Frontend> make_terminal_frontend(std::string& error) {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    error = "kelmarith: standard input and output must be a terminal";
    return nullptr;
  }
  if (g_screen != nullptr) {
    error = "kelmarith: the terminal is already in use";
    return nullptr;
  }
  const TerminalChoice choice = choose_terminal(std::getenv("TERM"), STDOUT_FILENO);
  if (!choice.error.empty()) {
    error = choice.error;
    return nullptr;
  }
  use_utf8_locale();
  g_screen = newterm(choice.entry.c_str(), stdout, stdin);
  if (g_screen == nullptr) {
    error = "kelmarith: cannot use this terminal (TERM=" + choice.entry + ")";
    return nullptr;
  }
  g_released = false;
  if (!install_signal_handlers()) {
    endwin();
    delscreen(g_screen);
    g_screen = nullptr;
    error = std::string("kelmarith: cannot set up signal handling: ") + std::strerror(errno);
    return nullptr;
  }
  redirect_stderr_to_log();
  if (!choice.note.empty()) std::fprintf(stderr, "%s\n", choice.note.c_str());
  const ColourMode colours = colour_mode_of_terminal(std::getenv("COLORTERM"));
  std::fprintf(stderr, "kelmarith: terminal %s, %s\n", choice.entry.c_str(), colour_mode_name(colours));
  set_escdelay(25);  // Esc alone must not feel slow; sequences arrive together
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  define_alternate_keys();
  nodelay(stdscr, TRUE);  // reads come after poll() said there is input
  intrflush(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  // Whatever way the program ends, the terminal is given back.
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit([] { release_terminal(nullptr); });
  }
  return std::make_unique<TerminalFrontend>(terminfo_look(colours, Charset::kUtf8));
}

void release_terminal(const Screen* final_screen) {
  if (g_screen == nullptr || g_released) return;
  g_released = true;
  // A child still running would keep the terminal: end it first.
  if (const pid_t child = child_pid.load(); child > 0) kill(child, SIGTERM);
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
