// Writing the test GIFs: giflib's encoder, one call per record.
#include "tests/viewer/gif_fixture.h"

#include <gif_lib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kel::viewer::testing {

// Encodes a plan of palette, frames and timing into a GIF file, record by record in stream order,
// and hands out paths in a per-run folder for such files. The first failed giflib call clears a
// flag that skips the remaining records, yet the file is still closed and the colour map freed. A
// false result can therefore leave a partial file behind.
bool write_gif(const std::string& path, const GifPlan& plan) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (gif == nullptr) return false;
  int size = 2;
  int bits = 1;
  // A GIF colour table holds a power of two entries, at least 2: five colours give size 8 and bits
  // 3, and the spare entries stay black.
  while (size < static_cast<int>(plan.palette.size())) {
    size *= 2;
    ++bits;
  }
  std::vector<GifColorType> colours(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < plan.palette.size(); ++i)
    colours[i] = GifColorType{static_cast<GifByteType>(plan.palette[i] >> 16),
                              static_cast<GifByteType>(plan.palette[i] >> 8),
                              static_cast<GifByteType>(plan.palette[i])};
  ColorMapObject* map = GifMakeMapObject(size, colours.data());
  EGifSetGifVersion(gif, true);
  bool ok = EGifPutScreenDesc(gif, plan.width, plan.height, bits, plan.background, map) != GIF_ERROR;
  if (ok && plan.loop_extension) {
    const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // Sub-block id 1, then a 16-bit little-endian loop count, where 0 means repeat forever.
    const GifByteType loop[] = {1, 0, 0};
    ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
         EGifPutExtensionBlock(gif, sizeof app, app) != GIF_ERROR &&
         EGifPutExtensionBlock(gif, sizeof loop, loop) != GIF_ERROR &&
         EGifPutExtensionTrailer(gif) != GIF_ERROR;
  }
  for (const GifBlock& b : plan.blocks) {
    if (!ok) break;
    GraphicsControlBlock gcb{b.disposal, false, b.delay_cs,
                             b.transparent >= 0 ? b.transparent : NO_TRANSPARENT_COLOR};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    // A graphics control extension applies to the image that follows, so it must be written before
    // the descriptor.
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_ERROR;
    ok = ok && EGifPutImageDesc(gif, b.left, b.top, b.width, b.height, b.interlaced, nullptr) != GIF_ERROR;
    // An interlaced image is stored in pass order.
    std::vector<int> rows;
    if (b.interlaced) {
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      // For a height of 10 the order is 0 8, 4, 2 6, 1 3 5 7 9.
      for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < b.height; y += step[p]) rows.push_back(y);
    } else {
      for (int y = 0; y < b.height; ++y) rows.push_back(y);
    }
    for (int y : rows) {
      if (!ok) break;
      // Indices are row-major and must hold width times height entries; the copy gives giflib a
      // mutable buffer while the plan stays const.
      std::vector<GifPixelType> line(b.indices.begin() + static_cast<long>(y) * b.width,
                                     b.indices.begin() + static_cast<long>(y + 1) * b.width);
      ok = EGifPutLine(gif, line.data(), b.width) != GIF_ERROR;
    }
  }
  if (EGifCloseFile(gif, &error) == GIF_ERROR) ok = false;
  GifFreeMapObject(map);
  return ok;
}

std::string temp_path(const std::string& name) {
  // One folder for the run, removed when the test program ends.
  static const harness::TempDir dir("kel-viewer-test");
  return (dir / name).string();
}

}  // namespace kel::viewer::testing
