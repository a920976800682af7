/*
 * Reduces a true-colour picture to a 256-entry palette with indexed pixels and writes that as a
 * GIF. Both reductions take their palette from libimagequant: quantize also lets it map the
 * pixels, while reduce_to_256 maps them itself through an ordered dither and a cache of nearest
 * colours. write_gif then sends the result through giflib, whose calls must come in file order:
 * screen, comment, image, lines. Failures are thrown as std::runtime_error.
 */
#include "issue/pictures/gif_output.h"

#include <fcntl.h>
#include <libimagequant.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace kel::picture_maker {
namespace {

// libimagequant's palette, and its remapping onto it when `remap`. It keeps
// the small bright areas (a moon, a sun's rim, lettering) that a median
// cut merges into their surroundings.
Indexed run_libimagequant(const RgbImage& image, bool remap, float dither) {
  // libimagequant reads this buffer in place instead of copying it, so it must outlive `input`;
  // being declared first, it is destroyed last.
  std::vector<std::uint8_t> rgba(image.px.size() * 4);
  for (std::size_t i = 0; i < image.px.size(); ++i) {
    for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = image.px[i][c];
    rgba[i * 4 + 3] = 255;
  }
  const auto attr = std::unique_ptr<liq_attr, void (*)(liq_attr*)>(liq_attr_create(), liq_attr_destroy);
  if (!attr) throw std::runtime_error("the colour quantizer cannot start");
  liq_set_max_colors(attr.get(), 256);
  liq_set_speed(attr.get(), 1);  // the slowest, finest search: a picture is made once
  const auto input = std::unique_ptr<liq_image, void (*)(liq_image*)>(
      liq_image_create_rgba(attr.get(), rgba.data(), image.width, image.height, 0), liq_image_destroy);
  if (!input) throw std::runtime_error("the colour quantizer refused the picture");
  liq_result* raw = nullptr;
  if (liq_image_quantize(input.get(), attr.get(), &raw) != LIQ_OK)
    throw std::runtime_error("the colour quantizer failed");
  const auto result = std::unique_ptr<liq_result, void (*)(liq_result*)>(raw, liq_result_destroy);
  Indexed out;
  if (remap) {
    liq_set_dithering_level(result.get(), dither);
    out.pixels.resize(image.px.size());
    if (liq_write_remapped_image(result.get(), input.get(), out.pixels.data(), out.pixels.size()) != LIQ_OK)
      throw std::runtime_error("the colour quantizer failed");
  }
  // Fetched after the remapping, since libimagequant may adjust the palette while it maps the
  // pixels.
  const liq_palette* chosen = liq_get_palette(result.get());
  out.colours = static_cast<int>(std::min(chosen->count, 256u));
  for (int i = 0; i < out.colours; ++i)
    out.palette[i] = GifColorType{chosen->entries[i].r, chosen->entries[i].g, chosen->entries[i].b};
  return out;
}

}  // namespace

Indexed reduce_to_256(const RgbImage& image) {
  const std::vector<std::array<std::uint8_t, 3>>& rgb = image.px;
  const int width = image.width, height = image.height;
  const std::size_t n = rgb.size();
  Indexed out = run_libimagequant(image, false, 0);
  const int size = out.colours;
  // A 4x4 Bayer dither of about one palette step; nearest colours are cached
  // per 6-bit-per-channel cell.
  constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  std::vector<std::int16_t> cache(1 << 18, -1);
  auto nearest = [&](int rr, int gg, int bb) {
    // Six bits per channel make an 18-bit index, so white gives 262143, the last of the 1 << 18
    // entries. Reds 100 and 103 share cell 25, and the first colour met in a cell settles the
    // palette entry for all later ones in it.
    const int key = ((rr >> 2) << 12) | ((gg >> 2) << 6) | (bb >> 2);
    if (cache[key] >= 0) return static_cast<GifByteType>(cache[key]);
    int best = 0;
    long best_d = 1L << 40;
    for (int i = 0; i < size; ++i) {
      const long dr = rr - out.palette[i].Red, dg = gg - out.palette[i].Green, db = bb - out.palette[i].Blue;
      // Green differences weigh most and blue least; on a tie the lower palette index stays.
      const long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
      if (d < best_d) {
        best_d = d;
        best = i;
      }
    }
    cache[key] = static_cast<std::int16_t>(best);
    return static_cast<GifByteType>(best);
  };
  out.pixels.resize(n);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      // Integer division cuts towards zero, so matrix values 0 to 15 give offsets from -5 to 4;
      // the clamps below keep the sums valid for the cache index.
      const int offset = (kBayer[y & 3][x & 3] - 8) * 5 / 8;  // about +-5 of 255
      out.pixels[i] = nearest(std::clamp(rgb[i][0] + offset, 0, 255), std::clamp(rgb[i][1] + offset, 0, 255),
                              std::clamp(rgb[i][2] + offset, 0, 255));
    }
  for (int i = size; i < 256; ++i) out.palette[i] = GifColorType{0, 0, 0};
  return out;
}

Indexed quantize(const RgbImage& image, bool dither) {
  return run_libimagequant(image, true, dither ? 1.0f : 0.0f);
}

void write_gif(const std::string& path, const Indexed& image, int width, int height) {
  int error = 0;
  // giflib's own open makes the file private (0600); the files are for everyone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  // On success giflib owns the descriptor and EGifCloseFile closes it; on failure it has to be
  // closed here.
  GifFileType* gif = EGifOpenFileHandle(fd, &error);
  if (gif == nullptr) {
    ::close(fd);
    throw std::runtime_error("cannot write " + path + ": " + GifErrorString(error));
  }
  // giflib accepts only powers of two as a map size, so the full 256 entries are passed even when
  // fewer colours were chosen.
  ColorMapObject* map = GifMakeMapObject(256, image.palette.data());
  bool ok = map != nullptr;
  EGifSetGifVersion(gif, true);
  ok = ok && EGifPutScreenDesc(gif, width, height, 8, 0, map) != GIF_ERROR;
  ok = ok && EGifPutComment(gif, kMagazineComment) != GIF_ERROR;
  ok = ok && EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_ERROR;
  for (int y = 0; ok && y < height; ++y)
    ok = EGifPutLine(gif, const_cast<GifByteType*>(&image.pixels[static_cast<std::size_t>(y) * width]),
                     width) != GIF_ERROR;
  // Saved first because EGifCloseFile frees `gif`. Closing also writes the file's trailer, so it
  // can fail after every line went through, and its own code is then the one reported.
  const int write_error = gif->Error;
  if (EGifCloseFile(gif, &error) == GIF_ERROR) ok = false;
  GifFreeMapObject(map);
  if (!ok)
    throw std::runtime_error("cannot write " + path + ": " +
                             GifErrorString(write_error ? write_error : error));
}

}  // namespace kel::picture_maker
