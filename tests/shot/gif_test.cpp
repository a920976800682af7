// The GIF writer on its own: delays in hundredths of a second, and refusals
// that leave no file behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "shot/gif_writer.h"
#include "tests/support/helpers.h"

namespace {
namespace fs = std::filesystem;

// A hundredth is 10 ms, so 8 ms is 0.8 and gives 1, while 15 ms is 1.5 and gives 2. The last row
// comes to 100,000,000 hundredths and must stop at 0xFFFF, not wrap.
TEST(GifWriter, DelaysRoundToHundredthsButNeverToZero) {
  struct Row {
    const char* name;
    unsigned long long ms;
    unsigned cs;
  };
  const Row rows[] = {
      {"no time at all still shows", 0, 1},
      {"a menu pass of 8 ms", 8, 1},
      {"rounds half up", 15, 2},
      {"the erase settle of 150 ms", 150, 15},
      {"the dialogue's 2.5 s", 2500, 250},
      {"longer than the field holds", 1'000'000'000ULL, 0xFFFF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(shot::gif_delay_cs(row.ms), row.cs);
  }
}

// The cast comes before the multiplication, so the pixel count is computed in size_t, not int.
shot::Image plain(int width, int height, std::uint32_t colour) {
  return {width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, colour)};
}

TEST(GifWriter, RefusalsLeaveNoFile) {
  const harness::TempDir scratch("kel-gif-test");
  const fs::path dir = scratch.path();

  shot::Image many = plain(300, 1, 0);
  // Makes 300 distinct colours, even in the low 24 bits: 255 gives 0xFFFFFF and 256 gives
  // 0x1010100, whose low bytes 0x010100 are no grey.
  for (std::uint32_t i = 0; i < 300; ++i) many.pixels[i] = i * 0x010101u;
  struct Row {
    const char* name;
    std::vector<shot::GifFrame> frames;
  };
  const Row rows[] = {
      {"no frames", {}},
      {"more than 256 colours", {{many, 1}}},
      {"frames of different sizes", {{plain(4, 4, 0), 1}, {plain(5, 4, 0), 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THROW(shot::write_gif(dir / "out.gif", row.frames), std::runtime_error);
    // Checking the whole directory also catches a leftover under another name.
    EXPECT_TRUE(fs::is_empty(dir));
  }
  // The frame itself is plain, so the refusal has to come from the absent directory.
  EXPECT_THROW(shot::write_gif(dir / "missing" / "out.gif", {{plain(4, 4, 0), 1}}), std::runtime_error);
}

}  // namespace
