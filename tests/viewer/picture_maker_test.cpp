// The picture maker as the build runs it: a scene becomes the same GIF
// bytes every time, and a broken scene fails with its line and the reason,
// leaving no half-made picture behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/helpers.h"
#include "tests/viewer/gif_fixture.h"
#include "viewer/gif_image.h"

namespace kel::viewer {
namespace {

// Runs the picture maker as a separate program on scene text saved to a temporary file, and judges
// it by its exit code, its error output and the file it leaves. One test makes the same scene
// twice, compares the bytes and reads the result back with load_first_frame. The other feeds it
// broken scenes and expects exit code 1, a message that names the fault, and no output file.
struct MakerRun {
  int status = -1;
  std::string errors;
};

MakerRun make_picture(const std::string& scene_text, const std::string& out) {
  const std::string scene = testing::temp_path("test.scene");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // scene before the program opens it.
  std::ofstream(scene) << scene_text;
  const harness::ProgramRun program = harness::run_program({KEL_MAKE_PICTURE_PATH, scene, out});
  MakerRun run;
  // A run ended by a signal has no exit code; -1 matches neither the 0 nor the 1 the tests expect.
  run.status = WIFEXITED(program.wait_status) ? program.exit_code : -1;
  run.errors = program.err;
  return run;
}

TEST(PictureMaker, SameSceneSameBytesAtTheModesSize) {
  const std::string scene =
      "picture KEL9.DAT\n"
      "gradient stops=#000000@0,#ff8000@1\n"
      "text text=\"HI 9\" x=0.5 y=0.4 h=0.2 stops=#ffffff@0,#4080ff@1 outline=#000000 outline_w=0.2\n";
  const std::string first = testing::temp_path("first.gif"), second = testing::temp_path("second.gif");
  ASSERT_EQ(make_picture(scene, first).status, 0);
  ASSERT_EQ(make_picture(scene, second).status, 0);
  EXPECT_EQ(testing::read_bytes(first), testing::read_bytes(second));
  const GifResult r = load_first_frame(first);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.image.width_px, 320);  // KEL9.DAT is a 320x200x256 picture
  EXPECT_EQ(r.image.height_px, 200);
  // The mask leaves one permission bit to compare: users other than the owner and group must be
  // able to read the picture.
  EXPECT_EQ(std::filesystem::status(first).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::others_read);
}

TEST(PictureMaker, BrokenScenesSayWhereAndWhy) {
  struct Case {
    const char* name;
    std::string scene;
    const char* message;
  };
  const std::string head = "picture KEL5.DAT\n";
  const std::vector<Case> cases = {
      {"no picture line", "gradient\n", "no 'picture FILE' line"},
      {"not an issue picture", "picture KEL99.DAT\n", "KEL99.DAT is not one of the issue's pictures"},
      {"unknown layer", head + "\nsparkles count=3\n", ":3: unknown layer 'sparkles'"},
      {"misspelt setting", head + "stars cuont=3\n", ":2: layer 'stars' has no setting 'cuont'"},
      {"bad colour", head + "moon colour=#12345\n", ":2: colour '#12345' is not #rrggbb"},
      {"not a number", head + "stars count=many\n", ":2: count=many is not a number"},
      {"stops going down", head + "gradient stops=#000000@0.5,#ffffff@0.2\n", "must not go down"},
      {"text too wide", head + "text text=\"KELMARITH MAGAZINE\" h=0.3\n", "wider than the picture"},
      {"letter without a glyph", head + "text text=\"A&B\" h=0.1\n", "the font has no '&'"},
      {"unclosed quote", head + "text text=\"KEL\n", "unclosed quote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = testing::temp_path("broken.gif");
    // Clears what an earlier case or run may have left, so that the exists() check below speaks
    // for this run.
    std::filesystem::remove(out);
    const MakerRun run = make_picture(c.scene, out);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
}  // namespace kel::viewer
