// The ANSI driver's meanings (see the table atop ansi_state.cpp): what
// ANSI.SYS does with text, control bytes and CSI sequences on the whole
// 80x25 screen, with a colour state of its own.
#pragma once

#include <array>
#include <cstdint>

#include "console/ansi_parser.h"
#include "console/screen.h"
#include "console/terminal_colors.h"

namespace console {

class Frontend;

class AnsiState final : public AnsiSink {
 public:
  AnsiState(Screen& screen, Frontend& frontend) : screen_(screen), frontend_(frontend) {}

  void text(const std::uint8_t* bytes, std::size_t length) override;
  // One glyph at the cursor, which then advances (the path of text()).
  // `screen` is the screen this driver draws on, passed by the caller that
  // owns both so the hot path need not load it: art pages come byte by byte.
  void put_glyph(Screen& screen, std::uint8_t byte) {
    const int col = screen.cursor_col;
    const int row = screen.cursor_row;
    const std::uint8_t attr = attr_;
    if (col < Screen::kCols) {
      // The cursor first: the cell bytes may alias anything for the compiler.
      screen.cursor_col = col + 1;
      screen.set(col, row, byte, attr);
    } else {
      screen.set(col, row, byte, attr);
      if (wrap_) wrap_line();
    }
  }

  void control(std::uint8_t byte) override;
  void csi(const CsiSequence& sequence) override;

  // The attribute text is drawn in now.
  std::uint8_t attr() const { return attr_; }
  bool line_wrap() const { return wrap_; }

 private:
  void line_feed();
  void wrap_line();  // from column 80 to column 1 of the next row

  Screen& screen_;
  Frontend& frontend_;
  std::uint16_t sgr_ = sgr::kReset;  // the colour state (ansi_sgr.h)
  std::uint8_t attr_ = 0x07;         // its attribute
  bool wrap_ = true;  // ESC[=7h / ESC[=7l
  int saved_col_ = 1;
  int saved_row_ = 1;
};

}  // namespace console
