// The screen model's cells: blanking, filling, scrolling and reading rows
// back as text. Everything that draws (conio.cpp, ansi_state.cpp, direct
// writes through video_memory) ends up in these 4000 bytes.
#include "console/screen.h"

#include <cstring>

namespace console {

Screen::Screen() { fill(1, 1, kCols, kRows, ' ', 7); }

void Screen::fill(int left, int top, int right, int bottom, std::uint8_t ch, std::uint8_t attr) {
  for (int row = top; row <= bottom; ++row) {
    std::uint8_t* cell = &memory[index(left, row)];
    for (int col = left; col <= right; ++col) {
      *cell++ = ch;
      *cell++ = attr;
    }
  }
}

void Screen::scroll_up(int left, int top, int right, int bottom, std::uint8_t attr) {
  const std::size_t bytes = static_cast<std::size_t>(right - left + 1) * 2;
  if (left == 1 && right == kCols) {
    if (top == 1 && bottom == kRows) scrolled_off(&memory[0]);
    // Whole rows are contiguous: one move.
    std::memmove(&memory[index(1, top)], &memory[index(1, top + 1)],
                 bytes * static_cast<std::size_t>(bottom - top));
    fill(left, bottom, right, bottom, ' ', attr);
    return;
  }
  for (int row = top; row < bottom; ++row) {
    std::memcpy(&memory[index(left, row)], &memory[index(left, row + 1)], bytes);
  }
  fill(left, bottom, right, bottom, ' ', attr);
}

std::string Screen::row_bytes(int row) const {
  std::string out(kCols, ' ');
  for (int col = 1; col <= kCols; ++col) out[col - 1] = static_cast<char>(ch(col, row));
  return out;
}

std::string Screen::row_text(int row) const {
  int last = kCols;
  // 0x00, 0x20 and 0xFF all show as blanks.
  while (last >= 1) {
    const std::uint8_t c = ch(last, row);
    if (c != 0x20 && c != 0x00 && c != 0xFF) break;
    --last;
  }
  std::string out;
  for (int col = 1; col <= last; ++col) out += cp437_to_utf8(ch(col, row));
  return out;
}

}  // namespace console
