// The GIF reader: the first frame composed as a browser would show it, and
// broken or hostile files refused with a clear reason and bounded memory.
#include "viewer/gif_image.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/viewer/gif_fixture.h"

namespace kel::viewer {
namespace {

using testing::GifBlock;
using testing::GifPlan;

// Gets GIFs in two ways, written by giflib from a plan or put together byte by byte, passes each
// to load_first_frame by path, and checks either the composed pixels or the text of the refusal.
// Composed frames are turned into rows of letters, so a mismatch prints as a small picture. Broken
// input comes from cutting a valid file or from header() and append_block(), which can claim sizes
// that no pixel data backs. The memory test reads its file in a forked child, so the address space
// limit set there leaves the test process alone.
std::uint32_t pixel(const RgbaImage& image, int x, int y) {
  const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width_px + x) * 4];
  return (static_cast<std::uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
}

// Rows of the composed picture as letters: R red, G green, B blue.
std::vector<std::string> letters(const RgbaImage& image) {
  std::vector<std::string> rows;
  for (int y = 0; y < image.height_px; ++y) {
    std::string row;
    for (int x = 0; x < image.width_px; ++x) {
      // Black, index 0 of the default palette, ends up as '?' like other unexpected colours, so a
      // transparent pixel drawn by mistake shows in the diff.
      switch (pixel(image, x, y)) {
        case 0xff0000: row += 'R'; break;
        case 0x00ff00: row += 'G'; break;
        case 0x0000ff: row += 'B'; break;
        default: row += '?';
      }
    }
    rows.push_back(row);
  }
  return rows;
}

GifBlock solid(int left, int top, int width, int height, std::uint8_t index) {
  GifBlock b;
  b.left = left;
  b.top = top;
  b.width = width;
  b.height = height;
  b.indices.assign(static_cast<std::size_t>(width) * height, index);
  return b;
}

GifResult load(const GifPlan& plan, const std::string& name) {
  const std::string path = testing::temp_path(name);
  // ASSERT_TRUE cannot stand here, since it returns without a value; callers check r.ok
  // themselves.
  EXPECT_TRUE(testing::write_gif(path, plan));
  return load_first_frame(path);
}

struct ComposeCase {
  const char* name;
  GifPlan plan;
  std::vector<std::string> expected;
};

TEST(GifFirstFrame, ComposesTheFirstFrameOnly) {
  // Background index 3 (blue) shows wherever no block drew.
  auto tiles = [] {
    // The plan keeps its default palette, so index 1 is red, 2 green and 3 blue.
    GifPlan s;
    s.width = 4;
    s.height = 2;
    s.background = 3;
    return s;
  };
  std::vector<ComposeCase> cases;
  {
    ComposeCase c{"one block, uncovered area is the background", tiles(), {"RRBB", "RRBB"}};
    c.plan.blocks = {solid(0, 0, 2, 2, 1)};
    cases.push_back(c);
  }
  {
    // A still picture stored as tiles without delays is one frame.
    ComposeCase c{"tiles without delay make one frame", tiles(), {"RRGG", "RRGG"}};
    // Neither block has a delay, so reading must go on past the first one; stopping there would
    // give RRBB.
    c.plan.blocks = {solid(0, 0, 2, 2, 1), solid(2, 0, 2, 2, 2)};
    cases.push_back(c);
  }
  {
    ComposeCase c{"a delay ends the first frame", tiles(), {"RRBB", "RRBB"}};
    GifBlock first = solid(0, 0, 2, 2, 1);
    // The second block covers the whole screen, so drawing past this 0.1 s delay would turn every
    // letter to G.
    first.delay_cs = 10;
    c.plan.blocks = {first, solid(0, 0, 4, 2, 2)};
    cases.push_back(c);
  }
  {
    ComposeCase c{"an animation shows its first image", tiles(), {"RRBB", "RRBB"}};
    // No block here has a delay: the loop extension is the one thing that sets this plan apart
    // from tiles of a still picture.
    c.plan.loop_extension = true;
    c.plan.blocks = {solid(0, 0, 2, 2, 1), solid(0, 0, 4, 2, 2)};
    cases.push_back(c);
  }
  {
    ComposeCase c{"transparent pixels keep what is below", tiles(), {"RGRR", "RRGR"}};
    GifBlock top = solid(0, 0, 4, 2, 0);
    // Position 1 is row 0, column 1, and position 6 is row 1, column 2; these two turn green and
    // the zeros leave the red below.
    top.indices = {0, 2, 0, 0, 0, 0, 2, 0};
    top.transparent = 0;
    c.plan.blocks = {solid(0, 0, 4, 2, 1), top};
    cases.push_back(c);
  }
  {
    ComposeCase c{"disposal to background clears the block", tiles(), {"BBGB", "BBBB"}};
    GifBlock first = solid(0, 0, 2, 2, 1);
    // Disposal takes effect before the next block is drawn: the red square goes back to blue, then
    // one green pixel lands at column 2.
    first.disposal = 2;
    c.plan.blocks = {first, solid(2, 0, 1, 1, 2)};
    cases.push_back(c);
  }
  {
    ComposeCase c{"disposal to previous restores what was there", tiles(), {"RRGR", "RRRR"}};
    GifBlock middle = solid(0, 0, 4, 2, 0);
    middle.disposal = 3;
    c.plan.blocks = {solid(0, 0, 4, 2, 1), middle, solid(2, 0, 1, 1, 2)};
    cases.push_back(c);
  }
  {
    ComposeCase c{"a block reaching past the screen is clipped", tiles(), {"BBBR", "BBBB"}};
    // The block spans columns 3 to 5 of a screen 4 wide, so column 3 alone is drawn.
    c.plan.blocks = {solid(3, 0, 3, 1, 1)};
    cases.push_back(c);
  }
  for (const ComposeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const GifResult r = load(c.plan, "compose.gif");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(letters(r.image), c.expected);
  }
}

TEST(GifFirstFrame, ReadsInterlacedRowsInPlace) {
  GifPlan plan;
  plan.width = 1;
  plan.height = 9;
  GifBlock b = solid(0, 0, 1, 9, 0);
  // The indices are in display order, while an interlaced file stores rows 0, 8, 4, 2, 6, 1, 3, 5,
  // 7. A reader that ignored this would show R B G B R G R B G. Nine rows are enough for the first
  // pass to hold two of them.
  b.indices = {1, 2, 3, 1, 2, 3, 1, 2, 3};
  b.interlaced = true;
  plan.blocks = {b};
  const GifResult r = load(plan, "interlaced.gif");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(letters(r.image), (std::vector<std::string>{"R", "G", "B", "R", "G", "B", "R", "G", "B"}));
}

std::vector<std::uint8_t> header(int width, int height, bool global_map) {
  std::vector<std::uint8_t> b = {'G', 'I', 'F', '8', '9', 'a'};
  // GIF stores sizes low byte first in 16 bits, so 4 becomes 04 00 and 65535 becomes ff ff; a
  // larger value would lose its upper bits.
  b.push_back(static_cast<std::uint8_t>(width & 0xff));
  b.push_back(static_cast<std::uint8_t>(width >> 8));
  b.push_back(static_cast<std::uint8_t>(height & 0xff));
  b.push_back(static_cast<std::uint8_t>(height >> 8));
  b.push_back(global_map ? 0x80 : 0x00);  // 2-entry global map when set
  b.push_back(0);
  b.push_back(0);
  if (global_map) b.insert(b.end(), {0, 0, 0, 255, 255, 255});
  return b;
}

// An image descriptor plus one tiny LZW stream (clear, 0, end) for a 1x1 block.
void append_block(std::vector<std::uint8_t>& b, int left, int top, int width, int height) {
  b.push_back(',');
  // The sizes are claims and the pixel stream below stays the same, so a block may say 65535x65535
  // in a file of a few dozen bytes.
  for (int v : {left, top, width, height}) {
    b.push_back(static_cast<std::uint8_t>(v & 0xff));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  // Zero flags mean no local colour map and no interlacing, so a file whose header has no global
  // map has no colours at all.
  b.push_back(0);
  b.insert(b.end(), {2, 2, 0x44, 0x01, 0});
}

struct BadCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* message;  // part of the error text
};

TEST(GifFirstFrame, RefusesBrokenFilesWithAReason) {
  const std::string good_path = testing::temp_path("good.gif");
  GifPlan plan;
  plan.width = plan.height = 16;
  GifBlock b = solid(0, 0, 16, 16, 1);
  for (std::size_t i = 0; i < b.indices.size(); ++i) b.indices[i] = static_cast<std::uint8_t>(i * 7 % 4);
  plan.blocks = {b};
  ASSERT_TRUE(testing::write_gif(good_path, plan));
  const std::vector<std::uint8_t> good = testing::read_bytes(good_path);
  // The cuts below count from the start or back from the end; a shorter file would make cut() step
  // outside the vector.
  ASSERT_GT(good.size(), 40u);
  auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(good.begin(), good.begin() + n); };

  std::vector<std::uint8_t> no_map = header(4, 4, false);
  append_block(no_map, 0, 0, 1, 1);
  no_map.push_back(';');
  std::vector<std::uint8_t> huge_block = header(4, 4, true);
  append_block(huge_block, 0, 0, 65535, 65535);
  std::vector<std::uint8_t> no_image = header(4, 4, true);
  no_image.push_back(';');

  // The screen header takes 13 bytes, so cut(6) leaves the signature alone and cut(16) ends 3
  // bytes into the colour map.
  const std::vector<BadCase> cases = {
      {"empty file", {}, "not a GIF"},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n', 'x'}, "not a GIF"},
      {"header only", cut(6), "cut short"},
      {"cut in the colour map", cut(16), "cut short"},
      {"cut in the control extension", cut(30), ""},
      {"cut in the image data", cut(good.size() - 8), ""},
      {"screen of 65535x65535", header(65535, 65535, true), "too large"},
      {"screen of zero size", header(0, 4, true), "empty"},
      {"image block of 65535x65535", huge_block, "impossible size"},
      {"no colour map anywhere", no_map, "no colour map"},
      {"no image at all", no_image, "no picture"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = testing::temp_path("bad.gif");
    testing::write_bytes(path, c.bytes);
    const GifResult r = load_first_frame(path);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
    // A reason must stay on one line.
    EXPECT_EQ(r.error.find('\n'), std::string::npos);
  }
}

TEST(GifFirstFrame, RefusesWhatIsNoFile) {
  EXPECT_NE(load_first_frame(testing::temp_path("missing.gif")).error.find("No such file"),
            std::string::npos);
  // The root directory exists, so it gets past the missing file check and has to be refused for
  // its type.
  EXPECT_NE(load_first_frame("/").error.find("not a regular file"), std::string::npos);
}

// A header claiming 65535x65535 would need 16 GiB as RGBA. Under an address
// space limit of 256 MiB the reader must still answer, and with a refusal.
TEST(GifFirstFrame, HugeScreenIsRefusedBeforeAllocating) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address space limit";
#endif
  const std::string path = testing::temp_path("huge.gif");
  std::vector<std::uint8_t> bytes = header(65535, 65535, true);
  // With a complete block and trailer, the claimed screen size is what is left to refuse.
  append_block(bytes, 0, 0, 1, 1);
  bytes.push_back(';');
  testing::write_bytes(path, bytes);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Soft and hard limit are both 268435456 bytes. An ordinary process cannot raise a lowered
    // hard limit again, hence the child.
    rlimit limit{256u << 20, 256u << 20};
    ::setrlimit(RLIMIT_AS, &limit);
    const GifResult r = load_first_frame(path);
    ::_exit(!r.ok && r.error.find("too large") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal, say by the abort after an uncaught bad_alloc, fails here instead
  // of having its status read as an exit code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kel::viewer
