// The three screen images as the program has them compiled in: the cells the
// rest of the program relies on (labels beside which the article viewer
// writes, the areas the viewer, the menus, the closing prompt and the error
// reports write into), and the shape of the art around them.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "shell/images.h"

namespace {

// A space (0x20) in light grey on black (0x07). A space in another colour is a different value and
// does not count as blank.
constexpr std::uint16_t kBlank = 0x0720;

// Holds a reference, so the tables below name the compiled-in images without copying them.
struct Named {
  const char* name;
  const PicBuf& image;
};
const Named kImages[] = {
    {"reader", images::kReader}, {"closer", images::kCloser}, {"mainmenu", images::kMainMenu}};

// Takes coordinates counted from 1: (1,1) is index 0 and (80,25) is 24 * 80 + 79 = 1999. There is
// no range check, so callers must keep to columns 1 to 80 and rows 1 to 50.
std::uint16_t cell(const PicBuf& image, int col, int row) { return image[(row - 1) * 80 + (col - 1)]; }
// The low byte is the character and the high byte its attribute. For 0x0FC4, ch gives 0xC4 and
// attr gives 0x0F.
unsigned ch(const PicBuf& image, int col, int row) { return cell(image, col, row) & 0xff; }
unsigned attr(const PicBuf& image, int col, int row) { return cell(image, col, row) >> 8; }

bool blank(const PicBuf& image, int col, int row) { return cell(image, col, row) == kBlank; }

// Columns of the leftmost and rightmost cell of a row that is not a blank.
std::pair<int, int> extent(const PicBuf& image, int row) {
  // Columns start at 1, so 0 can mean that nothing was found; a row of blanks gives {0, 0}.
  int first = 0, last = 0;
  for (int col = 1; col <= 80; ++col) {
    if (!blank(image, col, row)) {
      // Set once, at the first cell that is not blank, while last moves on with each later one.
      if (!first) first = col;
      last = col;
    }
  }
  return {first, last};
}

// Both ends are included. Position 0 of the result is column from, so a position found in the text
// has to be added to from to get its column.
std::string row_text(const PicBuf& image, int row, int from = 1, int to = 80) {
  std::string text;
  for (int col = from; col <= to; ++col) text += static_cast<char>(ch(image, col, row));
  return text;
}

TEST(ArtImages, RowsBelowTheScreenAreBlankAndNothingBlinks) {
  for (const Named& img : kImages) {
    SCOPED_TRACE(img.name);
    // The images have 50 rows, twice what the screen shows; the lower half must hold nothing.
    for (int row = 26; row <= 50; ++row) {
      for (int col = 1; col <= 80; ++col) {
        // An assertion, so a badly wrong image stops at its first bad cell instead of reporting
        // thousands.
        ASSERT_EQ(cell(img.image, col, row), kBlank) << "(" << col << "," << row << ")";
      }
    }
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        // Bit 7 of the attribute makes a character blink.
        ASSERT_EQ(attr(img.image, col, row) & 0x80, 0u) << "(" << col << "," << row << ") blinks";
      }
    }
  }
}

TEST(ArtImages, ReaderLabelsStandAtTheirColumnsInTheirShades) {
  // Foreground of each character, all on black.
  struct Row {
    const char* name;
    int col, row;
    std::string_view text;
    // One colour for each character of text. The loop below runs over the colours and indexes text
    // with the same counter, so this list must not be longer than the text.
    std::initializer_list<unsigned> colours;
  };
  const Row rows[] = {
      {"title", 7, 22, "Title :", {15, 11, 3, 8, 7, 7, 7}},
      {"author", 7, 23, "Author:", {15, 11, 3, 8, 7, 7, 7}},
      {"read", 65, 23, "Read:", {7, 7, 7, 7, 15}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int i = 0;
    for (unsigned colour : row.colours) {
      // For "Read:" at column 65 the colon has i = 4, so it is looked for at column 69 and must be
      // 15, white.
      const int col = row.col + i;
      EXPECT_EQ(ch(images::kReader, col, row.row),
                static_cast<unsigned>(static_cast<unsigned char>(row.text[i])))
          << "column " << col;
      // Compares the full attribute, so a coloured background or a blink bit fails as well as a
      // wrong foreground.
      EXPECT_EQ(attr(images::kReader, col, row.row), colour) << "column " << col;
      ++i;
    }
  }
  EXPECT_EQ(ch(images::kReader, 74, 23), unsigned{'%'});
  // Unlike the labels, the percent sign may have any foreground except black.
  EXPECT_NE(attr(images::kReader, 74, 23) & 0x0f, 0u) << "the percent sign must show";
}

// A named block of one image's cells, columns col1..col2 of rows row1..row2.
struct Area {
  const char* name;
  const PicBuf& image;
  // The last column and row belong to the area, so a single row has row1 equal to row2.
  int col1, row1, col2, row2;
};

TEST(ArtImages, AreasOthersWriteIntoAreBlank) {
  // The bar and boxes of the main menu start at column 35 because the logo stands to their left.
  // Rows 18 and 20 must be blank across the full width, on either side of the caption on row 19.
  const Area areas[] = {
      {"reader text area, the 81st cell at (1,20) included", images::kReader, 1, 5, 80, 20},
      {"reader title field", images::kReader, 15, 22, 45, 22},
      {"reader author field", images::kReader, 15, 23, 45, 23},
      {"reader percentage", images::kReader, 71, 23, 73, 23},
      {"closer row 10", images::kCloser, 1, 10, 80, 10},
      {"closer row 12", images::kCloser, 1, 12, 80, 12},
      {"closer row 18", images::kCloser, 1, 18, 80, 18},
      {"closer prompt rows 24-25", images::kCloser, 1, 24, 80, 25},
      {"main menu row 1, error reports", images::kMainMenu, 1, 1, 80, 1},
      {"main menu bar", images::kMainMenu, 35, 3, 80, 3},
      {"main menu boxes", images::kMainMenu, 35, 5, 80, 20},
      {"main menu row 18", images::kMainMenu, 1, 18, 80, 18},
      {"main menu row 20", images::kMainMenu, 1, 20, 80, 20},
      {"main menu rows 24-25", images::kMainMenu, 1, 24, 80, 25},
  };
  for (const Area& area : areas) {
    SCOPED_TRACE(area.name);
    for (int row = area.row1; row <= area.row2; ++row) {
      for (int col = area.col1; col <= area.col2; ++col) {
        // Each cell that is not blank gets its own message, so one run shows the whole extent of a
        // stray drawing.
        EXPECT_EQ(cell(area.image, col, row), kBlank) << "(" << col << "," << row << ")";
      }
    }
  }
}

// Rows 21 and 24 are compared with row 4 cell by cell, so what is then checked on row 4 alone
// holds for all three.
TEST(ArtImages, ReaderDividersAndLegend) {
  // Rows 21 and 24 repeat the divider of row 4.
  for (int row : {21, 24}) {
    SCOPED_TRACE(row);
    for (int col = 1; col <= 80; ++col)
      EXPECT_EQ(cell(images::kReader, col, row), cell(images::kReader, col, 4));
  }
  // The end cells are line characters (0xC4) in white, and the cells at columns 3 and 78 are
  // colons in light grey.
  for (int col : {1, 80}) EXPECT_EQ(cell(images::kReader, col, 4), 0x0FC4) << col;
  for (int col : {3, 78}) EXPECT_EQ(cell(images::kReader, col, 4), 0x073A) << col;
  int dark_lines = 0, dots = 0, gaps = 0;
  for (int col = 1; col <= 80; ++col) {
    const std::uint16_t c = cell(images::kReader, col, 4);
    // Each comparison adds 0 or 1, so one pass over the row gives all three counts.
    dark_lines += c == 0x08C4;
    dots += (c & 0xff) == 0xF9;
    // Blanks elsewhere on the row are not counted; the gaps must lie within columns 30 to 46.
    gaps += col >= 30 && col <= 46 && c == kBlank;
  }
  EXPECT_GT(dark_lines, 40) << "dark grey for most of its length";
  EXPECT_GT(dots, 0);
  EXPECT_GT(gaps, 0) << "blank gaps around columns 30-46";

  EXPECT_EQ(extent(images::kReader, 25), std::make_pair(17, 66));
  const std::string legend = row_text(images::kReader, 25, 17, 66);
  EXPECT_NE(legend.find("KELMARITH"), std::string::npos);
  EXPECT_NE(legend.find("Esc"), std::string::npos);
  for (int col = 17; col <= 66; ++col) {
    // The 0xFE squares between the words must be dark grey and are left out of the word check
    // below.
    if (ch(images::kReader, col, 25) == 0xFE) {
      EXPECT_EQ(attr(images::kReader, col, 25), 8u) << col;
    }
  }
  // Every word of the legend is shaded white, light cyan, cyan, dark grey.
  for (int col = 17; col <= 66; ++col) {
    const unsigned c = ch(images::kReader, col, 25);
    // A word starts at a character that is neither a space nor a square and has a space before it.
    // Column 17 starts the legend, so it counts without a look to its left. Just the first
    // character's colour is tested, not the rest of the shading.
    if (c != ' ' && c != 0xFE && (col == 17 || ch(images::kReader, col - 1, 25) == ' ')) {
      EXPECT_EQ(attr(images::kReader, col, 25), 15u) << "word at column " << col;
    }
  }
}

TEST(ArtImages, ReaderNameIsWhiteAndLightGrey) {
  int white_on_grey = 0;
  for (int row = 1; row <= 3; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const unsigned a = attr(images::kReader, col, row);
      if (blank(images::kReader, col, row)) continue;
      // The three attributes allowed are white on black, light grey on black and white on light
      // grey.
      EXPECT_TRUE(a == 0x0F || a == 0x07 || a == 0x7F) << "(" << col << "," << row << ") " << a;
      white_on_grey += a == 0x7F;
    }
  }
  EXPECT_GT(white_on_grey, 20);
}

// Covers the plain ASCII letters, so line, block and accented characters of the screen's character
// set do not pass as a signature.
bool letter(unsigned c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

TEST(ArtImages, LogosCarryTheirColoursAndSignatures) {
  // The closing logo: magenta, light magenta on magenta, white on light grey.
  int kinds[3] = {};
  for (int row = 1; row <= 9; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const unsigned a = attr(images::kCloser, col, row);
      // Magenta on black; the next two are light magenta (13) on magenta (5) and white (15) on
      // light grey (7). Other attributes are not counted and do not fail the test.
      kinds[0] += a == 0x05;
      kinds[1] += a == 0x5D;
      kinds[2] += a == 0x7F;
    }
  }
  // Each of the three must cover more than 20 of the 720 cells in these nine rows.
  for (int n : kinds) EXPECT_GT(n, 20);
  // The closing logo stands on rows 1 to 9, the top row included.
  for (int row : {1, 9}) EXPECT_NE(extent(images::kCloser, row).first, 0) << "closer row " << row;
  // Signatures at the right end of closer row 7 and main-menu row 17.
  const int closer_end = extent(images::kCloser, 7).second;
  EXPECT_GE(closer_end, 70);
  EXPECT_TRUE(letter(ch(images::kCloser, closer_end, 7)));
  const int menu_end = extent(images::kMainMenu, 17).second;
  EXPECT_GE(menu_end, 25);
  // Column 34 is the last one of the logo; from column 35 on, the menu boxes are drawn.
  EXPECT_LE(menu_end, 34);
  EXPECT_TRUE(letter(ch(images::kMainMenu, menu_end, 17)));
}

// The logos are shaped with half blocks and shaded with ramps of shade
// characters, not drawn as full blocks in flat colours: each uses upper and
// lower half blocks and at least three different shade cells (character and
// colour), the reader's three-row name included.
TEST(ArtImages, LogosAreShapedWithHalfBlocksAndShadedInRamps) {
  const Area logos[] = {
      {"reader name", images::kReader, 1, 1, 80, 3},
      {"closing logo", images::kCloser, 1, 1, 80, 9},
      {"main-menu logo", images::kMainMenu, 1, 2, 34, 17},
  };
  for (const Area& logo : logos) {
    SCOPED_TRACE(logo.name);
    int upper = 0, lower = 0;
    // Holds whole cells, so one shade character in two colours counts twice: 0x0FB1 and 0x07B1 are
    // two entries.
    std::set<std::uint16_t> shades;
    for (int row = logo.row1; row <= logo.row2; ++row) {
      for (int col = logo.col1; col <= logo.col2; ++col) {
        const unsigned c = ch(logo.image, col, row);
        upper += c == 0xDF;
        lower += c == 0xDC;
        // 0xB0 to 0xB2 are the light, medium and dark shade characters.
        if (c >= 0xB0 && c <= 0xB2) shades.insert(cell(logo.image, col, row));
      }
    }
    EXPECT_GT(upper, 5);
    EXPECT_GT(lower, 5);
    EXPECT_GE(shades.size(), 3u);
  }
}

TEST(ArtImages, CloserRulesNameAndAddresses) {
  for (int row : {13, 23}) {
    for (int col = 1; col <= 80; ++col)
      EXPECT_EQ(cell(images::kCloser, col, row), 0x08C4) << "(" << col << "," << row << ")";
  }
  EXPECT_EQ(extent(images::kCloser, 11), std::make_pair(13, 66));
  for (int col = 13; col <= 66; ++col) {
    const unsigned c = ch(images::kCloser, col, 11);
    // Spaces may have any colour here. Other characters must be white, and capital letters are
    // refused while digits and signs pass.
    if (c != ' ') {
      EXPECT_EQ(attr(images::kCloser, col, 11), 15u) << col;
      EXPECT_FALSE(c >= 'A' && c <= 'Z') << "lower-case at column " << col;
    }
  }
  for (int row = 14; row <= 17; ++row) {
    auto [first, last] = extent(images::kCloser, row);
    // The left edge is fixed at column 12, while the right end may vary from line to line up to
    // column 67.
    EXPECT_EQ(first, 12) << "row " << row;
    EXPECT_LE(last, 67) << "row " << row;
  }
  for (int row = 19; row <= 22; ++row) EXPECT_EQ(extent(images::kCloser, row).first, 18) << "row " << row;
  // The netmail node the articles give, to the right, in white.
  bool address = false;
  for (int row = 19; row <= 22; ++row) {
    // Cut at column 45, so that an address standing further left is not accepted.
    const std::string right = row_text(images::kCloser, row, 45, 80);
    const std::size_t at = right.find("3:640/917");
    if (at != std::string::npos) {
      address = true;
      // The text starts at column 45, so a match at position 5 stands at column 50. The colour is
      // tested on the first character of the address.
      EXPECT_EQ(attr(images::kCloser, 45 + static_cast<int>(at), row), 15u);
    }
  }
  // The address may be on any of the four rows, but a match on at least one is required.
  EXPECT_TRUE(address);
  EXPECT_NE(row_text(images::kCloser, 19, 18, 44).find("KELMARITH"), std::string::npos);
}

TEST(ArtImages, MainMenuLinesCaptionAndLegend) {
  for (int row : {2, 4}) {
    for (int col = 35; col <= 79; ++col)
      EXPECT_EQ(cell(images::kMainMenu, col, row), 0x08C4) << "(" << col << "," << row << ")";
    // The lines beside the menu stop one column short of the edge, unlike the closer's rules,
    // which fill all 80 columns.
    EXPECT_TRUE(blank(images::kMainMenu, 80, row));
  }
  for (int row : {21, 23}) {
    EXPECT_EQ(extent(images::kMainMenu, row), std::make_pair(2, 79));
    for (int col = 2; col <= 79; ++col)
      EXPECT_EQ(cell(images::kMainMenu, col, row), 0x08C4) << "(" << col << "," << row << ")";
  }
  // The caption ends at column 29, which keeps it clear of the menu box area that starts at column
  // 35.
  EXPECT_EQ(extent(images::kMainMenu, 19), std::make_pair(5, 29));
  EXPECT_NE(row_text(images::kMainMenu, 19).find("KELMARITH"), std::string::npos);
  EXPECT_NE(row_text(images::kMainMenu, 19).find("9"), std::string::npos);
  EXPECT_EQ(extent(images::kMainMenu, 22), std::make_pair(13, 71));
  const std::string legend = row_text(images::kMainMenu, 22);
  for (const char* word : {"Arrow", "Enter", "Esc", "3:640/917"}) {
    EXPECT_NE(legend.find(word), std::string::npos) << word;
  }
  // The logo keeps to columns 1-34 and to the blues and cyans.
  for (int row = 2; row <= 17; ++row) {
    for (int col = 1; col <= 34; ++col) {
      // The lines of rows 2 and 4 may run on into the logo's columns. Their line characters are
      // passed over, as dark grey would fail the colour check below.
      const bool line = (row == 2 || row == 4) && ch(images::kMainMenu, col, row) == 0xC4;
      if (blank(images::kMainMenu, col, row) || line) continue;
      const unsigned a = attr(images::kMainMenu, col, row);
      // The low four bits are the foreground. The mask of 7 keeps the blink bit out of the
      // background: 0x1B gives foreground 11 and background 1.
      const unsigned fg = a & 0x0f, bg = (a >> 4) & 7;
      // Blue, light blue, cyan and light cyan; the background below may be black, blue or cyan.
      EXPECT_TRUE(fg == 1 || fg == 9 || fg == 3 || fg == 11) << "(" << col << "," << row << ") " << a;
      EXPECT_TRUE(bg == 0 || bg == 1 || bg == 3) << "(" << col << "," << row << ") " << a;
    }
  }
}

}  // namespace
