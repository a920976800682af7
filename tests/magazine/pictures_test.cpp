// Pictures through a stand-in viewer, and art pages streamed from the data
// file (both actions are bound to no entry of this issue; the tests call
// them directly).
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/signals.h"
#include "tests/magazine/magazine_fixture.h"

namespace {

using std::string;

class PicturesTest : public MagazineTest {
 protected:
  // A viewer that records its arguments and ends with `status`.
  void StandInViewer(int status, mode_t mode = 0755) {
    std::ofstream(dir / "KEL0.DAT") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > args.txt\nexit " << status << "\n";
    chmod((dir / "KEL0.DAT").c_str(), mode);
  }
  string RecordedArgs() {
    std::ifstream in(dir / "args.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(PicturesTest, PictureActionRunsTheViewerWithItsArguments) {
  for (const int menu : {1, 2}) {
    SCOPED_TRACE(menu);
    StandInViewer(3);  // a failing viewer counts as one that ran
    currentmenu = static_cast<std::int16_t>(menu);
    currentselect = 4;
    const int suspends = fe->suspends;
    ShowAPic();
    EXPECT_EQ(RecordedArgs(), "-SUPPRESS\n-Q\n-M\n640x480x256\nKEL5.DAT\n");
    EXPECT_EQ(fe->suspends, suspends + 1);
    EXPECT_EQ(fe->resumes, fe->suspends);
    EXPECT_NE(Text(1, 1, 7), "ERROR: ");
    EXPECT_EQ(Text(40, 3, 19), TBStrings[0]);  // the menu screen is back
    EXPECT_EQ(pic, 1);
  }
}

TEST_F(PicturesTest, ViewerThatCannotRunIsReported) {
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present ? "not executable" : "missing");
    if (present) StandInViewer(0, 0644);
    fe->push_keys("x");
    fe->keep_frames = true;
    fe->frames.clear();
    DrawMainMenu();
    ShowVGA();
    // The report waits for the key over the menu screen.
    const console::Screen& report = fe->frames.back().screen;
    EXPECT_EQ(report.row_bytes(1).substr(0, 7), "ERROR: ");
    EXPECT_EQ(report.attr(1, 1), 0x8C);
    EXPECT_EQ(report.row_bytes(1).substr(7, 46), "KEL0.DAT does not exist, or not enough memory!");
    EXPECT_EQ(report.attr(8, 1), 0x0C);
    const string far_line = report.row_bytes(2), near_line = report.row_bytes(3);
    ASSERT_EQ(far_line.rfind("Free Memory: ", 0), 0u) << far_line;
    ASSERT_EQ(near_line.rfind("Free Near Memory: ", 0), 0u) << near_line;
    const unsigned long far_bytes = std::stoul(far_line.substr(13));
    EXPECT_GT(far_bytes, 0ul);
    // Both figures come from the same memory; allow for pages freed or
    // taken by other programs between the two readings.
    const unsigned long near_bytes = std::stoul(near_line.substr(18));
    EXPECT_LT(far_bytes > near_bytes ? far_bytes - near_bytes : near_bytes - far_bytes, 16ul << 20);
    EXPECT_EQ(report.row_bytes(4).substr(0, 25), "press any key to continue");
    EXPECT_EQ(report.cursor_row, 5);
    EXPECT_EQ(report.cursor_col, 1);
    EXPECT_TRUE(fe->keys.empty());
    console::sync();
    EXPECT_FALSE(fe->frames.back().screen.cursor_visible);
  }
}

class ArtPageTest : public MagazineTest {
 protected:
  // The page of article 6 (menu 2, entry 1).
  void Page(const string& bytes) {
    OpenDataFile("\xFA" + bytes);
    currentmenu = 2;
    currentselect = 1;
  }
  static string Prompt() { return string(6, '\xFA') + "Press ESC to continue!"; }
};

TEST_F(ArtPageTest, EmptyPageLeavesTheScreenBlackAndThePromptAtTheTop) {
  Page(
      "\xFA"
      "never shown");
  fe->push_named_on_wait("Esc");
  fe->keep_frames = true;
  ShowAAscii();
  const console::Screen& s = fe->frames.front().screen;
  EXPECT_EQ(s.row_bytes(1).substr(0, 28), Prompt());
  const std::uint8_t colours[] = {11, 11, 3, 3, 8, 8, 15};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(s.attr(1 + i, 1), colours[i]) << i;
  EXPECT_EQ(s.row_bytes(2), string(80, ' '));
  EXPECT_FALSE(s.cursor_visible);
  EXPECT_NE(fe->stdout_log.find("\x1b[0;m"), string::npos);
  EXPECT_EQ(Text(40, 3, 19), TBStrings[0]);  // Esc brings the menu back
}

TEST_F(ArtPageTest, PageBytesGoThroughTheAnsiDriver) {
  Page(
      "\x1b[1;31mRED\x1b[0m \x1b[3;10HX\xFF"
      "after the end");
  fe->push_named_on_wait("Esc");
  fe->keep_frames = true;
  ShowAAscii();
  const console::Screen& s = fe->frames.front().screen;
  EXPECT_EQ(s.row_bytes(1).substr(0, 4), "RED ");
  EXPECT_EQ(s.attr(1, 1), 0x0C);  // bright red in the PC's colour order
  EXPECT_EQ(s.ch(10, 3), 'X');
  EXPECT_EQ(s.row_bytes(3).substr(10, 28), Prompt());  // where the page left the cursor
  EXPECT_EQ(fe->stdout_log.find("after"), string::npos);
}

TEST_F(ArtPageTest, KeyStopsTheStreamAndIsNotTheEscOfThePrompt) {
  Page("ABCDEFGH");
  fe->push_named("Esc");                             // waiting before the first byte
  EXPECT_THROW(ShowAAscii(), console::ScriptEnded);  // the prompt still wants Esc
  EXPECT_EQ(Text(1, 1, 2), "A\xFA");                 // one byte, then the prompt
}

TEST_F(ArtPageTest, PromptWrapsAndScrollsOnTheLastRow) {
  Page("top\x1b[25;75H");
  fe->push_named_on_wait("Esc");
  fe->keep_frames = true;
  ShowAAscii();
  const console::Screen& s = fe->frames.front().screen;
  const string prompt = Prompt();
  EXPECT_EQ(s.row_bytes(24).substr(74, 6), prompt.substr(0, 6));
  EXPECT_EQ(s.row_bytes(25).substr(0, 22), prompt.substr(6));
  EXPECT_EQ(s.row_bytes(1), string(80, ' '));  // "top" scrolled away
}

TEST_F(ArtPageTest, ArticleEightsPageStartsAfterItsOffset) {
  OpenDataFile("0123456789page of eight\xFA");
  TextOff[7] = 9;
  currentmenu = 2;
  currentselect = 3;
  fe->push_named_on_wait("Esc");
  fe->keep_frames = true;
  ShowAAscii();
  EXPECT_EQ(article, 8);
  EXPECT_EQ(fe->frames.front().screen.row_bytes(1).substr(0, 13), "page of eight");
}

TEST_F(ArtPageTest, FailedSeekReportsWithoutWaiting) {
  currentmenu = 2;  // no data file open
  ShowAAscii();     // no key queued: it must not wait
  EXPECT_EQ(Text(1, 1, 7), "ERROR: ");
  EXPECT_EQ(Text(8, 1, 18), "cannot find ascii!");
  EXPECT_EQ(Attr(8, 1), 0x0C);
  EXPECT_EQ(Text(59, 3, 18), TBStrings[1]);
}

// An art page or an article of a 4 GB record (a sparse file: zeros, no
// marker) takes seconds to read to its end. A terminating signal must end
// the program within a fraction of that, not after the read; the console's
// watchdog would end it after a second anyway, so the time is what counts.
TEST_F(MagazineTest, TerminatingSignalEndsAnEndlessRecordAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  OpenDataFile("");
  std::filesystem::resize_file(dir / "KEL2.DAT", std::uintmax_t{4} << 30);
  article = 1;
  const struct {
    const char* name;
    void (*read)();
  } readers[] = {{"article", [] { ReadInArticle(); }}, {"art page", [] { ShowAscii(); }}};
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
          console::install_signal_handlers();
          std::raise(SIGTERM);  // pending: recorded, nothing ends yet
          reader.read();
          std::exit(0);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
  }
}

}  // namespace
