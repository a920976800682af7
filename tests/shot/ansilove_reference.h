// libansilove's own picture of ANSI bytes, the reference the art-page and
// whole-piece pictures are held against.
#pragma once

#include <ansilove.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <string_view>

#include "shot/vga_render.h"

namespace shot_test {

// Has libansilove draw ANSI bytes into a PNG in memory and decodes it to pixels for comparison.
// The defaults give 80 columns of 9-pixel cells, so a picture 720 pixels wide.
struct AnsiloveOptions {
  int columns = 80;
  int bits = 9;
  std::uint8_t font = ANSILOVE_FONT_CP437;
  bool ice = false;
};

inline shot::Image ansilove_reference(std::string_view bytes, const AnsiloveOptions& o = {}) {
  ansilove_ctx ctx;
  ansilove_options options;
  ansilove_init(&ctx, &options);
  options.columns = static_cast<std::int16_t>(o.columns);
  options.bits = static_cast<std::uint8_t>(o.bits);
  options.font = o.font;
  options.icecolors = o.ice;
  // The context wants a mutable pointer, so it gets a copy that lives until the function returns.
  std::string copy(bytes);
  ctx.buffer = reinterpret_cast<std::uint8_t*>(copy.data());
  ctx.length = copy.size();
  shot::Image image;
  if (ansilove_ansi(&ctx, &options) == 0) {
    // Must come before ansilove_clean, which frees the PNG buffer this span points into.
    image = shot::decode_png(std::span<const std::uint8_t>(ctx.png.buffer, ctx.png.length));
  } else {
    // Marks the test failed without stopping it; the caller gets a default-constructed Image.
    ADD_FAILURE() << "ansilove_ansi: " << ansilove_error(&ctx);
  }
  ctx.buffer = static_cast<std::uint8_t*>(MAP_FAILED);  // not ours to unmap
  ansilove_clean(&ctx);
  return image;
}

}  // namespace shot_test
