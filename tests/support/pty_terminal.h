// The terminal-test harness: runs a real program in a pseudo-terminal and
// reads what a user would see through libvterm, the terminal we put in
// front of it. Every suite that drives a program in a terminal uses it.
//
// A PtyTerminal owns one child process and the emulated screen its output
// lands on; any number of them can run at once (pump_all reads them
// together). Every byte the program wrote is kept as well as the screen. Keys are typed as the terminal named
// by TERM would send them (from that terminal's terminfo entry). Screen cells read back as the Unicode
// character, the CP437 byte it stands for and the DOS colour numbers 0-15 the magazine drew them in, so tests
// can say what the program means rather than how a terminal spelled it. Every wait has a deadline; nothing
// here sleeps for a fixed time.
//
// Positions are (column, row), both 1-based, as everywhere in the magazine.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness {

using Millis = std::chrono::milliseconds;

// How to start the program.
struct Launch {
  std::vector<std::string> argv;  // argv[0] is the path run (no PATH search)
  std::string cwd;                // empty: the current directory
  std::string term = "xterm-256color";
  std::string lang = "C.UTF-8";  // LANG; empty leaves it unset
  std::string lc_all;            // LC_ALL; empty leaves it unset
  // Further variables, NAME=value. The child gets a small clean environment
  // (PATH, HOME, TERM, LANG, LC_ALL, these), never the test's own.
  std::vector<std::string> env;
  // The child's environment is exactly `env`: nothing above is added.
  bool env_only = false;
  int cols = 80;
  int rows = 25;
  // The cell size in pixels the pty reports (TIOCGWINSZ), as a graphical
  // terminal does; 0 reports none, as a text terminal does.
  int cell_width_px = 0;
  int cell_height_px = 0;
  // The terminal's answer to the primary device attributes request (CSI c)
  // in place of libvterm's own, e.g. "\x1b[?62;4c" for a sixel terminal.
  std::string device_attributes;
  // The terminal has xterm's settable palette: it answers OSC 4 questions
  // and keeps what OSC 4 sets and OSC 104 resets (see palette_slot).
  bool palette = false;
};

// One screen cell as the user sees it.
struct Cell {
  char32_t ch = U' ';  // the character shown; blank cells read as U' '
  int cp437 = 0x20;    // the CP437 byte it stands for, -1 when none
  int fg = 7;          // DOS colour 0-15, -1 when not one of the sixteen
  int bg = 0;          // DOS colour 0-15 (0-7 normally), -1 likewise
  bool blink = false;
  bool bold = false;
  bool default_fg = false;  // drawn in the terminal's default colours
  bool default_bg = false;
  int fg_index = -1;  // the palette entry (0-255) when an indexed colour, else -1
  int bg_index = -1;
  std::uint32_t fg_rgb = 0;  // 0xRRGGBB as libvterm shows it (defaults resolved)
  std::uint32_t bg_rgb = 0;
};

// Maps a terminal colour back to the DOS colour number it draws. Indices
// 0-15 are the ANSI palette (ANSI 1 red is DOS 4); 16-255 count only where
// they are the entry nearest one of the sixteen VGA colours, else -1. A
// bold foreground in 0-7 stands for the bright colour.
int dos_color_from_index(int index, bool bold_foreground);
// The xterm-256 entry nearest DOS colour `dos` (0-15) by its VGA value.
int nearest_xterm_index(int dos);
// The exact VGA value of an RGB colour as a DOS colour, else -1.
int dos_color_from_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// What a terminal named `term` sends for a named key: Up Down Left Right
// PgUp PgDn Home End Ins Del Enter Esc Space Tab Backspace F1..F12. Empty
// when the name is unknown.
std::string key_bytes(std::string_view term, std::string_view name);

class PtyTerminal {
 public:
  // Starts the program; throws std::runtime_error when the pty cannot be
  // made. A program that cannot be executed exits with status 127.
  explicit PtyTerminal(const Launch& launch);
  // Kills the child if it still runs and reaps it.
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  pid_t pid() const { return pid_; }
  // The pty's master side, for callers that poll many terminals at once.
  int master_fd() const { return master_; }
  int cols() const { return cols_; }
  int rows() const { return rows_; }

  // What the screen showed before the program started (fed to the screen
  // only, not kept as program output). Call before the first pump.
  void preload(std::string_view bytes);

  // --- input -------------------------------------------------------------
  // Literal bytes, as typed (any bytes: the pty passes them raw).
  void type(std::string_view text);
  // A named key (see key_bytes); throws std::invalid_argument when unknown.
  void press(std::string_view key);
  // To the program alone, as kill(1) would.
  void send_signal(int sig);
  // To the terminal's foreground group, as the terminal's Ctrl-C would:
  // the program and every child it runs in its group.
  void signal_group(int sig);
  // Resizes the terminal; the kernel tells the program with SIGWINCH.
  void resize(int cols, int rows);
  // The terminal goes away (as when an ssh link drops): the kernel hangs
  // the program's side up. Nothing more is read; wait_for_exit still works.
  void hang_up();

  // --- pumping output ----------------------------------------------------
  // Reads what the program wrote within `timeout` (0: only what is there)
  // into the screen. Gives false once the program's side is closed.
  bool pump(Millis timeout);
  // Pumps until `done()` holds or the deadline passes; gives whether it held.
  bool wait_until(const std::function<bool()>& done, Millis timeout);
  // Waits until `text` (UTF-8) stands at (col, row).
  bool wait_for_text(int col, int row, std::string_view text, Millis timeout);
  // Waits until `text` stands anywhere on the screen.
  bool wait_for_screen_text(std::string_view text, Millis timeout);
  // Pumps until no output came for `quiet`, or `timeout` passes; gives
  // whether it went quiet.
  bool settle(Millis quiet, Millis timeout);
  // Pumps until the program has exited and its output is read.
  bool wait_for_exit(Millis timeout);
  // Waits for the program's end without reading what it writes, as a
  // terminal that stopped reading would; gives whether it ended in time.
  bool wait_for_exit_unread(Millis timeout);
  // Reads whatever any of `terminals` wrote, waiting up to `timeout` for
  // the first output; gives whether any of them is still open.
  static bool pump_all(const std::vector<PtyTerminal*>& terminals, Millis timeout);

  // --- reading -----------------------------------------------------------
  Cell cell(int col, int row) const;
  // Row `row` as UTF-8, trailing blanks dropped.
  std::string row_text(int row) const;
  // `len` cells from (col, row) as UTF-8, blanks kept.
  std::string text_at(int col, int row, int len) const;
  // True when `text` stands anywhere on the screen.
  bool screen_contains(std::string_view text) const;
  // Every row as by row_text, each ended by a newline.
  std::string screen_text() const;
  int cursor_col() const;
  int cursor_row() const;
  bool cursor_visible() const { return cursor_visible_; }
  bool alt_screen() const { return alt_screen_; }
  int bells() const { return bells_; }
  // Palette slot n (0-15) as 0xRRGGBB, xterm's defaults until the program
  // sets it (Launch::palette), and how many OSC 4 or 104 changed it.
  std::uint32_t palette_slot(int n) const { return palette_[static_cast<std::size_t>(n & 15)]; }
  int palette_changes() const { return palette_changes_; }
  // The terminal's current pen: true when colours and attributes are the
  // defaults (what a shell prompt written next would get).
  bool pen_is_default() const;
  // The line discipline's modes as the program left them (echo, canonical
  // input ...), read from the terminal side.
  termios tty_modes() const;

  // Every byte the program wrote (raw, as it reached the terminal), and how many.
  const std::string& transcript() const { return transcript_; }
  std::size_t bytes_read() const { return transcript_.size(); }

  // --- the child ---------------------------------------------------------
  bool exited() const { return reaped_; }
  // Raw wait status once exited (use WIFEXITED and friends).
  int wait_status() const { return wait_status_; }
  // Exit code, or 128+signal when a signal ended it, or -1 while running.
  int exit_code() const;

  // The screen as text with a frame, the cursor and the terminal modes,
  // for failure messages.
  std::string dump() const;
  // Foreground colours of the screen as hex digits (0-f, '?' when not a DOS
  // colour), one line per row, for failure messages about colours.
  std::string dump_colors() const;

 private:
  struct Vt;
  void feed(const char* data, std::size_t size);
  void reap(bool block);
  void read_available();
  void answer_terminal();

  std::unique_ptr<Vt> vt_;
  std::string term_;
  int master_ = -1;
  pid_t pid_ = -1;
  int cols_ = 80;
  int rows_ = 25;
  int cell_width_px_ = 0;
  int cell_height_px_ = 0;
  std::string device_attributes_;
  bool eof_ = false;
  bool reaped_ = false;
  int wait_status_ = 0;
  bool cursor_visible_ = true;
  bool alt_screen_ = false;
  int bells_ = 0;
  bool has_palette_ = false;
  std::array<std::uint32_t, 16> palette_{};
  int palette_changes_ = 0;
  std::string transcript_;
  std::string answers_;  // terminal replies waiting to go to the program

  friend struct VtCallbacks;
};

// Runs a program without a pseudo-terminal where asked, to check how it
// treats missing terminals. Each of stdin and stdout is either a fresh pty
// (when *_tty) or not one (stdin /dev/null, stdout a pipe); stderr is a
// pipe.
struct CapturedRun {
  int wait_status = 0;
  int exit_code = -1;  // as PtyTerminal::exit_code
  std::string tty;     // what reached the pty, from any writer
  std::string out;     // what reached the stdout pipe (empty when a pty)
  std::string err;     // what reached stderr
  bool timed_out = false;
};
CapturedRun run_captured(const Launch& launch, bool stdin_tty, bool stdout_tty, Millis timeout);

}  // namespace harness
