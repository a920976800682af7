// Screen memory to picture: size, the VGA palette, the ninth column of the
// line-drawing range, blink, and a real screen of the magazine.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/headless.h"
#include "menus/menus.h"
#include "shot/vga_render.h"

namespace {

// The VGA text palette in DOS colour order.
constexpr std::array<std::uint32_t, 16> kVga{
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

constexpr std::uint8_t kFullBlock = 0xDB;

using Memory = std::array<std::uint8_t, console::kVideoBytes>;

Memory blank_screen() {
  Memory memory;
  for (std::size_t i = 0; i < memory.size(); i += 2) {
    memory[i] = ' ';
    memory[i + 1] = 0x07;
  }
  return memory;
}

void put(Memory& memory, int col, int row, std::uint8_t ch, std::uint8_t attr) {
  const int i = console::Screen::index(col, row);
  memory[i] = ch;
  memory[i + 1] = attr;
}

shot::Image render(const Memory& memory) { return shot::decode_png(shot::render_png(memory)); }

// The pixel at (x, y) inside the cell (col, row), both 1-based.
std::uint32_t cell_pixel(const shot::Image& image, int col, int row, int x, int y) {
  return image.at((col - 1) * shot::kCellWidth + x, (row - 1) * shot::kCellHeight + y);
}

std::string hex(std::uint32_t rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06X", rgb);
  return text;
}

TEST(VgaRender, EveryColourIsTheVgaOneAsForegroundAndBackground) {
  // Row 1: blanks on each background; row 2: full blocks in each foreground.
  Memory memory = blank_screen();
  for (int c = 0; c < 16; ++c) {
    put(memory, c + 1, 1, ' ', static_cast<std::uint8_t>((c & 7) << 4));
    put(memory, c + 1, 2, kFullBlock, static_cast<std::uint8_t>(c));
  }
  const shot::Image image = render(memory);
  ASSERT_EQ(image.width, 720);
  ASSERT_EQ(image.height, 400);
  for (int c = 0; c < 16; ++c) {
    SCOPED_TRACE("colour " + std::to_string(c));
    EXPECT_EQ(hex(cell_pixel(image, c + 1, 1, 4, 8)), hex(kVga[c & 7]));
    EXPECT_EQ(hex(cell_pixel(image, c + 1, 2, 4, 8)), hex(kVga[c]));
  }
}

TEST(VgaRender, NinthColumnRepeatsTheEighthOnlyForTheLineDrawingRange) {
  // Every character, white on blue: the ninth pixel column copies the eighth
  // for 0xC0..0xDF and is background for all the others.
  Memory memory = blank_screen();
  for (int ch = 0; ch < 256; ++ch) put(memory, ch % 80 + 1, ch / 80 + 1, static_cast<std::uint8_t>(ch), 0x1F);
  const shot::Image image = render(memory);
  for (int ch = 0; ch < 256; ++ch) {
    SCOPED_TRACE("character " + hex(static_cast<std::uint32_t>(ch)));
    const int col = ch % 80 + 1, row = ch / 80 + 1;
    const bool line_drawing = ch >= 0xC0 && ch <= 0xDF;
    for (int y = 0; y < shot::kCellHeight; ++y) {
      const std::uint32_t expected = line_drawing ? cell_pixel(image, col, row, 7, y) : kVga[1];
      ASSERT_EQ(hex(cell_pixel(image, col, row, 8, y)), hex(expected)) << "pixel row " << y;
    }
  }
  // The rule shows: a horizontal line runs through the ninth column.
  bool line_reaches_ninth = false;
  for (int y = 0; y < shot::kCellHeight; ++y) {
    line_reaches_ninth |= cell_pixel(image, 0xC4 % 80 + 1, 0xC4 / 80 + 1, 8, y) == kVga[15];
  }
  EXPECT_TRUE(line_reaches_ninth);
}

TEST(VgaRender, BlinkIsNotABrightBackground) {
  struct Row {
    const char* name;
    std::uint8_t attr;
    std::uint32_t background, foreground;
  };
  const Row rows[] = {
      {"blinking light red on black (the error report)", 0x8C, kVga[0], kVga[12]},
      {"blinking blue on light grey", 0xF1, kVga[7], kVga[1]},
      {"blinking white on blue", 0x9F, kVga[1], kVga[15]},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Memory memory = blank_screen();
    put(memory, 1, 1, ' ', row.attr);
    put(memory, 2, 1, kFullBlock, row.attr);
    const shot::Image image = render(memory);
    EXPECT_EQ(hex(cell_pixel(image, 1, 1, 4, 8)), hex(row.background));
    EXPECT_EQ(hex(cell_pixel(image, 2, 1, 4, 8)), hex(row.foreground));
  }
}

// The colours of every pixel of `length` cells from (col, row).
std::vector<std::uint32_t> cell_colours(const shot::Image& image, int col, int row, int length) {
  std::vector<std::uint32_t> colours;
  for (int c = col; c < col + length; ++c)
    for (int y = 0; y < shot::kCellHeight; ++y)
      for (int x = 0; x < shot::kCellWidth; ++x) colours.push_back(cell_pixel(image, c, row, x, y));
  return colours;
}

TEST(VgaRender, MainMenuShowsTheHighlightedEntryInWhiteOnLightGrey) {
  console::install_headless();
  currentmenu = 1;
  currentselect = 1;
  InitVars();
  DrawMainMenu();
  const shot::Image image =
      shot::decode_png(shot::render_png(shot::TextMemory(console::video_memory(), console::kVideoBytes)));
  ASSERT_EQ(image.width, 720);
  ASSERT_EQ(image.height, 400);

  // The entries sit every second row from y1 + 2, centred on CENTERX.
  struct Entry {
    const char* name;
    int number;
    std::uint32_t text;
  };
  for (const Entry entry : {Entry{"highlighted", 1, 0xFFFFFF}, Entry{"plain", 2, 0x000000}}) {
    SCOPED_TRACE(entry.name);
    const char* label = SELStrings[0][entry.number - 1];
    const int length = static_cast<int>(std::strlen(label));
    const int col = CENTERX - length / 2;
    const int row = y1 + 2 * entry.number;
    int text_pixels = 0;
    for (const std::uint32_t pixel : cell_colours(image, col, row, length)) {
      ASSERT_TRUE(pixel == 0xAAAAAA || pixel == entry.text) << hex(pixel);
      text_pixels += pixel == entry.text;
    }
    EXPECT_GT(text_pixels, 10 * length);  // the label is there, not a blank bar
    EXPECT_EQ(hex(cell_pixel(image, col, row, 0, 0)), "0xAAAAAA");
  }
}

}  // namespace
