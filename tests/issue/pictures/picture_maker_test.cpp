// The picture maker: a scene becomes the same GIF bytes every time, at its
// mode's size and with the magazine's comment, and a broken scene fails with
// its line and the reason, leaving no half-made picture behind.
#include "issue/pictures/picture_maker.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/helpers.h"

namespace kel::picture_maker {
namespace {

namespace fs = std::filesystem;

class PictureMaker : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string write_scene(const std::string& text) const {
    const std::string scene = path("test.scene");
    harness::write_file(scene, text);
    return scene;
  }
  // The maker's one-line complaint, or "" when it made the picture.
  static std::string make(const std::string& scene, const std::string& gif) {
    try {
      make_picture(scene, gif);
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }

 private:
  harness::TempDir dir_{"kel-picture-maker"};
};

TEST_F(PictureMaker, SameSceneSameBytesAtTheModesSizeWithTheComment) {
  const std::string scene = write_scene(
      "picture KEL9.DAT\n"
      "gradient stops=#000000@0,#ff8000@1\n"
      "text text=\"HI 9\" x=0.5 y=0.4 h=0.2 stops=#ffffff@0,#4080ff@1 outline=#000000 outline_w=0.2\n");
  const std::string first = path("first.gif"), second = path("second.gif");
  ASSERT_EQ(make(scene, first), "");
  ASSERT_EQ(make(scene, second), "");
  EXPECT_EQ(harness::read_bytes(first), harness::read_bytes(second));

  int error = 0;
  GifFileType* gif = DGifOpenFileName(first.c_str(), &error);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  EXPECT_EQ(gif->SWidth, 320);  // KEL9.DAT is a 320x200x256 picture
  EXPECT_EQ(gif->SHeight, 200);
  ASSERT_EQ(gif->ImageCount, 1);
  std::string comment;
  for (int i = 0; i < gif->ImageCount; ++i)
    for (int b = 0; b < gif->SavedImages[i].ExtensionBlockCount; ++b) {
      const ExtensionBlock& block = gif->SavedImages[i].ExtensionBlocks[b];
      if (block.Function == COMMENT_EXT_FUNC_CODE)
        comment.append(reinterpret_cast<const char*>(block.Bytes), block.ByteCount);
    }
  EXPECT_EQ(comment, kMagazineComment);
  DGifCloseFile(gif, &error);
  EXPECT_EQ(fs::status(first).permissions() & fs::perms::others_read, fs::perms::others_read);
}

TEST_F(PictureMaker, BrokenScenesSayWhereAndWhy) {
  struct Case {
    const char* name;
    std::string scene;
    std::string message;  // after "SCENE"
  };
  const std::string head = "picture KEL5.DAT\n";
  const std::vector<Case> cases = {
      {"no picture line", "gradient\n", ": no 'picture FILE' line"},
      {"not an issue picture", "picture KEL99.DAT\n", ": KEL99.DAT is not one of the issue's pictures"},
      {"unknown layer", head + "\nsparkles count=3\n", ":3: unknown layer 'sparkles'"},
      {"misspelt setting", head + "stars cuont=3\n", ":2: layer 'stars' has no setting 'cuont'"},
      {"bad colour", head + "moon colour=#12345\n", ":2: colour '#12345' is not #rrggbb"},
      {"not a number", head + "stars count=many\n", ":2: count=many is not a number"},
      {"not a finite number", head + "stars top=nan\n", ":2: top=nan is not a number"},
      {"number out of range", head + "stars top=1e300\n",
       ":2: top=1e300 is out of range (at most 100000 either way)"},
      {"city of zero-width blocks", head + "city width=0\n", ":2: width must be at least 0.005"},
      {"city of zero-height windows", head + "city window_h=0.\n",
       ":2: window_w and window_h must be at least 0.001"},
      {"text of no height", head + "text text=\"A\" h=0\n", ":2: h must be above 0"},
      {"stop without a number", head + "gradient stops=#000000@x\n",
       ":2: stop '#000000@x' is not #rrggbb@position"},
      {"stops going down", head + "gradient stops=#000000@0.5,#ffffff@0.2\n",
       ":2: stops: stop positions must not go down"},
      {"text too wide", head + "text text=\"KELMARITH MAGAZINE\" h=0.3\n",
       ":2: text \"KELMARITH MAGAZINE\" is wider than the picture: shorten it or lower h"},
      {"letter without a glyph", head + "text text=\"A&B\" h=0.1\n", ":2: the font has no '&'"},
      {"dither of one level", head + "dither levels=1\n", ":2: levels must be 2 to 64"},
      {"dither of an odd size", head + "dither size=3\n", ":2: size is 2, 4 or 8"},
      {"monitor of no size", head + "monitor w=0\n", ":2: w and h must be above 0, border at least 0"},
      {"unclosed quote", head + "text text=\"KEL\n", ": line 2: unclosed quote"},
      {"setting without a key", head + "stars =3\n", ": line 2: '=3' is not key=value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string scene = write_scene(c.scene);
    const std::string out = path("broken.gif");
    harness::write_file(out, "an older picture");
    EXPECT_EQ(make(scene, out), scene + c.message);
    EXPECT_FALSE(fs::exists(out));
  }
  EXPECT_EQ(make(path("missing.scene"), path("x.gif")),
            path("missing.scene") + ": cannot read " + path("missing.scene"));
}

// Painting small pictures straight from scene text: what each of these
// layers promises, read off the pixels.
RgbImage paint(const std::string& layers, PictureSize size = {64, 48}) {
  return render_scene(parse_scene("picture KEL5.DAT\n" + layers), size);
}
double brightness(const std::array<std::uint8_t, 3>& p) { return (p[0] + p[1] + p[2]) / (3.0 * 255); }

TEST(PictureLayers, DitherCutsToItsLevelsAndKeepsTheAverage) {
  // Mid grey on two levels: every pixel black or white, half of them white.
  const RgbImage grey = paint("gradient stops=#808080@0,#808080@1\ndither levels=2 size=4\n");
  int white = 0;
  for (const auto& p : grey.px) {
    EXPECT_TRUE(brightness(p) == 0 || brightness(p) == 1);
    white += brightness(p) == 1;
  }
  EXPECT_NEAR(white / static_cast<double>(grey.px.size()), 0.5, 0.02);
  // Only the band asked for: above it the grey stays as painted.
  const RgbImage band = paint("gradient stops=#808080@0,#808080@1\ndither levels=2 top=0.5\n");
  EXPECT_EQ(band.px[5 * 64 + 5], (std::array<std::uint8_t, 3>{128, 128, 128}));
}

TEST(PictureLayers, CopperBarsAreWholeLinesInStepsOfTheirColour) {
  // One red bar 24 lines high in 4 steps: each picture line one colour
  // across, stepping up to the middle and down again, a few shades in all.
  const PictureSize size{64, 96};
  const RgbImage bar = paint(
      "gradient stops=#000000@0,#000000@1\n"
      "bars count=1 top=0.5 bottom=0.5 height=0.25 steps=4 stops=#ff0000@0,#ff0000@1\n",
      size);
  std::set<std::array<std::uint8_t, 3>> shades;
  int lit_lines = 0;
  double last = -1;
  bool rising = true;
  for (int y = 0; y < 96; ++y) {
    const auto& first = bar.px[static_cast<std::size_t>(y) * 64];
    for (int x = 1; x < 64; ++x)
      ASSERT_EQ(bar.px[static_cast<std::size_t>(y) * 64 + x], first) << "line " << y;
    if (brightness(first) == 0) continue;
    ++lit_lines;
    shades.insert(first);
    const double b = first[0];
    if (b < last) rising = false;
    if (!rising) {
      EXPECT_LE(b, last) << "line " << y << ": down again once past the middle";
    }
    last = b;
  }
  EXPECT_NEAR(lit_lines, 24, 2);
  EXPECT_LE(shades.size(), 5u);
  EXPECT_GE(shades.size(), 4u);
}

TEST(PictureLayers, StarsStayOffABrightSky) {
  // Top half night, bottom half a bright sunset band; stars scattered over both.
  const std::string sky = "gradient stops=#000000@0,#000000@0.5,#ffa060@0.5,#ffa060@1\n";
  const PictureSize size{160, 120};
  const RgbImage plain = paint(sky + "stars count=400 seed=3 brightness=3\n", size);
  const RgbImage limited = paint(sky + "stars count=400 seed=3 brightness=3 sky_limit=0.3\n", size);
  const RgbImage none = paint(sky, size);
  int lit_night = 0;
  // Rows clear of the edge between them, where a star's glow may spill over.
  for (std::size_t i = 0; i < none.px.size(); ++i) {
    const std::size_t row = i / 160;
    if (row >= 70) {
      EXPECT_EQ(limited.px[i], none.px[i]) << "a star on the band at " << i;
    } else if (row < 50) {
      lit_night += limited.px[i] != none.px[i];
      EXPECT_EQ(limited.px[i], plain.px[i]);
    }
  }
  EXPECT_GT(lit_night, 20);
}

TEST(PictureLayers, MonitorShowsWhatWasPaintedOnItsGlass) {
  // A red picture with a white middle, then the monitor: the middle of the
  // glass is still white, the room's corners dark, the case between them.
  const RgbImage shown = paint(
      "gradient stops=#ff0000@0,#ff0000@1\nhaze y=0.5 h=0.05 colour=#ffffff strength=1\n"
      "monitor x=0.5 y=0.5 w=0.6 h=0.6 border=0.06 scanlines=0 glare=0 room=#000000 light=#000000 "
      "desk_colour=#000000\n");
  EXPECT_GT(brightness(shown.px[24 * 64 + 32]), 0.8);
  const auto& red = shown.px[18 * 64 + 32];
  EXPECT_GT(red[0], 150);
  EXPECT_LT(red[1], 60);
  EXPECT_LT(brightness(shown.px[0]), 0.05);
  EXPECT_LT(brightness(shown.px[47 * 64 + 63]), 0.05);
}

}  // namespace
}  // namespace kel::picture_maker
