// Reading a picture file: the first frame of a GIF, composed onto its
// logical screen, as RGBA pixels. Everything about the GIF format lives in
// gif_image.cpp; the rest of the viewer sees only pixels or an error text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kel::viewer {

// Limits that keep a hostile or broken file from exhausting memory or time.
// The canvas bound is checked against the logical screen before anything is
// allocated: 4096x4096 RGBA is 64 MiB, far above any picture of the issue.
struct GifLimits {
  int max_side_px = 4096;
  int max_images = 1024;                  // image blocks read for the first frame
  std::int64_t max_decoded_px = 1 << 26;  // LZW output over all those blocks
};

struct RgbaImage {
  int width_px = 0;
  int height_px = 0;
  std::vector<std::uint8_t> pixels;  // width_px * height_px * 4, row by row
};

struct GifResult {
  bool ok = false;
  RgbaImage image;
  std::string error;     // one line, without the file name, when !ok
  int image_blocks = 0;  // image blocks the first frame is made of
};

// Reads the first frame of the GIF at `path`. The first frame is every image
// block up to and including the first one that carries a display delay (a
// still GIF made of several tiles therefore shows whole); each block is
// drawn with its transparency and the disposal of the block before it.
// Pixels never covered are the background colour of the global colour map,
// or black without one.
GifResult load_first_frame(const std::string& path, const GifLimits& limits = {});

}  // namespace kel::viewer
