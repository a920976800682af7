// The terminal on standard input and output as one kind of terminal is
// driven: its line modes, how the painter spells the screen there, its size,
// and what it is sent to take it, to hand it to another program or to Ctrl-Z
// and to give it back. Two kinds: a terminal its terminfo entry describes
// (terminfo_link.cpp), and a code page 437 terminal driven with ANSI-BBS
// sequences (cp437_link.cpp). The terminal frontend joins a link, the key
// queue and the painter. Internal to the console layer.
//
// Every byte goes out through write(): the terminal gets it whole, or the
// program ends when the terminal is gone or takes nothing for
// kStalledSeconds (see signals.h).
#pragma once

#include <termios.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/dos_keys.h"
#include "console/key_queue.h"
#include "console/screen.h"
#include "console/terminal_output.h"
#include "console/terminal_palette.h"

namespace console {

class TerminalLink {
 public:
  virtual ~TerminalLink();
  TerminalLink(const TerminalLink&) = delete;
  TerminalLink& operator=(const TerminalLink&) = delete;

  // How the painter spells the screen on this terminal.
  const TerminalLook& look() const { return look_; }
  // Adds the key sequences of the terminal's description, if any.
  void add_keys(KeyQueue& keys) const {
    for (const auto& [sequence, key] : key_sequences_) keys.add_sequence(sequence, key);
  }
  // The terminal's size now, rows then columns.
  virtual void size(int& rows, int& cols) = 0;
  // Byte 7 written to the screen.
  virtual void bell() = 0;
  // Hands the terminal to another program (the painter's pen is reset),
  // and takes it back (the screen is to be drawn whole afterwards).
  virtual void suspend() = 0;
  virtual void resume() = 0;
  // Gives the terminal back as it was and, with `final_screen`, leaves that
  // screen's text on it, the cursor where the model has it. Once only.
  virtual void release(const Screen* final_screen) = 0;

  // Sends `bytes` to the terminal, all of them. Gives up when the terminal
  // is gone or a terminating signal came (the caller's next wait ends the
  // program then).
  void write(std::string_view bytes);

  // What the terminal sent while the link was being set up that was no
  // answer to a question of its (keys typed early), for the key queue.
  std::string take_early_input() { return std::move(early_input_); }

 protected:
  TerminalLink();
  void set_look(TerminalLook look) { look_ = std::move(look); }
  // Keeps the key strings of the terminfo entry set up now (setupterm), so
  // that the entry itself can go.
  void keep_terminfo_keys();

  // The size the terminal tells, or `rows` by `cols` when it tells none.
  static void told_size(int& rows, int& cols, int default_rows, int default_cols);

  // The line modes: the terminal's own (saved when the link was made) and
  // the program's, which are also what fg after Ctrl-Z takes again.
  // key_modes() is the shell's with what every link changes: no echo, keys
  // as they come, CR not turned into LF, Ctrl-S, Ctrl-Q and Ctrl-\ as keys
  // (no flow control, no SIGQUIT); Ctrl-C and Ctrl-Z keep their signals.
  bool save_shell_modes();
  termios key_modes() const;
  bool take_program_modes(const termios& modes);
  void give_shell_modes();

  // Ctrl-Z: the terminal gets `on_stop` and its own modes before the stop;
  // on fg, the program's modes, `on_continue`, and a whole redraw (as after
  // a resize). Each call replaces the bytes. A Ctrl-Z that whoever started
  // the program ignores stays ignored unless `even_if_ignored`.
  static void catch_stop(std::string_view on_stop, std::string_view on_continue, bool even_if_ignored);
  // Ctrl-Z stops the program with nothing sent (after release).
  static void let_stop();

  // The palette (terminal_palette.h) taken the `way` given: an OSC 4
  // terminal is asked first (the program's line modes must be set), and
  // its palette left alone when it has none to set. palette() then holds
  // what sets the slots and what gives them back (empty when left alone;
  // the log says when they are set); the link sends them wherever it takes
  // and leaves the terminal.
  void take_palette(PaletteWay way, bool in_screen);
  const PaletteSequences& palette() const { return palette_; }

 private:
  // An OSC 4 terminal's palette: asked, then set where it answered.
  PaletteSequences asked_palette(bool in_screen);

  TerminalLook look_;
  std::vector<std::pair<std::string, DosKey>> key_sequences_;
  termios shell_modes_{};
  int out_fd_ = -1;  // the terminal again, not blocking; -1 when it cannot be opened
  PaletteSequences palette_;
  std::string early_input_;
};

// True inside GNU screen: it maps every colour onto the outer terminal's
// sixteen, and passes control strings through to it.
bool in_gnu_screen(std::string_view term);

// The link to a terminal its terminfo entry describes (TERM, or the closest
// entry this machine has). On failure gives null and sets `error` to one
// line for the user.
std::unique_ptr<TerminalLink> open_terminfo_link(std::string& error);
// The link to a code page 437 terminal (SyncTERM and its kind).
std::unique_ptr<TerminalLink> open_cp437_link(std::string& error);

}  // namespace console
