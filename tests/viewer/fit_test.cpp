// The picture's box on the terminal: a 4:3 screen stays 4:3 within 3 %
// whatever the terminal's size and cell shape, fills one side (but for a
// cell or three given up for the shape), and sits centred.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "viewer/show.h"

namespace kel::viewer {
namespace {

TEST(FitPicture, KeepsFourByThreeWithinThreePercent) {
  struct Case {
    const char* name;
    int cols, rows;
    double cell_w, cell_h;
  };
  const Case cases[] = {
      {"80x25, cells assumed twice as tall", 80, 25, 1, 2},
      {"80x24 xterm 9x18 cells", 80, 24, 9, 18},
      {"200x50 wide terminal", 200, 50, 8, 17},
      {"40x60 tall terminal", 40, 60, 10, 20},
      {"132x43 with square-ish cells", 132, 43, 10, 12},
      {"small 20x10", 20, 10, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CellBox box = fit_picture(c.cols, c.rows, c.cell_w, c.cell_h, 4.0 / 3.0);
    const double shape = (box.cols * c.cell_w) / (box.rows * c.cell_h);
    EXPECT_NEAR(shape / (4.0 / 3.0), 1.0, 0.03) << box.cols << "x" << box.rows;
    EXPECT_TRUE(box.cols >= c.cols - 3 || box.rows >= c.rows - 3) << "fills neither side";
    EXPECT_LE(box.col + box.cols, c.cols);
    EXPECT_LE(box.row + box.rows, c.rows);
    EXPECT_LE(std::abs((c.cols - box.cols) - 2 * box.col), 1);
    EXPECT_LE(std::abs((c.rows - box.rows) - 2 * box.row), 1);
  }
}

// The whole window is the picture's, centred, for every protocol; only a
// protocol that moves the cursor below the image gives up the bottom row.
TEST(PlacePicture, LargestFourByThreeOfTheWholeWindowCentred) {
  struct Case {
    const char* name;
    int cols, rows;
    Placement how;
    CellBox want;  // col, row, cols, rows
  };
  const Placement kitty{PixelMode::kKitty, false, false, false};
  const Placement sixel{PixelMode::kSixels, false, true, false};
  const Placement sixel_below{PixelMode::kSixels, false, false, false};
  const Placement cells{PixelMode::kSymbols, false, false, false};
  const Placement kitty_in_tmux{PixelMode::kKitty, true, false, false};
  const Placement iterm2{PixelMode::kIterm2, false, false, false};
  const Placement sixel_most{PixelMode::kSixels, false, true, false, 1000, 1000};
  const Placement sixel_small{PixelMode::kSixels, false, true, false, 600, 400};
  const Placement kitty_most{PixelMode::kKitty, false, false, false, 1000, 1000};
  // Cells of 10x20 pixels: 80x25 is 800x500, so 4:3 is 667x500.
  const Case cases[] = {
      {"kitty 80x25", 80, 25, kitty, {6, 0, 67, 25}},
      {"kitty 100x40", 100, 40, kitty, {0, 1, 100, 38}},
      {"kitty 120x30", 120, 30, kitty, {20, 0, 80, 30}},
      // 664x498 in whole bands, 68 pixels either side: column 7 is 70.
      {"sixel 80x25, cursor kept beside", 80, 25, sixel, {7, 0, 67, 25}},
      {"sixel 120x30, cursor kept beside", 120, 30, sixel, {20, 0, 80, 30}},
      {"cells 80x25", 80, 25, cells, {6, 0, 67, 25}},
      {"cells 100x40", 100, 40, cells, {0, 1, 100, 38}},
      {"sixel 80x25, cursor moves below", 80, 25, sixel_below, {8, 0, 64, 24}},
      {"kitty through tmux", 80, 25, kitty_in_tmux, {8, 0, 64, 24}},
      {"iTerm2 80x25", 80, 25, iterm2, {8, 0, 64, 24}},
      // xterm draws no sixel image over 1000x1000: at 100x40 the picture
      // is 1000x760 and fits; at 120x60 it would be 1200x900, so it is
      // fitted to 100 columns and centred.
      {"sixel 100x40, largest 1000x1000", 100, 40, sixel_most, {0, 1, 100, 38}},
      {"sixel 120x60, largest 1000x1000", 120, 60, sixel_most, {10, 11, 100, 38}},
      // Sixels are placed in pixels: 528x396 within 600x400, from the
      // cell nearest the centred position (336 pixels in: column 34).
      {"sixel 120x60, largest 600x400", 120, 60, sixel_small, {34, 20, 53, 20}},
      {"kitty 120x60 ignores a sixel limit", 120, 60, kitty_most, {0, 7, 120, 45}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CellBox box = place_picture(c.cols, c.rows, 10, 20, 4.0 / 3.0, c.how);
    EXPECT_EQ(box.col, c.want.col);
    EXPECT_EQ(box.row, c.want.row);
    EXPECT_EQ(box.cols, c.want.cols);
    EXPECT_EQ(box.rows, c.want.rows);
  }
}

// The web page's GIF, sized in pixels, with the bottom row free for the
// cursor: centred on the whole screen from the nearest cell, moved back a
// row only when it would reach into the free row, and drawn a pixel
// smaller where a fractional cell makes it miss its row by a sliver.
TEST(PlacePicture, InlineGifCentredOnTheWholeScreenInPixels) {
  struct Case {
    const char* name;
    int cols, rows;
    double cell_w, cell_h;
    PictureBox want;  // col, row, cols, rows, then pixels
  };
  const Case cases[] = {
      // 720x475: 608x456 above the free row, 56 pixels either side.
      {"the page, 80x25, zoom 1", 80, 25, 9, 19, {{6, 0, 68, 24}, 608, 456}},
      // 900x760: 900x675, 42 pixels above and below: row 2 starts at 38.
      {"the page, 100x40, zoom 1", 100, 40, 9, 19, {{0, 2, 100, 36}, 900, 675}},
      // 768x480: 613x460 fills the area; row 1 would reach the free row.
      {"the page, 80x25, zoom 1.25", 80, 25, 9.6, 19.2, {{8, 0, 64, 24}, 613, 460}},
      // 960x768: 960x720, 24 pixels above and below: row 1 starts at 19.2.
      {"the page, 100x40, zoom 1.25", 100, 40, 9.6, 19.2, {{0, 1, 100, 38}, 960, 720}},
      // 1204x950: 1204x903 from row 1 ends 0.75 pixels into the free row.
      {"12.04x23.75 cells, 100x40", 100, 40, 12.04, 23.75, {{0, 1, 100, 38}, 1203, 902}},
  };
  const Placement gif{PixelMode::kInlineGif, false, false, false};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PictureBox box = place_picture(c.cols, c.rows, c.cell_w, c.cell_h, 4.0 / 3.0, gif);
    EXPECT_EQ(box.col, c.want.col);
    EXPECT_EQ(box.row, c.want.row);
    EXPECT_EQ(box.cols, c.want.cols);
    EXPECT_EQ(box.rows, c.want.rows);
    EXPECT_EQ(box.width_px, c.want.width_px);
    EXPECT_EQ(box.height_px, c.want.height_px);
  }
}

}  // namespace
}  // namespace kel::viewer
