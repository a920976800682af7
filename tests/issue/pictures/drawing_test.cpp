// Drawn pictures: PNGs and GIFs of every kind and shape the tests write
// themselves become GIFs of the mode's size, the drawing's shape kept (bars
// of black where it differs from 4:3), at most 256 colours, dithered only
// when asked, with the magazine's comment; what cannot be used is refused
// with one line naming the file and why, and no picture left behind.
#include "issue/pictures/drawing.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/helpers.h"

namespace kel::picture_maker {
namespace {

namespace fs = std::filesystem;

// A drawing as a function of the pixel: 8-bit RGBA.
using Paint = std::function<std::array<std::uint8_t, 4>(int x, int y)>;

std::array<std::uint8_t, 4> bright(int, int) { return {250, 180, 40, 255}; }

// Writes a PNG with libpng in one of its formats (8-bit grey, grey+alpha,
// RGB, RGBA, a colour-mapped RGB, or 16-bit linear RGB). Alpha is kept
// only where the format has it.
void write_png(const std::string& path, int width, int height, png_uint_32 format, const Paint& paint) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  const bool alpha = (format & PNG_FORMAT_FLAG_ALPHA) != 0;
  const int channels = alpha ? 4 : 3;
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto p = paint(x, y);
      std::copy(p.begin(), p.begin() + channels,
                rgba.begin() + (static_cast<std::size_t>(y) * width + x) * channels);
    }
  // Converted by libpng itself: read back in the target format, then written.
  png_image as_rgba = image;
  png_alloc_size_t size = 0;
  ASSERT_TRUE(png_image_write_get_memory_size(as_rgba, size, 0, rgba.data(), 0, nullptr));
  std::vector<std::uint8_t> encoded(size);
  ASSERT_TRUE(png_image_write_to_memory(&as_rgba, encoded.data(), &size, 0, rgba.data(), 0, nullptr));
  png_image back{};
  back.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&back, encoded.data(), size));
  back.format = format;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(back)), colormap(PNG_IMAGE_COLORMAP_SIZE(back));
  ASSERT_TRUE(png_image_finish_read(&back, nullptr, pixels.data(), 0, colormap.data())) << back.message;
  ASSERT_TRUE(png_image_write_to_file(&back, path.c_str(), 0, pixels.data(), 0, colormap.data()))
      << back.message;
}

// A GIF of up to 256 flat colours, as paint programs save them.
void write_gif_drawing(const std::string& path, int width, int height, const Paint& paint) {
  Indexed image;
  std::vector<std::array<std::uint8_t, 3>> colours;
  image.pixels.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto p = paint(x, y);
      const std::array<std::uint8_t, 3> rgb{p[0], p[1], p[2]};
      auto it = std::find(colours.begin(), colours.end(), rgb);
      if (it == colours.end()) it = colours.insert(colours.end(), rgb);
      ASSERT_LE(colours.size(), 256u);
      image.pixels[static_cast<std::size_t>(y) * width + x] = static_cast<GifByteType>(it - colours.begin());
    }
  for (std::size_t i = 0; i < colours.size(); ++i)
    image.palette[i] = {colours[i][0], colours[i][1], colours[i][2]};
  write_gif(path, image, width, height);
}

struct Gif {
  int width = 0, height = 0;
  std::vector<std::array<std::uint8_t, 3>> px;
  std::string comment;
  int colours_used = 0;
  const std::array<std::uint8_t, 3>& at(int x, int y) const {
    return px[static_cast<std::size_t>(y) * width + x];
  }
};

Gif read_gif(const std::string& path) {
  Gif out;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return out;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1) {
    const SavedImage& image = gif->SavedImages[0];
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    out.width = image.ImageDesc.Width;
    out.height = image.ImageDesc.Height;
    std::set<int> used;
    for (int i = 0; i < out.width * out.height; ++i) {
      const GifColorType c = map->Colors[image.RasterBits[i]];
      out.px.push_back({c.Red, c.Green, c.Blue});
      used.insert(image.RasterBits[i]);
    }
    out.colours_used = static_cast<int>(used.size());
    for (int b = 0; b < image.ExtensionBlockCount; ++b)
      if (image.ExtensionBlocks[b].Function == COMMENT_EXT_FUNC_CODE)
        out.comment.append(reinterpret_cast<const char*>(image.ExtensionBlocks[b].Bytes),
                           image.ExtensionBlocks[b].ByteCount);
  }
  DGifCloseFile(gif, &error);
  return out;
}

// The box of pixels that are not black: where the drawing went.
struct Box {
  int left, top, right, bottom;  // inclusive
};
Box drawn_box(const Gif& gif) {
  Box box{gif.width, gif.height, -1, -1};
  for (int y = 0; y < gif.height; ++y)
    for (int x = 0; x < gif.width; ++x) {
      const auto& p = gif.at(x, y);
      if (p[0] + p[1] + p[2] < 60) continue;
      box.left = std::min(box.left, x), box.right = std::max(box.right, x);
      box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
    }
  return box;
}

TEST(DrawnPicture, EveryKindAndShapeFillsTheScreenWithItsShapeKept) {
  struct Case {
    const char* name;
    const char* kind;  // png format or "gif"
    png_uint_32 format;
    int width, height;
    const char* mode;
    Box expected;  // the drawing's place on the screen
  };
  // 640x480 is 4:3 with square pixels; 320x200 shows 4:3 with pixels 1.2
  // times taller than wide, so a square drawing is 200 rows by 200*1.2 columns.
  const Case cases[] = {
      {"rgb 4:3", "png", PNG_FORMAT_RGB, 800, 600, "640x480", {0, 0, 639, 479}},
      {"rgba wide", "png", PNG_FORMAT_RGBA, 1000, 500, "640x480", {0, 80, 639, 399}},
      {"grey tall", "png", PNG_FORMAT_GRAY, 300, 600, "640x480", {200, 0, 439, 479}},
      {"grey+alpha square", "png", PNG_FORMAT_GA, 64, 64, "320x200", {40, 0, 279, 199}},
      {"colour-mapped wide", "png", PNG_FORMAT_RGB_COLORMAP, 1600, 400, "320x200", {0, 66, 319, 132}},
      {"16-bit linear 4:3", "png", PNG_FORMAT_LINEAR_RGB, 320, 240, "KEL9.DAT", {0, 0, 319, 199}},
      {"one pixel", "png", PNG_FORMAT_RGB, 1, 1, "640x480", {80, 0, 559, 479}},
      {"largest side", "png", PNG_FORMAT_RGB, 4096, 8, "640x480", {0, 239, 639, 239}},
      {"gif tall", "gif", 0, 150, 400, "640x480", {230, 0, 409, 479}},
      {"gif wide in 320x200", "gif", 0, 400, 100, "KEL5.DAT", {0, 160, 639, 319}},
  };
  harness::TempDir dir("kel-drawing");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string drawing = (dir / (std::string("drawing.") + c.kind)).string();
    const std::string out = (dir / "out.gif").string();
    if (std::string(c.kind) == "gif")
      write_gif_drawing(drawing, c.width, c.height, bright);
    else
      write_png(drawing, c.width, c.height, c.format, bright);
    const PictureSize mode = parse_mode(c.mode);
    ASSERT_NO_THROW(import_drawing(drawing, mode, true, out));
    const Gif gif = read_gif(out);
    ASSERT_EQ(gif.width, mode.width);
    ASSERT_EQ(gif.height, mode.height);
    EXPECT_EQ(gif.comment, kMagazineComment);
    const Box box = drawn_box(gif);
    // Within a pixel: the edges are averaged into their neighbours.
    EXPECT_NEAR(box.left, c.expected.left, 1);
    EXPECT_NEAR(box.top, c.expected.top, 1);
    EXPECT_NEAR(box.right, c.expected.right, 1);
    EXPECT_NEAR(box.bottom, c.expected.bottom, 1);
    // The drawing's colour (grey in the grey kinds) in the middle of its place.
    const RgbaDrawing read = read_drawing(drawing);
    const auto& middle =
        gif.at((c.expected.left + c.expected.right) / 2, (c.expected.top + c.expected.bottom) / 2);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(middle[k], read.rgba[k], 3) << "channel " << k;
  }
}

TEST(DrawnPicture, FlatColoursStayExactAndGradientsAreDitheredOnlyWhenAsked) {
  harness::TempDir dir("kel-drawing");
  const std::string drawing = (dir / "d.png").string(), out = (dir / "out.gif").string();
  // Four flat quadrants, far fewer than 256 colours, kept as drawn; the
  // transparent one is seen over black.
  const std::array<std::array<std::uint8_t, 4>, 4> quadrants = {
      {{255, 0, 0, 255}, {0, 128, 255, 255}, {20, 200, 20, 255}, {240, 240, 240, 0}}};
  write_png(drawing, 640, 480, PNG_FORMAT_RGBA,
            [&](int x, int y) { return quadrants[(y >= 240) * 2 + (x >= 320)]; });
  import_drawing(drawing, parse_mode("640x480"), true, out);
  const Gif flat = read_gif(out);
  for (int q = 0; q < 4; ++q) {
    const auto& p = flat.at(160 + 320 * (q % 2), 120 + 240 * (q / 2));
    const int a = quadrants[q][3];
    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}),
              (std::array<int, 3>{quadrants[q][0] * a / 255, quadrants[q][1] * a / 255,
                                  quadrants[q][2] * a / 255}));
  }

  // A smooth ramp of thousands of colours: at most 256 either way; the
  // dithered one changes index between neighbours far more often.
  write_png(drawing, 640, 480, PNG_FORMAT_RGB, [](int x, int y) {
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 255 / 639),
                                       static_cast<std::uint8_t>(y * 255 / 479),
                                       static_cast<std::uint8_t>(128 + (x - y) / 8), 255};
  });
  auto changes = [](const Gif& gif) {
    int n = 0;
    for (int y = 0; y < gif.height; ++y)
      for (int x = 1; x < gif.width; ++x) n += gif.at(x, y) != gif.at(x - 1, y);
    return n;
  };
  import_drawing(drawing, parse_mode("640x480"), false, out);
  const Gif plain = read_gif(out);
  import_drawing(drawing, parse_mode("640x480"), true, out);
  const Gif dithered = read_gif(out);
  EXPECT_LE(plain.colours_used, 256);
  EXPECT_GT(plain.colours_used, 200);
  EXPECT_LE(dithered.colours_used, 256);
  EXPECT_GT(changes(dithered), 3 * changes(plain)) << changes(dithered) << " against " << changes(plain);
  // Both stay close to the drawing: within 8 levels of red on average
  // (libimagequant 2.17, Debian 12's, keeps under 6; 4.x, Debian 13's,
  // under 7).
  for (const Gif* gif : {&plain, &dithered}) {
    double error = 0;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) error += std::abs(gif->at(x, y)[0] - x * 255 / 639);
    EXPECT_LT(error / (640 * 480), 8);
  }
}

TEST(DrawnPicture, WhatCannotBeUsedIsRefusedInOneLine) {
  harness::TempDir dir("kel-drawing");
  const std::string out = (dir / "out.gif").string();
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;  // writes the drawing
    std::string why;
  };
  const std::string png_signature = "\x89PNG\r\n\x1a\n";
  const Case cases[] = {
      {"missing", [](const std::string&) {}, "cannot be read: No such file or directory"},
      {"folder", [](const std::string& p) { fs::create_directory(p); }, "is a folder, not a picture"},
      {"empty", [](const std::string& p) { harness::write_file(p, ""); }, "is empty"},
      {"text", [](const std::string& p) { harness::write_file(p, "just words\n"); },
       "is not a PNG or GIF picture"},
      {"truncated png",
       [&](const std::string& p) {
         write_png(p, 64, 64, PNG_FORMAT_RGB, bright);
         fs::resize_file(p, 60);
       },
       "is not a readable PNG ("},
      {"png wider than the limit",
       [](const std::string& p) { write_png(p, 4097, 2, PNG_FORMAT_RGB, bright); },
       "is 4097x2 pixels; at most 4096 each way"},
      {"gif taller than the limit", [](const std::string& p) { write_gif_drawing(p, 2, 5000, bright); },
       "is 2x5000 pixels; at most 4096 each way"},
      {"broken gif",
       [](const std::string& p) { harness::write_file(p, std::string("GIF89a\x10\0\x10\0", 10)); },
       "is not a readable GIF ("},
      {"file over the limit",
       [&](const std::string& p) {
         harness::write_file(p, png_signature);
         fs::resize_file(p, (64 << 20) + 1);
       },
       "is larger than 64 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string drawing = (dir / c.name).string();
    c.make(drawing);
    harness::write_file(out, "an older picture");
    std::string message;
    try {
      import_drawing(drawing, parse_mode("640x480"), true, out);
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_EQ(message.rfind(drawing + ": " + c.why, 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(DrawnPicture, ModesAreTheIssuesOwn) {
  EXPECT_EQ(parse_mode("640x480").width, 640);
  EXPECT_EQ(parse_mode("320x200x256").height, 200);
  EXPECT_EQ(parse_mode("KEL8.DAT").width, 320);
  for (const char* bad : {"800x600", "640x480x16", "640x480x256x", "KEL99.DAT", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_mode(bad), std::runtime_error);
  }
  try {
    parse_mode("800x600");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "mode 800x600 is not 640x480x256 or 320x200x256");
  }
}

}  // namespace
}  // namespace kel::picture_maker
