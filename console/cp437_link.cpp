// The link to a code page 437 terminal (SyncTERM and its kind): it must get
// ANSI-BBS sequences only, whatever its terminfo entry (if this machine has
// one) says. Its modes: no echo, keys as they come, CR not turned into LF,
// Ctrl-S, Ctrl-Q and Ctrl-\ as keys; Ctrl-C and Ctrl-Z keep their signals,
// and Ctrl-Z gives the terminal's own modes back until fg.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

namespace console {
namespace {

class Cp437Link : public TerminalLink {
 public:
  bool open(std::string& error) {
    keep_start_modes();
    if (!save_shell_modes() || !take_program_modes(program_modes())) {
      error = std::string("kelmarith: cannot set up the terminal: ") + std::strerror(errno);
      return false;
    }
    if (!install_signal_handlers()) {
      give_shell_modes();
      error = std::string("kelmarith: cannot set up signal handling: ") + std::strerror(errno);
      return false;
    }
    redirect_stderr_to_log();
    // The keys of the terminal's entry where this machine has one (ANSI's
    // otherwise) join the common terminals' own.
    const char* term = std::getenv("TERM");
    std::string keys_from;
    for (const char* name : {term, "ansi"}) {
      int status = 0;
      if (name != nullptr && plausible_term_name(name) && setupterm(name, STDOUT_FILENO, &status) == OK) {
        keys_from = name;
        break;
      }
    }
    if (!keys_from.empty()) {
      keep_terminfo_keys();
      del_curterm(cur_term);
    }
    std::fprintf(stderr, "kelmarith: terminal %s as code page 437 with ANSI-BBS sequences; keys of %s\n",
                 term != nullptr && plausible_term_name(term) ? term : "(unnamed)",
                 keys_from.empty() ? "the common terminals" : keys_from.c_str());
    set_look(ansi_bbs_look());
    // Its eight colours are the palette's: an xterm behind luit gets the
    // VGA ones; a BBS terminal takes ANSI-BBS only and is left alone.
    const std::string name = term != nullptr && plausible_term_name(term) ? term : "";
    const bool in_screen = in_gnu_screen(name);
    take_palette(palette_way(true, name, in_screen, ""), in_screen);
    catch_stop(std::string(kPlain) + palette().reset, palette().set, true);
    set_release_bytes(std::string(kPlain) + palette().reset);
    write(palette().set);
    return true;
  }

  // A terminal that tells no size (a telnet client without window-size
  // reports) is 80x25.
  void size(int& rows, int& cols) override { told_size(rows, cols, Screen::kRows, Screen::kCols); }

  void bell() override { write("\a"); }

  void suspend() override {
    write(palette().reset);
    give_shell_modes();
  }

  void resume() override {
    take_program_modes(program_modes());
    write("\x1b[0m" + palette().set);
  }

  // Clears the screen in the default colours and leaves the final screen's
  // text on it (CP437 bytes, as the terminal shows them), the cursor where
  // the model has it and visible, the modes as they were.
  void release(const Screen* final_screen) override {
    std::string out = "\x1b[0m\x1b[2J\x1b[1;1H";
    if (final_screen != nullptr) {
      int last = Screen::kRows;
      while (last > 0 && final_screen->row_text(last).empty()) --last;
      for (int row = 1; row <= last; ++row) {
        std::string bytes = final_screen->row_bytes(row);
        while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0' || bytes.back() == '\xff'))
          bytes.pop_back();
        for (char& c : bytes) c = static_cast<char>(cp437_safe_byte(static_cast<std::uint8_t>(c)));
        out += bytes;
        if (row < last) out += "\r\n";
      }
      out += "\x1b[" + std::to_string(std::clamp(final_screen->cursor_row, 1, Screen::kRows)) + ";" +
             std::to_string(std::clamp(final_screen->cursor_col, 1, Screen::kCols)) + "H";
    }
    out += "\x1b[?25h" + palette().reset;
    write(out);
    give_shell_modes();
    let_stop();
  }

 private:
  static constexpr std::string_view kPlain = "\x1b[0m\x1b[?25h";

  // Also CR comes in as CR, whatever the shell's modes did with it.
  termios program_modes() const {
    termios modes = key_modes();
    modes.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR);
    return modes;
  }
};

}  // namespace

std::unique_ptr<TerminalLink> open_cp437_link(std::string& error) {
  auto link = std::make_unique<Cp437Link>();
  if (!link->open(error)) return nullptr;
  return link;
}

}  // namespace console
