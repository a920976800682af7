// The whole-piece mode: art taller than the screen drawn through the
// console's ANSI driver onto a tall canvas is the picture libansilove draws
// of the same file, pixel for pixel, wherever both read the bytes the same
// way; the SAUCE record is honoured where it can be and reported where not.
#include "shot/tall_canvas.h"

#include <ansilove.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "formats/sauce.h"
#include "shot/vga_render.h"
#include "tests/shot/ansilove_reference.h"

namespace {

using Options = shot_test::AnsiloveOptions;
using shot_test::ansilove_reference;

// A SAUCE record for ANSI character art with these fields.
std::string record(int width, int lines, int flags, std::string_view font) {
  sauce::Record r;
  r.title = "Tall test";
  r.author = "tester";
  r.date = "19951124";
  r.data_type = sauce::kCharacterData;
  r.file_type = sauce::kAnsiFile;
  r.width = width;
  r.lines = lines;
  r.flags = flags;
  r.font = std::string(font);
  return sauce::to_bytes(r);
}

std::string tall_piece(int rows) {
  std::string art;
  for (int row = 1; row <= rows; ++row) {
    art += "\x1b[0;" + std::string(row % 2 ? "1;" : "") + std::to_string(30 + row % 8) + ";" +
           std::to_string(40 + (row / 3) % 8) + "m";
    art += "row " + std::to_string(row) + " \xB0\xB1\xB2\xDB\xDC\xDF\xC4\xC5";
    art += "\x1b[" + std::to_string(row % 30 + 1) + "C\xFA\xFE";
    art += "\x1b[0m\r\n";
  }
  return art;
}

int count_differences(const shot::Image& ours, const shot::Image& reference) {
  int differences = 0;
  for (int y = 0; y < std::min(ours.height, reference.height); ++y) {
    for (int x = 0; x < std::min(ours.width, reference.width); ++x) {
      if (ours.at(x, y) != reference.at(x, y) && differences++ == 0) {
        ADD_FAILURE() << "first difference at pixel (" << x << "," << y << ")";
      }
    }
  }
  return differences;
}

TEST(TallCanvas, MatchesLibansiloveOnPiecesTallerThanTheScreen) {
  std::string ice_piece;
  for (int row = 1; row <= 30; ++row) {
    ice_piece += "\x1b[0;5;" + std::to_string(40 + row % 8) + ";" + std::to_string(30 + (row + 2) % 8) +
                 "mbright background " + std::to_string(row) + "\x1b[0m\r\n";
  }
  std::string wrapping;
  for (int row = 1; row <= 12; ++row)
    wrapping += "\x1b[1;3" + std::to_string(row % 8) + "m" + std::string(150, 'a' + row) + "\r\n";
  std::string narrow;
  for (int row = 1; row <= 40; ++row)
    narrow += "\x1b[0;36m" + std::to_string(row) + " \xDB\xDB\xB2\xB1\xB0\r\n";

  struct Row {
    const char* name;
    std::string art;
    std::string sauce;
    Options reference;
    int rows;  // of the canvas
  };
  // clang-format off
  const Row rows[] = {
      {"60 rows, no record", tall_piece(60), "", {}, 60},
      {"iCE colours from the record", ice_piece, record(80, 30, 0x01 | 0x04, "IBM VGA"), {.ice = true}, 30},
      {"8-pixel letters from the record", tall_piece(40), record(80, 40, 0x02, "IBM VGA"), {.bits = 8}, 40},
      {"the 80x50 font from the record", tall_piece(70), record(80, 70, 0x04, "IBM VGA50"),
       {.font = ANSILOVE_FONT_CP437_80x50}, 70},
      {"a code page font from the record", tall_piece(30), record(80, 30, 0x04, "IBM VGA 850"),
       {.font = ANSILOVE_FONT_CP850}, 30},
      {"lines longer than 80 columns wrap", wrapping, "", {}, 24},
      {"a width under 80 from the record", narrow, record(40, 40, 0x04, "IBM VGA"), {.columns = 40}, 40},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = row.sauce.empty() ? row.art : row.art + "\x1a" + row.sauce;
    std::vector<std::string> not_honoured;
    const shot::Image ours = shot::decode_png(shot::render_tall_png(file, not_honoured));
    EXPECT_TRUE(not_honoured.empty()) << not_honoured.front();
    const shot::Image reference = ansilove_reference(row.art, row.reference);
    const int cell_height = row.reference.font == ANSILOVE_FONT_CP437_80x50 ? 8 : 16;
    EXPECT_EQ(ours.width, row.reference.columns * row.reference.bits);
    EXPECT_EQ(ours.height, row.rows * cell_height);
    EXPECT_EQ(reference.width, ours.width);
    // libansilove's canvas ends with the row its last line feed reached;
    // ours ends with the last row drawn on.
    EXPECT_GE(reference.height, ours.height);
    EXPECT_LE(reference.height, ours.height + cell_height);
    EXPECT_EQ(count_differences(ours, reference), 0);
  }
}

// Where the two part ways: ANSI.SYS positions the cursor on the 80x25 screen
// it types on, so a piece cannot move back to a row that has scrolled away
// and a row number past 25 stops at row 25; libansilove's canvas has every
// row of the piece to move to.
TEST(TallCanvas, CursorPositionsAreTheScreensAsInAnsiSys) {
  const std::string art = tall_piece(30) + "\x1b[1;1H\x1b[1;31mTOP\x1b[40;1HFORTY";
  const shot::Canvas canvas = shot::draw_tall(art);
  ASSERT_EQ(canvas.rows, 31);
  const auto text_at = [&](int col, int row, int length) {
    std::string text;
    for (int i = 0; i < length; ++i)
      text += static_cast<char>(canvas.cells[((row - 1) * 80 + col - 1 + i) * 2]);
    return text;
  };
  // Row 1 of the screen is row 7 of the canvas once 6 rows have scrolled off.
  EXPECT_EQ(text_at(1, 7, 3), "TOP");
  EXPECT_EQ(text_at(1, 31, 5), "FORTY");
  EXPECT_EQ(text_at(1, 1, 5), "row 1");
  const shot::Image reference = ansilove_reference(art, {});
  EXPECT_GE(reference.height, 40 * 16) << "libansilove moves to row 40 of its canvas";
}

TEST(TallCanvas, SaysWhatTheRecordAsksThatItCannotDo) {
  struct Row {
    const char* name;
    std::string sauce;
    std::vector<std::string_view> said;  // one line each, with these words
  };
  // A record that counts two comment lines with the block cut away.
  std::string missing_comments = record(80, 25, 0, "IBM VGA");
  missing_comments[104] = 2;
  const Row rows[] = {
      {"nothing to say", record(80, 25, 0x04, "IBM VGA"), {}},
      {"no font named", record(0, 0, 0, ""), {}},
      {"wider than the screen", record(132, 25, 0, "IBM VGA"), {"width 132"}},
      {"an Amiga font", record(80, 25, 0, "Amiga Topaz 1"), {"\"Amiga Topaz 1\" is not a VGA font"}},
      {"an EGA font", record(80, 25, 0, "IBM EGA"), {"\"IBM EGA\" is not a VGA font"}},
      {"no 8x8 font for the code page",
       record(80, 25, 0, "IBM VGA50 850"),
       {"no 8x8 font for code page 850"}},
      {"a code page there is no font for", record(80, 25, 0, "IBM VGA 999"), {"code page 999"}},
      {"legacy aspect ratio", record(80, 25, 0x08, "IBM VGA"), {"aspect ratio"}},
      {"comments the file does not hold", missing_comments, {"2 comment lines"}},
      {"two at once", record(160, 25, 0x08, "IBM VGA"), {"width 160", "aspect ratio"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> said;
    shot::render_tall_png("\x1b[1;37mart\r\n\x1a" + row.sauce, said);
    ASSERT_EQ(said.size(), row.said.size());
    for (std::size_t i = 0; i < said.size(); ++i)
      EXPECT_NE(said[i].find(row.said[i]), std::string::npos) << said[i];
  }
  std::vector<std::string> said;
  shot::render_tall_png(
      std::string("0123456789") + std::string(40, 'x') + "\r\n\x1a" + record(20, 1, 0x04, "IBM VGA"), said);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("30 cells right of column 20"), std::string::npos) << said[0];
}

}  // namespace
