// The art compiler: ANSI art drawn through the console's driver, refused
// when it scrolls or breaks the layout, and kel_artc failing the build
// (and writing nothing) on a broken edit.
#include "issue/art/art_compiler.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "formats/sauce.h"
#include "shell/images.h"
#include "tests/support/helpers.h"

namespace {

// Copies a compiled-in image into the type art::check takes, cell by cell. The loop is bounded by
// cells.size(), so the image must hold at least that many cells.
art::Cells from_image(const PicBuf& image) {
  art::Cells cells{};
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = image[i];
  return cells;
}

// Puts each problem on a line of its own for failure messages; an empty list gives an empty
// string.
std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// The art places two characters, and the bytes after 0x1A hold a clear-screen sequence. If
// anything past the mark were drawn, the X and Y would be erased and the cell checks below would
// fail.
TEST(ArtCompiler, DrawsThroughTheAnsiDriverAndStopsAtTheSauceRecord) {
  const std::string file = std::string("\x1b[1;33;44mX\x1b[0m\r\n\x1b[5CY") + "\x1a" + "SAUCE00 junk \x1b[2J";
  // The length equals the mark's index, so the mark itself is cut off too.
  EXPECT_EQ(art::art_bytes(file).size(), file.find('\x1a'));
  EXPECT_EQ(art::art_bytes("no record"), "no record");

  const art::Rendered drawn = art::render(art::art_bytes(file));
  EXPECT_TRUE(drawn.problems.empty()) << joined(drawn.problems);
  // A cell is attribute << 8 | character: 0x1E is background 1 with foreground 14, and 0x58 is
  // 'X'.
  EXPECT_EQ(art::cell_at(drawn.cells, 1, 1), 0x1E58);  // yellow on blue 'X'
  // The line break leaves the cursor at column 1 and moving five forward gives column 6. The reset
  // before it brings the attribute back to 0x07.
  EXPECT_EQ(art::cell_at(drawn.cells, 6, 2), 0x0759);  // plain 'Y' after a cursor-forward
  // Moving the cursor forward must skip cells without writing to them.
  for (int col = 1; col <= 5; ++col) EXPECT_EQ(art::cell_at(drawn.cells, col, 2), art::kBlank) << col;
  EXPECT_EQ(art::cell_at(drawn.cells, 2, 1), art::kBlank);
}

TEST(ArtCompiler, ArtThatScrollsIsRefused) {
  // Twenty-four line breaks take the cursor from row 1 to row 25, the bottom row, without
  // scrolling; one more line feed there scrolls.
  std::string crlf24;
  for (int i = 0; i < 24; ++i) crlf24 += "\r\n";
  struct Row {
    const char* name;
    std::string bytes;
    bool scrolls;
  };
  // The three scrolling inputs each contain 25 line feeds in all, split differently around the
  // text. The others reach row 25 but make no further line feed, so they must pass.
  const Row rows[] = {
      {"bottom row ended by a line break", "TOP" + crlf24 + "x\r\n", true},
      // Nothing on the screen changes, but its top row is gone all the same.
      {"line feeds past the bottom of a blank screen", crlf24 + "\n", true},
      {"one row too many", "TOP\r\n" + crlf24 + "x", true},
      {"bottom row without a line break", "TOP" + crlf24 + "x", false},
      {"screen cleared from the bottom row", "TOP" + crlf24 + "\x1b[2J", false},
      {"cursor moved to the bottom row", "TOP\x1b[25;1Hbottom\x1b[1;1H", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const art::Rendered drawn = art::render(row.bytes);
    if (row.scrolls) {
      // An assertion rather than an expectation, because the next lines index the first problem.
      ASSERT_EQ(drawn.problems.size(), 1u) << joined(drawn.problems);
      EXPECT_NE(drawn.problems[0].find("scrolls"), std::string::npos) << drawn.problems[0];
      EXPECT_NE(drawn.problems[0].find("line 25"), std::string::npos) << drawn.problems[0];
    } else {
      EXPECT_TRUE(drawn.problems.empty()) << joined(drawn.problems);
    }
  }
}

// The unedited images must pass first, so that a report in the table below can be put down to the
// one cell that was changed.
TEST(ArtCompiler, CheckNamesTheCellAndTheRuleBroken) {
  EXPECT_TRUE(art::check(art::Image::reader, from_image(images::kReader)).empty());
  EXPECT_TRUE(art::check(art::Image::closer, from_image(images::kCloser)).empty());
  EXPECT_TRUE(art::check(art::Image::mainmenu, from_image(images::kMainMenu)).empty());

  struct Row {
    const char* name;
    art::Image image;
    const PicBuf& base;
    // Screen coordinates counted from 1, column first, as the reports print them.
    int col, row;
    std::uint16_t cell;
    std::vector<std::string> expected;  // each must appear in the report
  };
  // clang-format off
  const Row rows[] = {
      {"blinking logo cell", art::Image::reader, images::kReader, 40, 2, 0x8FDB, {"(40,2)", "blink"}},
      {"ink in the text area", art::Image::reader, images::kReader, 10, 12, 0x08B0, {"(10,12)", "article text"}},
      {"grey space in the text area", art::Image::reader, images::kReader, 80, 20, 0x0820, {"(80,20)"}},
      {"title label gone", art::Image::reader, images::kReader, 7, 22, art::kBlank, {"(7,22)", "Title :"}},
      {"title label misshaded", art::Image::reader, images::kReader, 8, 22, 0x0769, {"(8,22)", "colour 11"}},
      {"read colon not white", art::Image::reader, images::kReader, 69, 23, 0x073A, {"(69,23)", "Read:"}},
      {"percent sign gone", art::Image::reader, images::kReader, 74, 23, art::kBlank, {"(74,23)", "%"}},
      {"art in the title field", art::Image::reader, images::kReader, 45, 22, 0x07C4, {"(45,22)", "title"}},
      {"art in the percentage", art::Image::reader, images::kReader, 72, 23, 0x0730, {"(72,23)", "percentage"}},
      {"art on the prompt row", art::Image::closer, images::kCloser, 40, 24, 0x05FA, {"(40,24)", "prompt"}},
      {"art in a menu box", art::Image::mainmenu, images::kMainMenu, 72, 19, 0x01DB, {"(72,19)", "pull-down"}},
      {"art on the menu bar", art::Image::mainmenu, images::kMainMenu, 80, 3, 0x08C4, {"(80,3)", "menu bar"}},
      {"art where errors are reported", art::Image::mainmenu, images::kMainMenu, 1, 1, 0x0BDC, {"(1,1)", "row 1"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh copy for each row; a change left over from an earlier row would add a second problem
    // and break the count below.
    art::Cells cells = from_image(row.base);
    // Turns coordinates counted from 1 into an index: with 80 columns, (40,2) becomes 1 * 80 + 39
    // = 119.
    cells[(row.row - 1) * art::kCols + (row.col - 1)] = row.cell;
    const std::vector<std::string> problems = art::check(row.image, cells);
    // One bad cell must give exactly one report, even where it could offend in more than one way.
    ASSERT_EQ(problems.size(), 1u) << joined(problems);
    for (const std::string& part : row.expected) {
      EXPECT_NE(problems[0].find(part), std::string::npos) << "'" << part << "' not in: " << problems[0];
    }
  }
}

// A record that the compiler accepts as it stands: ANSI character data, 80 columns, 25 lines.
// Tests change single fields of it, so a refusal points at the field they changed.
sauce::Record ansi_record() {
  sauce::Record r;
  r.title = "KELMARITH 9: test";
  r.author = "tester";
  r.date = "19951124";
  r.data_type = sauce::kCharacterData;
  r.file_type = sauce::kAnsiFile;
  r.width = 80;
  r.lines = 25;
  r.font = "IBM VGA";
  return r;
}

// Files as ANSI editors save them: the art, 0x1A, maybe comments, SAUCE.
TEST(ArtCompiler, TakesFilesAsAnsiEditorsSaveThem) {
  const std::string shipped = harness::read_file(std::string(KEL_ART_DIR) + "/reader.ans");
  // The shipped file's result is the yardstick for the variants below, so it has to compile
  // without problems itself.
  const art::Compiled reference = art::compile(shipped, art::Image::reader);
  ASSERT_TRUE(reference.problems.empty()) << joined(reference.problems);
  // Must hold before the record is dereferenced on the next line.
  ASSERT_TRUE(reference.record);
  EXPECT_EQ(reference.record->width, 80);
  const std::string_view art_only = art::art_bytes(shipped);
  // With no mark left in the art, each variant below has just the ending that its row gives it.
  ASSERT_EQ(art_only.find('\x1a'), std::string_view::npos);

  sauce::Record commented = ansi_record();
  commented.comments = {"drawn for issue nine", "greets to all the boards"};
  const struct {
    const char* name;
    std::string file;
  } rows[] = {
      {"no record", std::string(art_only)},
      {"record without the end-of-file mark", std::string(art_only) + sauce::to_bytes(ansi_record())},
      {"record with comments", std::string(art_only) + "\x1a" + sauce::to_bytes(commented)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const art::Compiled compiled = art::compile(row.file, art::Image::reader);
    EXPECT_TRUE(compiled.problems.empty()) << joined(compiled.problems);
    // Comparing the whole screen catches record or comment text that was drawn as if it were art.
    EXPECT_EQ(compiled.cells, reference.cells);
  }
}

TEST(ArtCompiler, RefusesRecordsAndColoursTheScreensCannotShow) {
  // One mark in the main menu's logo area, where art may stand.
  const std::string plain = "\x1b[10;10H\x1b[0;1;36mX";
  // Two cells with the blink attribute on a coloured background. The first has attribute 0x97:
  // read as iCE, its background is 8 + 1 = 9, the colour the report names. The second is a space
  // at (3,12), which makes the count two.
  const std::string bright_background = "\x1b[10;10H\x1b[0;5;44;37mX\x1b[0m\x1b[12;3H\x1b[5;41m \x1b[0m";
  // Builds a file from the art, the end-of-file mark and a fresh record after the given change, so
  // rows do not affect each other.
  const auto with = [](std::string art, auto change) {
    sauce::Record r = ansi_record();
    change(r);
    return art + "\x1a" + sauce::to_bytes(r);
  };
  struct Row {
    const char* name;
    std::string file;
    std::vector<std::string> expected;  // each must appear in the one report; none: no report
  };
  // The same bright art appears with and without the iCE flag: the flag decides whether the report
  // speaks of a bright background or of blinking. The flag alone, with no such cell, is accepted.
  const Row rows[] = {
      {"an 80-column record", with(plain, [](sauce::Record&) {}), {}},
      {"132 columns",
       with(plain, [](sauce::Record& r) { r.width = 132; }),
       {"SAUCE", "132 columns wide", "80"}},
      {"50 lines", with(plain, [](sauce::Record& r) { r.lines = 50; }), {"SAUCE", "50 lines", "25"}},
      {"binary text, not ANSI",
       with(plain, [](sauce::Record& r) { r.data_type = 5; }),
       {"data type 5", "not ANSI character art"}},
      {"iCE colours used",
       with(bright_background, [](sauce::Record& r) { r.flags = 0x01; }),
       {"(10,10)", "bright background (colour 9)", "iCE", "2 cells use one", "turn iCE colours off"}},
      {"iCE asked for, none used", with(plain, [](sauce::Record& r) { r.flags = 0x01; }), {}},
      {"blink without iCE", with(bright_background, [](sauce::Record&) {}), {"(10,10)", "blinks"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const art::Compiled compiled = art::compile(row.file, art::Image::mainmenu);
    // Rows without expected text must compile without problems, and have no first report to look
    // into.
    if (row.expected.empty()) {
      EXPECT_TRUE(compiled.problems.empty()) << joined(compiled.problems);
      continue;
    }
    // More than one problem is allowed here, as the art may hold two offending cells; the texts
    // are looked for in the first.
    ASSERT_GE(compiled.problems.size(), 1u);
    for (const std::string& part : row.expected) {
      EXPECT_NE(compiled.problems[0].find(part), std::string::npos)
          << "'" << part << "' not in: " << compiled.problems[0];
    }
  }
}

// Runs the real program and keeps its error output. The test framework builds a new fixture object
// for each test, so err_ starts empty each time, while runs within one test share the output path.
class KelArtc : public ::testing::Test {
 protected:
  // Runs kel_artc on the given reader art and the shipped other two; gives
  // its exit status, with stderr in err().
  int run(const std::filesystem::path& reader) {
    const std::string art = KEL_ART_DIR;
    const harness::ProgramRun run =
        harness::run_program({KEL_ARTC, "--reader", reader.string(), "--closer", art + "/closer.ans",
                              "--mainmenu", art + "/mainmenu.ans", "--output", out().string()});
    // Overwritten by each run, so a test that needs the messages later must copy them before
    // running again.
    err_ = run.err;
    return run.exit_code;
  }
  std::filesystem::path out() const { return dir_ / "images_data.cpp"; }
  std::string err() const { return err_; }
  const harness::TempDir dir_{"kel-artc-test"};
  std::string err_;
};

TEST_F(KelArtc, BrokenArtFailsNamingFileAndCellAndWritesNothing) {
  std::string reader = harness::read_file(std::string(KEL_ART_DIR) + "/reader.ans");
  ASSERT_FALSE(reader.empty());
  // An edit that draws a blinking mark into the text area, before the SAUCE record.
  const std::size_t end = reader.find('\x1a');
  // Drawing stops at the mark, so the edit must go in front of it; a file without one gets it at
  // the end. The sequence gives row before column, so 12;30 is reported as (30,12).
  reader.insert(end == std::string::npos ? reader.size() : end, "\x1b[12;30H\x1b[0;5;31m*");
  const std::filesystem::path broken = dir_ / "reader.ans";
  // Binary mode keeps the line breaks and escape bytes as they are. The unnamed stream closes at
  // the end of the statement, so the file is complete before the program reads it.
  std::ofstream(broken, std::ios::binary) << reader;

  EXPECT_EQ(run(broken), 1);
  // Has to come before the successful run below, which writes to this same path.
  EXPECT_FALSE(std::filesystem::exists(out()));
  const std::string messages = err();
  EXPECT_NE(messages.find(broken.string() + ": (30,12)"), std::string::npos) << messages;
  EXPECT_NE(messages.find("blink"), std::string::npos) << messages;
  EXPECT_NE(messages.find("article text area"), std::string::npos) << messages;
  EXPECT_NE(messages.find("not written"), std::string::npos) << messages;

  // The same command with the shipped art succeeds, which shows that the failure came from the
  // edit and not from the arguments.
  EXPECT_EQ(run(std::string(KEL_ART_DIR) + "/reader.ans"), 0) << err();
  const std::string source = harness::read_file(out());
  // The row 50 text shows that the output goes on past the 25 visible rows.
  for (const char* name : {"kReader", "kCloser", "kMainMenu", "// row 50"}) {
    EXPECT_NE(source.find(name), std::string::npos) << name;
  }
}

}  // namespace
