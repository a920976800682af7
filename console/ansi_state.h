// The ANSI driver's meanings (see the table atop ansi_state.cpp): what
// ANSI.SYS does with text, control bytes and CSI sequences on the whole
// 80x25 screen, with a colour state of its own.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console/ansi_parser.h"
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
  // One glyph at the cursor, which then advances (the path of text()).
  // `screen` is the screen this driver draws on, passed by the caller that
  // owns both so the hot path need not load it (out_putc, one byte a call).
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
  // The loop for ANSI art, from `p` in ground state, with the cursor and the
  // colours held in locals: glyph runs 8 bytes at a time, each part written
  // as two words of cells (the cells past the run kept), the colour changes
  // and forward moves the parser remembers, CR and LF. Anything else, and
  // the last bytes (fewer than 8 + AnsiParser::kLookAhead), it leaves to
  // the parser's general path: it gives the first byte it did not take.
  const std::uint8_t* draw_art(const AnsiParser& parser, const std::uint8_t* p, const std::uint8_t* end) {
    if constexpr (std::endian::native != std::endian::little) return p;
    int col, row;
    std::size_t row_at;  // the cell index of the row's column 1
    std::uint16_t colours;
    std::uint8_t attr;
    auto load = [&] {
      col = screen_.cursor_col;
      row = screen_.cursor_row;
      row_at = Screen::index(1, row);
      colours = sgr_;
      attr = attr_;
    };
    auto store = [&] {
      screen_.cursor_col = col;
      screen_.cursor_row = row;
      sgr_ = colours;
      attr_ = attr;
    };
    load();
    std::uint8_t* const cells = screen_.memory.data();
    // Room for 8 glyphs and a sequence after them.
    while (static_cast<std::size_t>(end - p) >= 8 + AnsiParser::kLookAhead) {
      // The run, 8 glyphs at a time: n of the 8 bytes are glyphs.
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      const std::uint64_t stops = AnsiParser::control_bytes(w);
      const unsigned n = stops == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(stops)) / 8;
      const std::size_t at = row_at + 2 * static_cast<std::size_t>(col - 1);
      if (n <= static_cast<unsigned>(Screen::kCols - col) && at + 16 <= screen_.memory.size()) [[likely]] {
        write_cells(cells + at, w, n, attr);
        col += static_cast<int>(n);
      } else {
        // Reaching column 80 (a wrap) or the screen's last cells: the
        // general way, the locals handed over and taken back.
        store();
        text(p, n);
        load();
      }
      p += n;
      if (stops == 0) continue;  // the run goes on
      const std::uint8_t stop = *p;
      if (stop == 0x1B) {
        const std::uint8_t* after = p;
        const AnsiParser::Brief* seq = parser.recall(p, after);
        if (seq == nullptr) break;
        colours = seq->colours.apply(colours);
        attr = sgr::kAttributes[colours];
        col = col + seq->forward < Screen::kCols ? col + seq->forward : Screen::kCols;
        p = after;
      } else if (stop == '\r') {
        col = 1;
        ++p;
      } else if (stop == '\n') {
        if (row < Screen::kRows) {
          col = 1;
          ++row;
          row_at += 2 * Screen::kCols;
        } else {
          store();
          line_feed();  // the screen scrolls
          load();
        }
        ++p;
      } else {
        break;
      }
    }
    store();
    return p;
  }

  // The first n (0-8) glyphs of `w` (8 bytes, little-endian) in attribute
  // `attr` into the 8 cells at `cell`, the cells past them kept.
  static void write_cells(std::uint8_t* cell, std::uint64_t w, unsigned n, std::uint8_t attr) {
#if defined(__SSE2__)
    alignas(16) static constexpr std::uint8_t kNew[9][16] = {
        {}, {0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    const __m128i glyphs = _mm_cvtsi64_si128(static_cast<long long>(w));
    const __m128i fresh = _mm_unpacklo_epi8(glyphs, _mm_set1_epi8(static_cast<char>(attr)));
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kNew[n]));
    __m128i* const at = reinterpret_cast<__m128i*>(cell);
    const __m128i old = _mm_loadu_si128(at);
    _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(mask, fresh), _mm_andnot_si128(mask, old)));
#else
    auto spread = [](std::uint64_t four) {  // 4 bytes to the low byte of 4 16-bit lanes
      four = (four | (four << 16)) & 0x0000FFFF0000FFFFu;
      return (four | (four << 8)) & 0x00FF00FF00FF00FFu;
    };
    const std::uint64_t lanes = attr * 0x0100010001000100u;
    const std::uint64_t keep_low = n >= 4 ? 0 : ~std::uint64_t{0} << (16 * n);
    const std::uint64_t keep_high = n <= 4 ? ~std::uint64_t{0} : ~std::uint64_t{0} << (16 * (n - 4));
    std::uint64_t low, high;
    std::memcpy(&low, cell, 8);
    std::memcpy(&high, cell + 8, 8);
    low = (low & keep_low) | ((spread(w & 0xFFFFFFFFu) | lanes) & ~keep_low);
    high = (high & keep_high) | ((spread(w >> 32) | lanes) & ~keep_high);
    std::memcpy(cell, &low, 8);
    std::memcpy(cell + 8, &high, 8);
#endif
  }

  // Colour changes, most of what ANSI art sends, here; the rest in
  // other_csi().
  void csi(const CsiSequence& sequence) override {
    if (sequence.final == 'm' && sequence.leader == 0 && sequence.intermediate == 0) [[likely]] {
      sgr_ = sequence.sgr.apply(sgr_);
      attr_ = sgr::kAttributes[sgr_];
      return;
    }
    other_csi(sequence);
  }

  // The attribute text is drawn in now.
  std::uint8_t attr() const { return attr_; }
  bool line_wrap() const { return wrap_; }

 private:
  void text_wrapping(const std::uint8_t* bytes, std::size_t length);
  void other_csi(const CsiSequence& sequence);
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
