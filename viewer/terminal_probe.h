// Finding out what the terminal can show. TERM and the environment say
// little inside tmux or over ssh, so the terminal is asked: XTVERSION (who
// answers: tmux names itself), primary device attributes (attribute 4 is
// sixel), the text area and the cell size in pixels (CSI 14 t, CSI 16 t),
// the cursor and autowrap modes (DECRQM, to give them back as found),
// whether a sixel image can leave the cursor beside it (DECRQM 8452), the
// current and the largest sixel image it draws (XTSMGRAPHICS) and the kitty
// graphics query. Inside tmux the last questions go through passthrough to
// the terminal tmux runs in, which answers for itself. Every
// batch of questions ends with a device-attributes request, which every
// terminal answers, so a responsive terminal costs one round trip and a
// silent one exactly the timeout. The decision itself is a pure function
// of the answers and the environment, so tests can feed it directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "viewer/protocols.h"

namespace kel::viewer {

// What the terminal said. -1 means it did not say.
struct TerminalReport {
  int device_attributes_seen = 0;  // DA1 answers so far
  bool sixel = false;              // DA1 carried attribute 4
  bool kitty_graphics = false;     // the kitty query was answered OK
  std::string version;             // XTVERSION text, e.g. "tmux 3.3a"
  int cell_width_px = -1;
  int cell_height_px = -1;
  int cursor_visible = -1;       // DECRPM of mode 25: 1 set, 0 reset
  int autowrap = -1;             // DECRPM of mode 7
  int sixel_cursor_right = -1;   // DECRPM of mode 8452: a sixel image leaves
                                 // the cursor beside it, not below
  int sixel_max_width_px = -1;   // XTSMGRAPHICS: the largest sixel image the
  int sixel_max_height_px = -1;  // terminal draws (xterm drops a larger one)
  int text_width_px = -1;        // CSI 14 t: the text area, without any
  int text_height_px = -1;       // border (xterm counts its border in the pty's size)
  // XTSMGRAPHICS asked twice, for the current sixel area (the text area)
  // and then the largest: with both answers the first is the current one.
  int graphics_answers = 0;
  int graphics_width_px = -1;  // the current sixel area
  int graphics_height_px = -1;
  int first_graphics_width_px = -1;
  int first_graphics_height_px = -1;
  bool graphics_done = false;  // later XTSMGRAPHICS answers are not these
  // Inside tmux: what the terminal around it answered through passthrough.
  bool outer_answered = false;
  bool outer_sixel = false;
  int outer_cell_width_px = -1;
  int outer_cell_height_px = -1;
  int outer_sixel_max_width_px = -1;
  int outer_sixel_max_height_px = -1;
};

// Collects terminal answers from input bytes. Bytes that belong to no answer
// (a key typed meanwhile) are dropped; an answer split across reads is kept
// until its end arrives.
class ReplyParser {
 public:
  void feed(std::string_view bytes, TerminalReport& report);

 private:
  std::string pending_;
};

// True when `bytes` holds only complete terminal answers of the kinds the
// probe asks for, so a late answer is not mistaken for the reader's key.
bool is_only_terminal_reports(std::string_view bytes);

// The few environment variables that hint at the terminal, and the whole
// environment for libchafa's own terminal database.
struct TerminalEnv {
  std::vector<std::string> entries;  // "NAME=value"
  std::string get(std::string_view name) const;
  static TerminalEnv from_process();
};

struct OutputChoice {
  PixelMode mode = PixelMode::kSymbols;
  // A BBS terminal (CP437, ANSI-BBS): sixels where it has them, else cells
  // of CP437 blocks and shades in the 16 colours; never UTF-8.
  bool cp437 = false;
  bool in_tmux = false;
  bool tmux_passthrough = false;  // images wrapped in DCS tmux; ... ST
};

// The size of a cell in pixels, fractions kept, and where it came from.
struct CellSize {
  double width_px = 1;
  double height_px = 2;  // the usual shape when nothing says
  bool known = false;
};

// The cell size, from the most trustworthy source there is: the text area
// the terminal reports (CSI 14 t, or its current sixel area), divided by
// the window's `cols` x `rows`, then the terminal's cell size (CSI 16 t),
// then the pty's pixel size `ws_xpixel` x `ws_ypixel` (which xterm counts
// with its border, and a gateway may get wrong), else the usual 1:2 shape.
// Through tmux passthrough the outer terminal's cell is the one that counts.
CellSize cell_size(const TerminalReport& report, bool passthrough, int cols, int rows, int ws_xpixel,
                   int ws_ypixel);

// In tmux the kitty query is sent wrapped for passthrough; it is answered
// only where tmux lets it through to an outer terminal that understands it.
bool looks_like_tmux(const TerminalEnv& env, const TerminalReport& report);

// GNU screen, which passes nothing on to the terminal it runs in: STY, or a
// screen-family TERM with no tmux about and no XTVERSION answer.
bool looks_like_screen(const TerminalEnv& env, const TerminalReport& report);

// The best output the answers allow: kitty where it answered, the GIF
// itself where the terminal is the magazine's web page
// (TERM_PROGRAM=kelmarith-web), iTerm2 where the environment names it and
// no tmux is between, sixel where the answering terminal (tmux included,
// when built with sixel) has it, sixel through tmux passthrough where the
// terminal around tmux has it, else character cells.
// KEL_VIEWER_OUTPUT=symbols|sixels|kitty|iterm2|gif forces one.
// A terminal that speaks CP437 (console/charset.h) gets sixels or cells.
OutputChoice choose_output(const TerminalEnv& env, const TerminalReport& report);

// True when TERM and KEL_CHARSET name a CP437 terminal.
bool speaks_cp437(const TerminalEnv& env);

// Asks the terminal on `out_fd` and reads its answers from `in_fd`, which is
// in raw mode, for at most `timeout_ms` in all. `interrupt_fd`, when not -1,
// ends the wait early when it becomes readable (a signal arrived). A CP437
// terminal is asked its device attributes alone: nothing else is ANSI-BBS.
TerminalReport probe_terminal(int in_fd, int out_fd, const TerminalEnv& env, int timeout_ms,
                              int interrupt_fd = -1);

// Wraps escape sequences for tmux passthrough: each one travels in its own
// DCS tmux; ... ST with its ESC bytes doubled, so no single wrapper grows
// past tmux's input buffer.
std::string wrap_for_tmux(std::string_view bytes);

// Wraps `bytes` whole in one DCS tmux; ... ST, its ESC bytes doubled: tmux
// sends it on in one piece, with nothing of its own in between (tmux sets
// the outer cursor after each wrapper it passes on).
std::string wrap_whole_for_tmux(std::string_view bytes);

// The most a wrapper may carry: tmux drops a sequence longer than its
// input buffer (1 MiB) without a trace.
constexpr std::size_t kTmuxWrapperMaxBytes = 1000000;

}  // namespace kel::viewer
