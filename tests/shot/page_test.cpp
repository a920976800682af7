// Art pages: a file that fits the screen without scrolling or moving up,
// drawn through our ANSI driver and libansilove's binary mode, is the same
// picture, pixel for pixel, as libansilove's own ANSI rendering of it; and
// the page ends where the magazine's art pages end.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "console/console.h"
#include "console/headless.h"
#include "shot/vga_render.h"
#include "tests/shot/ansilove_reference.h"

namespace {

using shot_test::ansilove_reference;

shot::Image our_page(std::string_view bytes) {
  console::install_headless();
  shot::stream_art_page(bytes);
  return shot::decode_png(shot::render_png(shot::TextMemory(console::video_memory(), console::kVideoBytes)));
}

std::string full_screen() {
  std::string page;
  for (int row = 1; row <= 25; ++row) {
    page += "\x1b[0;" + std::to_string(30 + row % 8) + ";" + std::to_string(40 + (row + 3) % 8) + "m";
    page += "row " + std::to_string(row) + " \xB0\xB1\xB2\xDB\xC5\xCD";
    if (row < 25) page += "\r\n";  // a line end on row 25 would scroll
  }
  return page;
}

TEST(ArtPage, MatchesLibansiloveOwnRendering) {
  struct Row {
    const char* name;
    std::string bytes;
  };
  const Row rows[] = {
      {"SGR colours, bold, blink, resets",
       "\x1b[2J\x1b[0;31mred \x1b[1mbright red \x1b[0;44;33mbrown on blue\x1b[0m plain\r\n"
       "\x1b[1;36;41mbright cyan on red\x1b[0m \x1b[5;32mblinking green\x1b[0m\r\n"
       "\x1b[0;1;37;45mwhite on magenta\x1b[0m\n"
       "a bare line feed above\r\n"},
      {"cursor position, save and restore, forward, back, down",
       "\x1b[5;10Hat 10,5\x1b[s\x1b[12;3Hthere\x1b[uback\x1b[3Cthree right\x1b[2Dleft"
       "\x1b[2Bdown two\x1b[20;1H\x1b[1;33mlast"},
      {"line drawing and blocks (the ninth column)",
       "\x1b[0;1;37;"
       "44m\xDA\xC4\xC4\xC2\xC4\xC4\xBF\r\n\xB3\xB0\xB1\xB3\xB2\xDB\xB3\r\n\xC3\xC4\xC4\xC5\xC4\xC4\xB4\r\n"
       "\xC0\xC4\xC4\xC1\xC4\xC4\xD9\x1b[0m\r\n\x1b[35m\xDC\xDC\xDF\xDF\xDD\xDE\xC9\xCD\xBB\xC8\xCD\xBC"},
      {"text past column 80 goes on in the next row", std::string(100, 'x') + "\r\nafter the wrap"},
      {"a tab at the start of a row", "\tindented\r\n\tand again"},
      {"all 25 rows", full_screen()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const shot::Image ours = our_page(row.bytes);
    const shot::Image reference = ansilove_reference(row.bytes);
    ASSERT_EQ(ours.width, 720);
    ASSERT_EQ(ours.height, 400);
    ASSERT_EQ(reference.width, 720);
    ASSERT_LE(reference.height, 400);
    // libansilove's picture ends at the last row written; below it ours is
    // the blank screen.
    int differences = 0;
    for (int y = 0; y < ours.height; ++y) {
      for (int x = 0; x < ours.width; ++x) {
        const std::uint32_t expected = y < reference.height ? reference.at(x, y) : 0x000000;
        if (ours.at(x, y) != expected && differences++ == 0) {
          ADD_FAILURE() << "first difference at cell (" << x / shot::kCellWidth + 1 << ","
                        << y / shot::kCellHeight + 1 << "), pixel (" << x << "," << y << ")";
        }
      }
    }
    EXPECT_EQ(differences, 0);
  }
}

TEST(ArtPage, EndsBeforeTheFirstMarkerByte) {
  struct Row {
    const char* name;
    std::string_view bytes;
    std::size_t streamed;
  };
  // clang-format off
  const Row rows[] = {
      {"end marker 0xFA", "AB\xFA" "CD", 2},
      {"0xFF, also the end of the file as the page reads it", "ABC\xFF" "D", 3},
      {"no marker", "ABCD", 4},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    console::install_headless();
    EXPECT_EQ(shot::stream_art_page(row.bytes), row.streamed);
    const std::uint8_t* memory = console::video_memory();
    for (std::size_t i = 0; i < 4; ++i) {
      const std::uint8_t expected = i < row.streamed ? static_cast<std::uint8_t>(row.bytes[i]) : ' ';
      EXPECT_EQ(memory[2 * i], expected) << "column " << i + 1;
    }
  }
}

}  // namespace
