// A drawn picture from a contributor, as the issue gets it: a PNG written
// here, made into a GIF by the picture tool, and shown by the real viewer
// in a pty: the drawing keeps its shape on the 4:3 screen.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/helpers.h"
#include "tests/support/pty_terminal.h"

namespace kel::picture_maker {
namespace {

using harness::Millis;

// A 2:1 drawing, bright all over: a sunset band with a sun.
void write_wide_png(const std::string& path) {
  constexpr int kWidth = 600, kHeight = 300;
  std::vector<png_byte> rgb(kWidth * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      png_byte* p = &rgb[(y * kWidth + x) * 3];
      const bool sun = std::hypot(x - 300, y - 150) < 80;
      p[0] = sun ? 255 : static_cast<png_byte>(120 + y * 100 / kHeight);
      p[1] = sun ? 230 : 60;
      p[2] = sun ? 120 : static_cast<png_byte>(200 - y * 100 / kHeight);
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kWidth;
  image.height = kHeight;
  image.format = PNG_FORMAT_RGB;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) << image.message;
}

TEST(DrawnPictureInTheViewer, ShowsAtItsShapeOnTheFourByThreeScreen) {
  harness::TempDir dir("kel-drawing-e2e");
  const std::string drawing = (dir / "sunset.png").string(), picture = (dir / "KEL7.DAT").string();
  write_wide_png(drawing);
  const harness::ProgramRun made =
      harness::run_program({KEL_MAKE_PICTURE_PATH, "--import", drawing, "--mode", "KEL7.DAT", picture});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.err, "");

  // Cells of 10x20 pixels: the 4:3 screen is 67x25 cells at columns 7-73,
  // and the 2:1 drawing on it is 67 cells wide and about 17 rows high.
  harness::Launch launch;
  launch.argv = {KEL_VIEWER_PATH, "-SUPPRESS", "-Q", "-M", "640x480x256", picture};
  launch.env = {"TERM=xterm-256color", "PATH=/usr/bin:/bin", "LANG=C.UTF-8", "KEL_VIEWER_OUTPUT=symbols"};
  launch.env_only = true;
  launch.cell_width_px = 10;
  launch.cell_height_px = 20;
  harness::PtyTerminal term(launch);
  ASSERT_TRUE(term.settle(Millis(300), Millis(10000)));
  int left = 81, right = 0, top = 26, bottom = 0;
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      const harness::Cell cell = term.cell(col, row);
      const std::uint32_t c = cell.bg_rgb;
      if (cell.default_bg || ((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255) < 90) continue;
      left = std::min(left, col), right = std::max(right, col);
      top = std::min(top, row), bottom = std::max(bottom, row);
    }
  const int width_px = (right - left + 1) * 10, height_px = (bottom - top + 1) * 20;
  EXPECT_NEAR(left, 7, 1);
  EXPECT_NEAR(right, 73, 1);
  EXPECT_NEAR((top + bottom) / 2.0, 13, 1) << "centred between bars of black";
  EXPECT_NEAR(static_cast<double>(width_px) / height_px, 2.0, 0.15) << term.screen_text();
  term.type("x");
  EXPECT_TRUE(term.wait_for_exit(Millis(5000)));
}

}  // namespace
}  // namespace kel::picture_maker
