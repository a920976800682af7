// The screen model: 80x25 cells of (CP437 character, attribute), the cursor
// and its shape. This is the display memory the magazine draws into; conio,
// the ANSI driver and direct writes all change it, frontends only read it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace console {

struct Screen {
  static constexpr int kCols = 80;
  static constexpr int kRows = 25;

  // Row-major from the top-left; cell i is bytes 2i (character) and 2i+1
  // (attribute: low nibble foreground, bits 4-6 background, bit 7 blink).
  std::array<std::uint8_t, kCols * kRows * 2> memory{};

  int cursor_col = 1;  // 1-based
  int cursor_row = 1;
  bool cursor_visible = true;

  Screen();  // blanks in attribute 7

  std::uint8_t ch(int col, int row) const { return memory[index(col, row)]; }
  std::uint8_t attr(int col, int row) const { return memory[index(col, row) + 1]; }
  void set(int col, int row, std::uint8_t ch, std::uint8_t attr) {
    const int i = index(col, row);
    memory[i] = ch;
    memory[i + 1] = attr;
  }

  // Fills the rectangle (left..right, top..bottom), inclusive, with `ch` in
  // `attr`. Callers pass a rectangle inside the screen.
  void fill(int left, int top, int right, int bottom, std::uint8_t ch, std::uint8_t attr);
  // Moves the rectangle's rows up by one; its bottom row becomes blanks in
  // `attr`. Conio scrolls its window this way, the ANSI driver the screen.
  // When the rectangle is the whole screen, its top row goes to the
  // scrolled-off callback first.
  void scroll_up(int left, int top, int right, int bottom, std::uint8_t attr);

  // Called with each row that scrolls off the top of the whole screen, just
  // before it goes (80 cells, 160 bytes, valid during the call only), by
  // whatever scrolls the screen: a tool that keeps a piece taller than the
  // screen sets it. Copies of the screen share it.
  using ScrolledOff = void (*)(void* context, const std::uint8_t* row);
  void on_scrolled_off(ScrolledOff callback, void* context) {
    scrolled_off_ = callback;
    scrolled_off_context_ = context;
  }
  void scrolled_off(const std::uint8_t* row) const {
    if (scrolled_off_ != nullptr) scrolled_off_(scrolled_off_context_, row);
  }

  // Row `row` as CP437 bytes (80 characters, trailing blanks kept).
  std::string row_bytes(int row) const;
  // Row `row` as UTF-8 text, trailing blanks dropped.
  std::string row_text(int row) const;

  static constexpr int index(int col, int row) { return ((row - 1) * kCols + (col - 1)) * 2; }

 private:
  ScrolledOff scrolled_off_ = nullptr;
  void* scrolled_off_context_ = nullptr;
};

// CP437 to Unicode, all 256 entries (0x00-0x1F as their glyphs: 0x01 is
// U+263A, 0x0D is U+266A, ...; 0x7F is U+2302; 0x00 and 0xFF show as blanks).
char32_t cp437_to_unicode(std::uint8_t byte);
// The same as UTF-8 bytes.
std::string cp437_to_utf8(std::uint8_t byte);
// Any code point as UTF-8 bytes.
std::string utf8_of(char32_t code_point);
// Unicode to CP437; gives -1 when the character has no CP437 form.
int unicode_to_cp437(char32_t code_point);

}  // namespace console
