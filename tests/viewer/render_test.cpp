// What a drawing for tmux passthrough sends: a sixel image in a single
// wrapper no larger than tmux takes, a kitty image with its last chunk
// apart, so it can follow once tmux has put the outer cursor back.
#include "viewer/render.h"

#include <chafa.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace kel::viewer {
namespace {

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Noise: the costliest picture to encode.
RgbaImage noise(int width, int height) {
  RgbaImage image;
  image.width_px = width;
  image.height_px = height;
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(random());
  return image;
}

TEST(RenderThroughTmux, SixelsFitOneWrapperAndKittysLastChunkGoesApart) {
  const RgbaImage frame = noise(640, 480);
  char term[] = "TERM=foot";
  char* env[] = {term, nullptr};
  ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), env);
  char kitty_term[] = "TERM=xterm-kitty";
  char* kitty_env[] = {kitty_term, nullptr};
  ChafaTermInfo* kitty_info = chafa_term_db_detect(chafa_term_db_get_default(), kitty_env);

  RenderRequest request;
  request.frame = &frame;
  request.cols = 120;
  request.rows = 40;
  request.cell = CellSize{10, 20, true};
  request.choice.in_tmux = true;
  request.choice.tmux_passthrough = true;
  request.sixel_max_width_px = 1000;
  request.sixel_max_height_px = 1000;

  request.mode = PixelMode::kSixels;
  request.info = info;
  const Drawing sixels = render(request);
  EXPECT_EQ(sixels.image.rfind("\x1bPtmux;\x1b\x1bP0;1;0q", 0), 0u);
  EXPECT_EQ(count(sixels.image, "\x1bPtmux;"), 1u);
  EXPECT_LE(sixels.image.size(), kTmuxWrapperMaxBytes);
  EXPECT_GT(sixels.image.size(), kTmuxWrapperMaxBytes / 2) << "shrunk far more than needed";
  EXPECT_TRUE(sixels.image_end.empty());

  request.mode = PixelMode::kKitty;
  request.info = kitty_info;
  const Drawing kitty = render(request);
  EXPECT_EQ(kitty.image.rfind("\x1bPtmux;\x1b\x1b_G", 0), 0u);
  EXPECT_EQ(kitty.image_end.rfind("\x1bPtmux;\x1b\x1b_G", 0), 0u);
  EXPECT_EQ(count(kitty.image_end, "\x1bPtmux;"), 1u) << "the last chunk alone";
  EXPECT_NE(kitty.image_end.find("m=0"), std::string::npos);
  EXPECT_EQ(kitty.image.find("m=0"), std::string::npos);
  chafa_term_info_unref(info);
  chafa_term_info_unref(kitty_info);
}

}  // namespace
}  // namespace kel::viewer
