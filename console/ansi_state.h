// The ANSI driver's meanings (see the table atop ansi_state.cpp): what
// ANSI.SYS does with text, control bytes and CSI sequences on the whole
// 80x25 screen, with a colour state of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/ansi_parser.h"
#include "console/ansi_sgr.h"
#include "console/screen.h"
#include "console/terminal_colors.h"

namespace console {

class Frontend;

class AnsiState final : public AnsiSink {
 public:
  AnsiState(Screen& screen, Frontend& frontend) : screen_(screen), frontend_(frontend) {}

  // A run that ends before column 80 (nearly every run of ANSI art) is
  // written here; a run that reaches it wraps in text_wrapping().
  void text(const std::uint8_t* bytes, std::size_t length) override {
    const int col = screen_.cursor_col;
    if (length > static_cast<std::size_t>(Screen::kCols - col)) [[unlikely]] {
      text_wrapping(bytes, length);
      return;
    }
    std::uint8_t* cell = screen_.memory.data() + Screen::index(col, screen_.cursor_row);
    const std::uint8_t attr = attr_;
    screen_.cursor_col = col + static_cast<int>(length);
    for (std::size_t k = 0; k < length; ++k) {
      cell[2 * k] = bytes[k];
      cell[2 * k + 1] = attr;
    }
  }
  void control(std::uint8_t byte) override;
  // Colour changes, most of what ANSI art sends, here; the rest in
  // other_csi().
  void csi(const CsiSequence& sequence) override {
    if (sequence.final == 'm' && sequence.leader == 0 && sequence.intermediate == 0) [[likely]] {
      sgr_ = sgr::fold(sequence.params, sequence.count).apply(sgr_);
      attr_ = sgr::kAttributes[sgr_];
      return;
    }
    other_csi(sequence);
  }

  // The attribute text is drawn in now.
  std::uint8_t attr() const { return attr_; }
  bool line_wrap() const { return wrap_; }
  // The colour state (ansi_sgr.h), which the art page's loop (art_stream.h)
  // takes over while it draws and hands back.
  std::uint16_t colours() const { return sgr_; }
  void set_colours(std::uint16_t state) {
    sgr_ = state;
    attr_ = sgr::kAttributes[state];
  }

 private:
  void text_wrapping(const std::uint8_t* bytes, std::size_t length);
  void put_glyph(std::uint8_t byte);  // at the cursor, at column 80 wrapping
  void other_csi(const CsiSequence& sequence);
  void line_feed();
  void wrap_line();  // from column 80 to column 1 of the next row

  Screen& screen_;
  Frontend& frontend_;
  std::uint16_t sgr_ = sgr::kReset;  // the colour state (ansi_sgr.h)
  std::uint8_t attr_ = 0x07;         // its attribute
  bool wrap_ = true;                 // ESC[=7h / ESC[=7l
  int saved_col_ = 1;
  int saved_row_ = 1;
};

}  // namespace console
