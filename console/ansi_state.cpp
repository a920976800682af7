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

// A run of glyphs that reaches column 80: each part up to the row's end is
// written in one go, then the glyph at column 80 wraps (or stays, with wrap
// off).
void AnsiState::text_wrapping(const std::uint8_t* bytes, std::size_t length) {
  const std::uint8_t attr = attr_;
  std::size_t i = 0;
  while (i < length) {
    const int col = screen_.cursor_col;
    const int row = screen_.cursor_row;
    std::uint8_t* cell = screen_.memory.data() + Screen::index(col, row);
    // Glyphs that fit before column 80 need no wrap.
    const std::size_t fit =
        std::min<std::size_t>(length - i, static_cast<std::size_t>(std::max(0, kCols - col)));
    for (std::size_t k = 0; k < fit; ++k) {
      cell[2 * k] = bytes[i + k];
      cell[2 * k + 1] = attr;
    }
    i += fit;
    screen_.cursor_col = col + static_cast<int>(fit);
    if (i < length) put_glyph(bytes[i++]);  // column 80: wraps, or stays with wrap off
  }
}

void AnsiState::put_glyph(std::uint8_t byte) {
  const int col = screen_.cursor_col;
  screen_.set(col, screen_.cursor_row, byte, attr_);
  if (col < kCols) {
    screen_.cursor_col = col + 1;
  } else if (wrap_) {
    wrap_line();
  }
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
    case 0x07: frontend_.bell(); return;
    case 0x08:
      if (screen_.cursor_col > 1) --screen_.cursor_col;
      return;
    case 0x09: screen_.cursor_col = std::min(kCols, (screen_.cursor_col - 1) / 8 * 8 + 9); return;
    case 0x0A: line_feed(); return;
    case 0x0D: screen_.cursor_col = 1; return;
    default: text(&byte, 1); return;
  }
}

// Every sequence but SGR (csi() in the header, where its parameters come
// folded into one colour operation).
void AnsiState::other_csi(const CsiSequence& s) {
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
    case 'h':  // SM
    case 'l':  // RM
      for (int i = 0; i < s.count; ++i) {
        if (s.params[i] == 7) wrap_ = s.final == 'h';
      }
      return;
    default: return;
  }
}

}  // namespace console
