// Which terminal description the terminal frontend runs on, and how it
// draws colours there: TERM's own terminfo entry, or the closest one this
// machine has when TERM names a terminal it has no entry for (kitty,
// alacritty, foot over ssh); a terminal that cannot place the cursor is
// refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/terminal_output.h"

namespace console {

// True when `term` can be a terminal's name: letters, digits and - . + _
// only. Anything else is treated as a terminal we know nothing about.
bool plausible_term_name(std::string_view term);

// The entries to try, best first, for a TERM that has no entry here: the
// same family's (screen, tmux, rxvt, linux, putty ...), then xterm-256color,
// xterm, vt220, vt100, ansi.
std::vector<std::string> fallback_entries(std::string_view term);

struct TerminalChoice {
  std::string entry;  // the terminfo entry to run on
  std::string note;   // what was chosen instead of TERM, for the log; empty when TERM's own
  std::string error;  // set when the terminal is refused: one line for the user
};

// Looks up TERM (null or empty counts as unknown) in this machine's
// terminfo; `fd` is the terminal.
TerminalChoice choose_terminal(const char* term, int fd);

// How colours are drawn on the terminal whose entry is set up (cur_term), with
// COLORTERM as given (may be null): truecolor or 24bit, or a terminfo entry
// with direct colour, gives exact colours.
ColourMode colour_mode_of_terminal(const char* colorterm);

}  // namespace console
