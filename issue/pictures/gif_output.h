// The picture files: 8-bit RGB reduced to one palette of at most 256
// colours and written as a single-image GIF with the magazine's comment.
#pragma once

#include <gif_lib.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kel::picture_maker {

inline constexpr const char* kMagazineComment = "KELMARITH Magazine, issue nine";

struct RgbImage {
  int width = 0, height = 0;
  std::vector<std::array<std::uint8_t, 3>> px;  // rows top down
};

struct Indexed {
  std::vector<GifByteType> pixels;
  std::array<GifColorType, 256> palette{};  // entries past `colours` are black
  int colours = 0;
};

// Both choose at most 256 colours with libimagequant. Throws std::runtime_error.
//
// For scenes: every pixel mapped onto the palette through a 4x4 ordered
// dither of about one palette step, so smooth skies do not band.
Indexed reduce_to_256(const RgbImage& image);
// For drawings: libimagequant's own mapping, with Floyd-Steinberg
// dithering when `dither`.
Indexed quantize(const RgbImage& image, bool dither);

// Writes the GIF readable by everyone (0644); throws std::runtime_error
// naming the path and the reason.
void write_gif(const std::string& path, const Indexed& image, int width, int height);

}  // namespace kel::picture_maker
