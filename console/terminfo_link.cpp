// The link to a terminal its terminfo entry describes. The entry is only
// read (setupterm): the painter draws everything, so no curses screen is
// kept, and the memory does not grow with the window. The line modes are
// set here with termios: no echo, keys as they come, CR and LF as they are
// both ways, Ctrl-S, Ctrl-Q and Ctrl-\ as keys (19, 17 and 28) instead of
// flow control and SIGQUIT; Ctrl-C and Ctrl-Z keep their signals. Keys are
// read from standard input and decoded by the key queue, so the keypad
// stays in the mode the terminal had.
//
// Every string of the entry goes out without its padding marks ($<5>):
// they stood for delays that old terminals needed at low speeds, and as
// text they would reach the screen.
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "console/signals.h"
#include "console/terminal.h"
#include "console/terminal_choice.h"
#include "console/terminal_link.h"

// Last: term.h defines every terminfo capability name as a macro.
#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#undef bell
#undef lines
#undef columns

namespace console {
namespace {

// An entry's string by its short name, padding stripped; empty when absent.
std::string string_cap(const char* name) { return terminfo_string(tigetstr(name)); }

std::string with_parameters(const std::string& format, int a, int b) {
  if (format.empty()) return {};
  const char* s = tiparm(format.c_str(), a, b);
  return s != nullptr ? s : "";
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

class TerminfoLink : public TerminalLink {
 public:
  bool open(std::string& error) {
    const TerminalChoice choice = choose_terminal(std::getenv("TERM"), STDOUT_FILENO);
    if (!choice.error.empty()) {
      error = choice.error;
      return false;
    }
    use_utf8_locale();
    keep_start_modes();
    int status = 0;
    if (setupterm(choice.entry.c_str(), STDOUT_FILENO, &status) != OK) {
      error = "kelmarith: cannot use this terminal (TERM=" + choice.entry + ")";
      return false;
    }
    if (!save_shell_modes()) {
      error = std::string("kelmarith: cannot set up the terminal: ") + std::strerror(errno);
      return false;
    }
    if (!install_signal_handlers()) {
      error = std::string("kelmarith: cannot set up signal handling: ") + std::strerror(errno);
      return false;
    }
    const ColourMode colours = colour_mode_of_terminal(std::getenv("COLORTERM"));
    set_look(terminfo_look(colours, Charset::kUtf8));
    sgr0_ = look().reset;
    cursor_normal_ = look().cursor_show;
    enter_ca_ = string_cap("smcup");
    exit_ca_ = string_cap("rmcup");
    orig_pair_ = string_cap("op");
    keypad_local_ = string_cap("rmkx");
    init_2_ = string_cap("is2");
    scroll_region_ = string_cap("csr");
    exit_insert_ = string_cap("rmir");
    if (tigetflag("am") > 0) enter_am_ = string_cap("smam");
    bell_ = string_cap("bel");
    if (bell_.empty()) bell_ = string_cap("flash");
    if (tigetnum("lines") > 0) entry_rows_ = tigetnum("lines");
    if (tigetnum("cols") > 0) entry_cols_ = tigetnum("cols");
    const std::string initc = string_cap("initc");
    keep_terminfo_keys();
    // Everything needed is copied out: the entry goes.
    del_curterm(cur_term);
    redirect_stderr_to_log();
    if (!choice.note.empty()) std::fprintf(stderr, "%s\n", choice.note.c_str());
    std::fprintf(stderr, "kelmarith: terminal %s, %s\n", choice.entry.c_str(), colour_mode_name(colours));
    take_program_modes(program_modes());
    // Where the screen is drawn in the terminal's sixteen slots, they get
    // the VGA colours while the magazine has the terminal.
    const bool sixteen_slots = colours == ColourMode::kSixteen || colours == ColourMode::kEight;
    const bool in_screen = in_gnu_screen(choice.entry);
    take_palette(palette_way(sixteen_slots, choice.entry, in_screen, initc), in_screen);
    // CAN first: it cancels a sequence that a dropped write cut in two.
    set_release_bytes("\x18" + sgr0_ + cursor_normal_ + exit_ca_ + palette().reset);
    int cols = 0;
    size(rows_, cols);
    update_stop_bytes();
    // The program's screen, cleared, before anything is drawn on it.
    write(start_bytes() + look().clear);
    return true;
  }

  // What the terminal says; its entry's size when it says nothing.
  void size(int& rows, int& cols) override {
    told_size(rows, cols, entry_rows_, entry_cols_);
    if (rows != rows_) {
      rows_ = rows;
      update_stop_bytes();
    }
  }

  void bell() override { write(bell_); }

  void suspend() override {
    write(leave_bytes());
    give_shell_modes();
    suspended_ = true;
  }

  // The other program may have left the terminal in any state (colours,
  // charset, insert or origin mode, a scroll region): a soft reset first,
  // so the redraw lands as drawn and the screen switch saves a plain pen.
  void resume() override {
    write(init_2_ + sgr0_);
    take_program_modes(program_modes());
    suspended_ = false;
    write(start_bytes());
  }

  void release(const Screen* final_screen) override {
    // The painter's pen is not kept: hand back the default one.
    if (!suspended_) write(sgr0_ + orig_pair_ + leave_bytes());
    give_shell_modes();
    let_stop();
    std::string out;
    if (final_screen != nullptr) {
      // The normal screen, cleared, with the model's text and cursor: the
      // farewell line stays when the program has ended.
      out += look().clear;
      int last = Screen::kRows;
      while (last > 0 && final_screen->row_text(last).empty()) --last;
      for (int row = 1; row <= last; ++row) {
        out += final_screen->row_text(row);
        if (row < last) out += "\r\n";
      }
      if (!look().move.empty()) {
        out += with_parameters(look().move, final_screen->cursor_row - 1, final_screen->cursor_col - 1);
      } else {
        for (int row = last; row < final_screen->cursor_row; ++row) out += "\r\n";
      }
    }
    out += cursor_normal_;
    write(out);
  }

 private:
  // Also LF goes out as LF, and Ctrl-C or Ctrl-Z flush nothing.
  termios program_modes() const {
    termios modes = key_modes();
    modes.c_lflag |= NOFLSH;
    modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    return modes;
  }

  // Takes the program's screen: the screen switch, no scroll region, a
  // plain pen, no insert mode, automatic margins on, the VGA palette.
  std::string start_bytes() const {
    return enter_ca_ + with_parameters(scroll_region_, 0, rows_ - 1) + sgr0_ + exit_insert_ + enter_am_ +
           palette().set;
  }

  // Leaves it: the cursor to the last row (where a terminal without a
  // screen switch continues), the normal screen, the keypad and the palette
  // as a shell has them.
  std::string leave_bytes() const {
    return with_parameters(look().move, rows_ - 1, 0) + exit_ca_ + "\r" + keypad_local_ + palette().reset;
  }

  // Ctrl-Z: a plain pen and the cursor for the shell, then as when another
  // program runs; fg takes the program's screen again.
  void update_stop_bytes() { catch_stop(sgr0_ + cursor_normal_ + leave_bytes(), start_bytes(), false); }

  std::string sgr0_, cursor_normal_, enter_ca_, exit_ca_, orig_pair_, keypad_local_, init_2_, scroll_region_,
      exit_insert_, enter_am_, bell_;
  int entry_rows_ = 24;  // the entry's own size, for a terminal that tells none
  int entry_cols_ = 80;
  int rows_ = 24;  // as last told: the scroll region, and the row leaving puts the cursor on
  bool suspended_ = false;
};

// The terminal description's key strings (these capability names are
// macros of term.h over the entry set up now).
struct TerminfoKey {
  const char* const* sequence;
  DosKey key;
};

}  // namespace

void TerminalLink::keep_terminfo_keys() {
  if (cur_term == nullptr) return;
  const TerminfoKey table[]{
      {&key_up, DosKey::extended(scan::kUp)},      {&key_down, DosKey::extended(scan::kDown)},
      {&key_left, DosKey::extended(scan::kLeft)},  {&key_right, DosKey::extended(scan::kRight)},
      {&key_ppage, DosKey::extended(scan::kPgUp)}, {&key_npage, DosKey::extended(scan::kPgDn)},
      {&key_home, DosKey::extended(scan::kHome)},  {&key_end, DosKey::extended(scan::kEnd)},
      {&key_ic, DosKey::extended(scan::kIns)},     {&key_dc, DosKey::extended(scan::kDel)},
      {&key_a1, DosKey::extended(scan::kHome)},    {&key_a3, DosKey::extended(scan::kPgUp)},
      {&key_c1, DosKey::extended(scan::kEnd)},     {&key_c3, DosKey::extended(scan::kPgDn)},
      {&key_f1, DosKey::extended(scan::kF1)},      {&key_f2, DosKey::extended(scan::kF1 + 1)},
      {&key_f3, DosKey::extended(scan::kF1 + 2)},  {&key_f4, DosKey::extended(scan::kF1 + 3)},
      {&key_f5, DosKey::extended(scan::kF1 + 4)},  {&key_f6, DosKey::extended(scan::kF1 + 5)},
      {&key_f7, DosKey::extended(scan::kF1 + 6)},  {&key_f8, DosKey::extended(scan::kF1 + 7)},
      {&key_f9, DosKey::extended(scan::kF1 + 8)},  {&key_f10, DosKey::extended(scan::kF10)},
      {&key_f11, DosKey::extended(scan::kF11)},    {&key_f12, DosKey::extended(scan::kF12)},
      {&key_enter, DosKey::plain(key::kEnter)},
  };
  for (const TerminfoKey& k : table) {
    const char* sequence = *k.sequence;
    if (sequence != nullptr && sequence != reinterpret_cast<const char*>(-1))
      key_sequences_.emplace_back(sequence, k.key);
  }
}

std::unique_ptr<TerminalLink> open_terminfo_link(std::string& error) {
  auto link = std::make_unique<TerminfoLink>();
  if (!link->open(error)) return nullptr;
  return link;
}

}  // namespace console
