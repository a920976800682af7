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

}  // namespace
}  // namespace kel::viewer
