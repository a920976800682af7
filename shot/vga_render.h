// Pictures of the text screen: the 4000-byte display memory drawn as a VGA
// text screen (9x16 cells, 720x400 for 80x25) by libansilove, and the PNG
// decoding that the GIF writer and the tests need.
//
// Glyphs, the ninth-column rule of the line-drawing range and the palette are
// libansilove's; nothing here draws a pixel itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "console/console.h"

namespace shot {

constexpr int kCellWidth = 9;
constexpr int kCellHeight = 16;
constexpr int kImageWidth = console::kScreenCols * kCellWidth;    // 720
constexpr int kImageHeight = console::kScreenRows * kCellHeight;  // 400

using TextMemory = std::span<const std::uint8_t, console::kVideoBytes>;

// The screen as a PNG: libansilove's binary mode over the character and
// attribute pairs, 80 columns, 9-pixel cells, the VGA 80x25 font. Blink is
// blink, not a bright background: a still picture shows blinking cells in
// their visible phase. Throws std::runtime_error when the library fails.
std::vector<std::uint8_t> render_png(TextMemory memory);

// How a canvas of cells is drawn: its width, the cell width (8 or 9 pixels;
// the ninth column repeats the eighth for the line-drawing characters, as
// VGA text mode does), the VGA font by code page (437 and the others
// libansilove has; 8x16 glyphs, or 8x8 as in 80x50 mode) and whether bit 7
// of an attribute is a bright background (iCE colours) instead of blink.
struct Look {
  int columns = console::kScreenCols;
  int cell_width = kCellWidth;
  int code_page = 437;
  bool font_8x8 = false;
  bool ice = false;
};

// The VGA fonts there are: code pages with an 8x16 font, and whether an 8x8
// one exists for it (only 437).
bool has_vga_font(int code_page, bool font_8x8);

// Any number of rows of character and attribute pairs, `look.columns` to a
// row, as a PNG. Without iCE colours blink shows in its visible phase, as in
// render_png. Throws std::runtime_error when the library fails or there is
// no whole row.
std::vector<std::uint8_t> render_cells_png(std::span<const std::uint8_t> cells, const Look& look);

// A decoded picture, 0xRRGGBB per pixel, row by row from the top-left.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  bool operator==(const Image&) const = default;
};

// Throws std::runtime_error on a damaged PNG.
Image decode_png(std::span<const std::uint8_t> png);

// Streams an art page's bytes to standard output through the console's ANSI
// driver, as the magazine's art pages do: 0xFA and 0xFF end a page in the
// article data file, so the stream stops before the first of them. Gives the
// offset of that byte, or bytes.size() when there is none.
std::size_t stream_art_page(std::string_view bytes);

}  // namespace shot
