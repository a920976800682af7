// ANSI.SYS semantics on the screen model. The driver shares the cursor with
// conio but not its window (it always acts on the whole screen) nor its
// colours (it keeps its own SGR state, starting as ESC[0m: light grey on
// black).
//
// What it honours; every other sequence is consumed and does nothing:
//
//   text        drawn as CP437 glyphs at the cursor, which then advances;
//               writing column 80 wraps at once to column 1 of the next row
//               (scrolling at row 25), as ANSI.SYS does; with wrap off the
//               cursor stays on column 80 (xterm's deferred wrap is not used)
//   BEL  07     frontend bell, nothing drawn
//   BS   08     one column back, not past column 1
//   HT   09     to the next tab stop (columns 9, 17, ... 73), at most 80
//   LF   0A     column 1 of the next row (the C runtime writes "\n" as CR LF),
//               scrolling the screen at row 25
//   CR   0D     column 1
//   other C0    drawn as their glyphs (0x01 smiling face, ...)
//   CUU  ESC[nA   up n rows, stopping at row 1 (missing or 0 counts as 1)
//   CUD  ESC[nB   down n rows, stopping at row 25
//   CUF  ESC[nC   right n columns, stopping at column 80
//   CUB  ESC[nD   left n columns, stopping at column 1
//   CUP  ESC[r;cH, HVP ESC[r;cf   to row r, column c (1 when missing or 0),
//               clamped to the screen
//   ED   ESC[nJ   every n: clear the screen in the current colours and home
//               the cursor, as ANSI.SYS does (it reads any ED as ESC[2J)
//   EL   ESC[nK   every n: erase from the cursor to the end of the row in the
//               current colours (ANSI.SYS knows no other erase)
//   SCP  ESC[s    save the cursor; RCP ESC[u restores it (1,1 if none saved)
//   SGR  ESC[...m 0 reset, 1 bold (bright foreground), 5 blink, 7 reverse,
//               8 concealed, 22/25/27/28 their ends, 30-37 foreground,
//               39 default foreground, 40-47 background, 49 default background
//   SM/RM ESC[=7h ESC[=7l (also ?7 and plain 7)   line wrap on / off; other
//               modes (video modes) are consumed: the screen stays 80x25
#include "console/ansi_state.h"

#include <algorithm>

#include "console/frontend.h"

namespace console {
namespace {

constexpr int kCols = Screen::kCols;
constexpr int kRows = Screen::kRows;

int count_or_one(const CsiSequence& sequence) { return std::max(1, sequence.param(0)); }

}  // namespace

void AnsiState::text(const std::uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) put_glyph(screen_, bytes[i]);
}

void AnsiState::wrap_line() {
  screen_.cursor_col = 1;
  if (screen_.cursor_row < kRows) {
    ++screen_.cursor_row;
  } else {
    screen_.scroll_up(1, 1, kCols, kRows, attr_);
  }
}

void AnsiState::line_feed() { wrap_line(); }

void AnsiState::control(std::uint8_t byte) {
  switch (byte) {
    case 0x07:
      frontend_.bell();
      return;
    case 0x08:
      if (screen_.cursor_col > 1) --screen_.cursor_col;
      return;
    case 0x09:
      screen_.cursor_col = std::min(kCols, (screen_.cursor_col - 1) / 8 * 8 + 9);
      return;
    case 0x0A:
      line_feed();
      return;
    case 0x0D:
      screen_.cursor_col = 1;
      return;
    default:
      text(&byte, 1);
      return;
  }
}

void AnsiState::csi(const CsiSequence& s) {
  if (s.intermediate != 0) return;
  if (s.leader != 0 && s.final != 'h' && s.final != 'l') return;
  int& col = screen_.cursor_col;
  int& row = screen_.cursor_row;
  switch (s.final) {
    case 'A':  // CUU
      row = std::max(1, row - count_or_one(s));
      return;
    case 'B':  // CUD
      row = std::min(kRows, row + count_or_one(s));
      return;
    case 'C':  // CUF
      col = std::min(kCols, col + count_or_one(s));
      return;
    case 'D':  // CUB
      col = std::max(1, col - count_or_one(s));
      return;
    case 'H':  // CUP
    case 'f':  // HVP
      row = std::clamp(s.param(0), 1, kRows);
      col = std::clamp(s.param(1), 1, kCols);
      return;
    case 'J':  // ED
      screen_.fill(1, 1, kCols, kRows, ' ', attr_);
      col = 1;
      row = 1;
      return;
    case 'K':  // EL
      screen_.fill(col, row, kCols, row, ' ', attr_);
      return;
    case 's':  // SCP
      saved_col_ = col;
      saved_row_ = row;
      return;
    case 'u':  // RCP
      col = saved_col_;
      row = saved_row_;
      return;
    case 'm':  // SGR
      apply_sgr(s);
      return;
    case 'h':  // SM
    case 'l':  // RM
      for (int i = 0; i < s.count; ++i) {
        if (s.params[i] == 7) wrap_ = s.final == 'h';
      }
      return;
    default:
      return;
  }
}

void AnsiState::apply_sgr(const CsiSequence& s) {
  const int count = std::max(1, s.count);  // ESC[m is ESC[0m
  for (int i = 0; i < count; ++i) {
    const int p = s.param(i);
    if (p >= 30 && p <= 37) {
      fg_ = kAnsiToDos[p - 30];
    } else if (p >= 40 && p <= 47) {
      bg_ = kAnsiToDos[p - 40];
    } else {
      switch (p) {
        case 0:
          fg_ = 7;
          bg_ = 0;
          bold_ = blink_ = reverse_ = conceal_ = false;
          break;
        case 1: bold_ = true; break;
        case 5: blink_ = true; break;
        case 7: reverse_ = true; break;
        case 8: conceal_ = true; break;
        case 22: bold_ = false; break;
        case 25: blink_ = false; break;
        case 27: reverse_ = false; break;
        case 28: conceal_ = false; break;
        case 39: fg_ = 7; break;
        case 49: bg_ = 0; break;
        default: break;
      }
    }
  }
  update_attr();
}

void AnsiState::update_attr() {
  // Reverse swaps the two colours; bold stays the intensity bit of the
  // foreground and blink bit 7, as in the attribute ANSI.SYS builds.
  std::uint8_t fg = reverse_ ? bg_ : fg_;
  const std::uint8_t bg = reverse_ ? fg_ : bg_;
  if (bold_) fg |= 8;
  if (conceal_) fg = bg;  // drawn in the background colour: invisible
  attr_ = static_cast<std::uint8_t>((blink_ ? 0x80 : 0) | (bg << 4) | fg);
}

}  // namespace console
