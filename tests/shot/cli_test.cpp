// The kelmarith-shot program itself: a scripted run written as a GIF keeps
// every pass of a menu's unfolding with its delay, and the command line
// answers mistakes with a message and status 2.
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/sauce.h"
#include "menus/menus.h"
#include "shot/gif_writer.h"
#include "shot/tall_canvas.h"
#include "shot/vga_render.h"
#include "tests/support/helpers.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string output;  // stdout and stderr together
};

// Runs kelmarith-shot with `args` in `dir`, capturing what it writes.
Outcome run_shot(const fs::path& dir, const std::vector<std::string>& args) {
  const fs::path log = dir / "output.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<std::string> argv_strings{KEL_SHOT_BINARY};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  Outcome outcome;
  pid_t pid = 0;
  const int error = posix_spawn(&pid, KEL_SHOT_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    ADD_FAILURE() << "cannot run " << KEL_SHOT_BINARY;
    return outcome;
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  outcome.output = harness::read_file(log);
  return outcome;
}

using harness::read_file;

class ShotProgram : public ::testing::Test {
 protected:
  const harness::TempDir scratch{"kel-shot-test"};
  const fs::path dir = scratch.path();
};

// A GIF played back: each frame's whole picture and its delay.
struct Played {
  std::vector<shot::Image> frames;
  std::vector<int> delays_cs;
};

Played play_gif(const fs::path& path) {
  Played played;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) {
    ADD_FAILURE() << "cannot open " << path << ": " << GifErrorString(error);
    return played;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    ADD_FAILURE() << "cannot read " << path << ": " << GifErrorString(gif->Error);
    DGifCloseFile(gif, &error);
    return played;
  }
  shot::Image canvas{gif->SWidth, gif->SHeight,
                     std::vector<std::uint32_t>(static_cast<std::size_t>(gif->SWidth) * gif->SHeight)};
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    const GifImageDesc& d = image.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const GifColorType c = map->Colors[image.RasterBits[y * d.Width + x]];
        canvas.pixels[(d.Top + y) * canvas.width + d.Left + x] =
            static_cast<std::uint32_t>(c.Red) << 16 | static_cast<std::uint32_t>(c.Green) << 8 | c.Blue;
      }
    }
    GraphicsControlBlock control{};
    DGifSavedExtensionToGCB(gif, i, &control);
    played.frames.push_back(canvas);
    played.delays_cs.push_back(control.DelayTime);
  }
  DGifCloseFile(gif, &error);
  return played;
}

bool grey_cell(const shot::Image& image, int col, int row) {
  return image.at((col - 1) * shot::kCellWidth, (row - 1) * shot::kCellHeight) == 0xAAAAAA;
}

// How far the light grey area reaches from the box centre: columns to the
// left and rows up, not counting the centre cell; -1 when the centre is not
// grey.
struct Reach {
  int cols = -1, rows = -1;
};

Reach grey_reach(const shot::Image& image) {
  Reach reach;
  if (!grey_cell(image, CENTERX, CENTERY)) return reach;
  reach.cols = 0;
  while (CENTERX - reach.cols - 1 >= 1 && grey_cell(image, CENTERX - reach.cols - 1, CENTERY)) ++reach.cols;
  reach.rows = 0;
  while (CENTERY - reach.rows - 1 >= 1 && grey_cell(image, CENTERX, CENTERY - reach.rows - 1)) ++reach.rows;
  return reach;
}

TEST_F(ShotProgram, GifKeepsEveryPassOfBothMenusUnfoldingWithTheirDelays) {
  constexpr int kKeyMs = 500;
  const Outcome outcome = run_shot(dir, {"run", "--issue", KEL_ISSUE_DIR, "--key-ms", std::to_string(kKeyMs),
                                         "--after-keys", "2", "n n Right", "unfold.gif"});
  ASSERT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(outcome.output, "");
  const Played gif = play_gif(dir / "unfold.gif");
  ASSERT_FALSE(gif.frames.empty());
  for (const shot::Image& frame : gif.frames) {
    ASSERT_EQ(frame.width, 720);
    ASSERT_EQ(frame.height, 400);
  }

  // Each unfolding is a run of 8 ms frames (1/100 s in the GIF), one per
  // pass, the grey area one cell larger on each side each pass until it
  // reaches one cell short of the finished box, which the next frame shows.
  const int pass_cs = static_cast<int>(shot::gif_delay_cs(8));
  int unfoldings = 0;
  for (std::size_t i = 0; i < gif.frames.size(); ++i) {
    if (gif.delays_cs[i] != pass_cs) continue;
    std::size_t end = i;
    while (end < gif.frames.size() && gif.delays_cs[end] == pass_cs) ++end;
    ++unfoldings;
    SCOPED_TRACE("unfolding " + std::to_string(unfoldings));
    ASSERT_LT(end, gif.frames.size()) << "the finished menu is missing";
    const Reach box = grey_reach(gif.frames[end]);
    ASSERT_GT(box.cols, 1);
    ASSERT_GT(box.rows, 1);
    const int passes = static_cast<int>(end - i);
    EXPECT_EQ(passes, std::max(box.cols, box.rows) - 1);
    for (int pass = 0; pass < passes; ++pass) {
      SCOPED_TRACE("pass " + std::to_string(pass + 1));
      const Reach reach = grey_reach(gif.frames[i + pass]);
      EXPECT_EQ(reach.cols, std::min(pass, box.cols - 1));
      EXPECT_EQ(reach.rows, std::min(pass, box.rows - 1));
    }
    // The finished menu waits for a key.
    EXPECT_EQ(gif.delays_cs[end], kKeyMs / 10);
    i = end;
  }
  EXPECT_EQ(unfoldings, 2);  // the first menu at the start, the second after Right

  // Right erases the first box and settles for 150 ms before the second.
  bool settle = false;
  for (const int delay : gif.delays_cs) settle |= delay == 15;
  EXPECT_TRUE(settle);
}

TEST_F(ShotProgram, NumberedPicturesAndTheLastScreen) {
  const Outcome numbered = run_shot(dir, {"run", "--issue", KEL_ISSUE_DIR, "n", "shot.png"});
  ASSERT_EQ(numbered.status, 0) << numbered.output;
  // The first question, then the second after "n"; the script ends there.
  EXPECT_TRUE(fs::exists(dir / "shot-001.png"));
  EXPECT_TRUE(fs::exists(dir / "shot-002.png"));
  EXPECT_FALSE(fs::exists(dir / "shot-003.png"));

  // The same second screen, as the last one and as the one left after key 1.
  const std::string second = read_file(dir / "shot-002.png");
  ASSERT_FALSE(second.empty());
  const Outcome last = run_shot(dir, {"run", "--issue", KEL_ISSUE_DIR, "--last", "n", "last.png"});
  ASSERT_EQ(last.status, 0) << last.output;
  EXPECT_EQ(read_file(dir / "last.png"), second);
  const Outcome after = run_shot(dir, {"run", "--issue", KEL_ISSUE_DIR, "--after-keys", "1", "n", "after"});
  ASSERT_EQ(after.status, 0) << after.output;
  EXPECT_EQ(read_file(dir / "after-001.png"), second);
  EXPECT_FALSE(fs::exists(dir / "after-002.png"));
}

TEST_F(ShotProgram, MistakesAreReportedWithStatusTwo) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // clang-format off
  const Row rows[] = {
      {"no command", {}, 2, "a command is needed"},
      {"unknown command", {"draw"}, 2, "unknown command 'draw'"},
      {"page without output", {"page", "art.ans"}, 2, "page takes FILE.ans and OUT.png"},
      {"unknown key name", {"run", "n Upp", "x.gif"}, 2, "unknown key name 'Upp'"},
      {"bad number", {"run", "--key-ms", "soon", "n", "x.gif"}, 2, "takes a number, not 'soon'"},
      {"unknown option", {"run", "--fast", "n", "x.gif"}, 2, "unrecognized option '--fast'"},
      {"missing art file", {"page", "missing.ans", "x.png"}, 1, "cannot read missing.ans"},
      {"missing issue", {"run", "--issue", "no-such-issue", "n", "x.gif"}, 1, "issue folder no-such-issue not found"},
      {"nothing left to write", {"run", "--issue", KEL_ISSUE_DIR, "--after-keys", "1", "--skip", "1", "n", "x.gif"}, 1,
       "no picture is left"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome outcome = run_shot(dir, row.args);
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_NE(outcome.output.find(row.message), std::string::npos) << outcome.output;
    EXPECT_FALSE(fs::exists(dir / "x.gif") || fs::exists(dir / "x.png"));
  }
}

TEST_F(ShotProgram, PageWarnsWhereAMarkerByteCutsIt) {
  std::ofstream(dir / "art.ans", std::ios::binary) << "\x1b[1;33mKEL\xFA"
                                                      "MARITH";
  const Outcome outcome = run_shot(dir, {"page", "art.ans", "art.png"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.output.find("byte 0xFA at offset 10 ends the page"), std::string::npos) << outcome.output;
  const std::string png = read_file(dir / "art.png");
  const shot::Image image =
      shot::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  EXPECT_EQ(image.width, 720);
  EXPECT_EQ(image.height, 400);
}

TEST_F(ShotProgram, WholePageDrawsPastTheMarkerAndTheScreenAndSaysWhatItCannotHonour) {
  std::string art =
      "\x1b[1;33mKEL\xFA"
      "MARITH\r\n";
  for (int row = 2; row <= 40; ++row) art += "row " + std::to_string(row) + "\r\n";
  sauce::Record record;
  record.data_type = sauce::kCharacterData;
  record.file_type = sauce::kAnsiFile;
  record.font = "Amiga Topaz 1";
  std::ofstream(dir / "art.ans", std::ios::binary) << art << "\x1a" << sauce::to_bytes(record);
  const Outcome outcome = run_shot(dir, {"page", "--whole", "art.ans", "art.png"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.output,
            "kelmarith-shot: art.ans: font \"Amiga Topaz 1\" is not a VGA font: drawn in IBM VGA\n");
  const std::string png = read_file(dir / "art.png");
  const shot::Image image =
      shot::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  EXPECT_EQ(image.width, 720);
  EXPECT_EQ(image.height, 40 * 16);
}

// A piece taller than the picture can be is refused in one line that names
// the bound, as soon as the driver scrolls past it, and nothing is written.
TEST_F(ShotProgram, WholePageRefusesArtTallerThanTheBound) {
  std::ofstream(dir / "tall.ans", std::ios::binary) << std::string(shot::kMaxCanvasRows, '\n') << "x";
  std::ofstream(dir / "fits.ans", std::ios::binary) << std::string(shot::kMaxCanvasRows - 1, '\n') << "x";
  const Outcome tall = run_shot(dir, {"page", "--whole", "tall.ans", "x.png"});
  EXPECT_EQ(tall.status, 1);
  EXPECT_EQ(tall.output, "kelmarith-shot: tall.ans: the art is taller than " +
                             std::to_string(shot::kMaxCanvasRows) +
                             " rows, the tallest picture drawn; nothing written\n");
  EXPECT_FALSE(fs::exists(dir / "x.png"));
  const Outcome fits = run_shot(dir, {"page", "--whole", "fits.ans", "x.png"});
  EXPECT_EQ(fits.status, 0) << fits.output;
  const std::string png = read_file(dir / "x.png");
  const shot::Image image =
      shot::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  EXPECT_EQ(image.height, shot::kMaxCanvasRows * 16);
}

}  // namespace
