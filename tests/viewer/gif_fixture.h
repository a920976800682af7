// Small GIFs made on the spot for the viewer's tests: a logical screen, a
// global palette and image blocks with their control extensions, written
// with giflib so each fixture is exactly the case it names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/helpers.h"

namespace kel::viewer::testing {

struct GifBlock {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> indices;  // width * height, row by row (in display order)
  int delay_cs = 0;                   // display delay, 1/100 s
  int disposal = 0;                   // 0 unspecified, 1 keep, 2 background, 3 previous
  int transparent = -1;               // palette index or -1
  bool interlaced = false;
};

struct GifPlan {
  int width = 0, height = 0;
  int background = 0;  // palette index of the screen background
  std::vector<std::uint32_t> palette = {0x000000, 0xff0000, 0x00ff00, 0x0000ff};  // 0xRRGGBB
  bool loop_extension = false;  // NETSCAPE2.0, as animations carry
  std::vector<GifBlock> blocks;
};

// Writes `plan` to `path`; returns false if giflib refused.
bool write_gif(const std::string& path, const GifPlan& plan);

// A fresh path under the test's temporary directory.
std::string temp_path(const std::string& name);

using harness::read_bytes;
using harness::write_bytes;

}  // namespace kel::viewer::testing
