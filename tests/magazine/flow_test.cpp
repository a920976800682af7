// The program flow: the start-up dialogue, the closing screen and a whole
// run from the first question to the farewell line.
#include <cstdlib>
#include <fstream>
#include <vector>

#include "tests/magazine/magazine_fixture.h"

namespace {

using std::string;

// Ends right after "Choice: " because the echoed capital comes next in the log; each case adds its
// own answer and what follows from it.
const string kDialogueStart =
    "\n\xC4\xC4\xFA Kelmarith Magazine\n\xC4\xC4\xFA Issue Number Nine"
    "\n\nCan you support 640x480x256 and 320x200x256 pictures?\n"
    "\n\tY \xFE Yes  \n\tN \xFE No   \nChoice: ";
const string kSoundQuestion =
    "\n\n\nDo you have a soundcard you wish to use?\n\n\tY \xFE Yes  \n\tN \xFE No   \nChoice: ";
const string kFarewell = "KELMARITH Magazine \xFA Blowing you past the future, into cyberspace!";

class FlowTest : public MagazineTest {};

TEST_F(FlowTest, DialogueEchoesCapitalsAndIgnoresOtherKeys) {
  struct Case {
    const char* name;
    const char* keys;
    int vga;
    string text;
  };
  const std::vector<Case> cases = {
      {"lower-case yes, then no", "x y q F1 n", 1,
       kDialogueStart + "Y\n\nOpening/Closing VGA turned ON!" + kSoundQuestion +
           "N\n\nNo sound card set.\nLoading KELMARITH...\n"},
      {"capital no", "N Enter N", 0,
       kDialogueStart + "N\n\nOpening/Closing VGA turned OFF!" + kSoundQuestion +
           "N\n\nNo sound card set.\nLoading KELMARITH...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new console for each case, so that stdout_log and delays_ms hold this run alone and can be
    // compared whole.
    fe = &console::install_headless();
    ASSERT_TRUE(fe->push_named(c.keys));
    EXPECT_EQ(KMS(), 0);
    EXPECT_EQ(fe->stdout_log, c.text);
    EXPECT_EQ(VGA, c.vga);
    EXPECT_EQ(SB, 0);
    EXPECT_EQ(fe->delays_ms, std::vector<unsigned>{2000});
    // The dialogue stays in the log but has been wiped from the screen by the time KMS returns.
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(Row(row), string(80, ' ')) << row;
  }
}

TEST_F(FlowTest, DialogueScreenShowsTheQuestionsWhereStandardOutputPutsThem) {
  fe->push_named("n");
  fe->keep_frames = true;
  // One key answers the first question only. The wait for the second finds the script empty and
  // throws, so the last frame shows that question still open.
  EXPECT_THROW(KMS(), console::ScriptEnded);
  const console::Screen& s = fe->frames.back().screen;
  EXPECT_EQ(s.row_text(1), "");
  EXPECT_EQ(s.row_text(2), "──· Kelmarith Magazine");
  EXPECT_EQ(s.row_text(3), "──· Issue Number Nine");
  EXPECT_EQ(s.row_text(5), "Can you support 640x480x256 and 320x200x256 pictures?");
  // The tab moves from column 1 to column 9, hence eight blanks; row_text drops the blanks that
  // follow "Yes".
  EXPECT_EQ(s.row_text(7), "        Y ■ Yes");
  EXPECT_EQ(s.row_text(8), "        N ■ No");
  EXPECT_EQ(s.row_text(9), "Choice: N");
  EXPECT_EQ(s.row_text(11), "Opening/Closing VGA turned OFF!");
  // Three line feeds after the text on row 11 lead to row 14.
  EXPECT_EQ(s.row_text(14), "Do you have a soundcard you wish to use?");
  EXPECT_EQ(s.row_text(18), "Choice:");
  EXPECT_EQ(s.attr(1, 2), 0x07);  // standard output keeps its own colours
}

TEST_F(FlowTest, SoundYesWaitsLongerAndSetsTheFlag) {
  // Set before KMS runs and removed after it, since the environment is shared with later tests in
  // the same process. SB still becomes 1 with this value.
  setenv("KEL_SOUNDCARD", "none", 1);
  fe->push_named("n y");
  KMS();
  unsetenv("KEL_SOUNDCARD");
  EXPECT_EQ(SB, 1);
  // Stops here on an empty list, because front() on an empty vector is undefined.
  ASSERT_FALSE(fe->delays_ms.empty());
  EXPECT_EQ(fe->delays_ms.front(), 2500u);
  EXPECT_NE(fe->stdout_log.find("Y\n\nRunning soundcard and music init...\nLoading KELMARITH...\n"),
            string::npos);
}

TEST_F(FlowTest, ClosingScreenWaitsForEscAlone) {
  fe->push_named("a Enter Space F1 Esc");
  fe->keep_frames = true;
  Closing();
  // Had one of the first four keys ended the wait, the keys after it would still be queued.
  EXPECT_TRUE(fe->keys.empty());
  const console::Screen& s = fe->frames.back().screen;  // waiting for the Esc
  struct Cell {
    int col;
    std::uint8_t ch, attr;
  };
  // The dots mirror each other around the text: 13, 5, 8 inwards on the left and 8, 5, 13 outwards
  // on the right, with one plain blank on either side of columns 29 to 50.
  for (const Cell c : {Cell{25, 0xFA, 13}, Cell{26, 0xFA, 5}, Cell{27, 0xFA, 8}, Cell{28, ' ', 7},
                       Cell{51, ' ', 7}, Cell{52, 0xFA, 8}, Cell{53, 0xFA, 5}, Cell{54, 0xFA, 13}}) {
    EXPECT_EQ(s.ch(c.col, 24), c.ch) << c.col;
    EXPECT_EQ(s.attr(c.col, 24), c.attr) << c.col;
  }
  EXPECT_EQ(s.row_bytes(24).substr(28, 22), "Press ESC to continue!");
  for (int col = 29; col <= 50; ++col) EXPECT_EQ(s.attr(col, 24), 15) << col;
  EXPECT_FALSE(s.cursor_visible);
}

TEST_F(FlowTest, SoundOnWithoutACardStillFadesOutAtQuit) {
  SB = 1;
  fe->push_named("Esc");
  Closing();
  // The constructor with round brackets gives 64 waits of 100 ms, 6.4 seconds in all.
  EXPECT_EQ(fe->delays_ms, std::vector<unsigned>(64, 100));
}

TEST_F(FlowTest, WholeRunEndsWithTheFarewellLine) {
  // The literal is split because a hex escape takes in every hex digit after it: "\xFAA" would be
  // read as one escape, not as 0xFA and an A. The temporary stream closes at the end of the
  // statement, so the file is complete before main opens it.
  std::ofstream(dir / "KEL2.DAT") << "\xFA"
                                     "T\xFA"
                                     "A\xFA"
                                     "text\r\n\xFA";
  // Two answers for the dialogue, Right and Down in the menu, one Esc to leave the main loop and
  // one for the closing screen.
  fe->push_named("n n Right Down Esc Esc");
  EXPECT_EQ(kmain::main(), 0);
  EXPECT_EQ(dfp, nullptr);
  EXPECT_EQ(currentmenu, 2);
  EXPECT_EQ(Row(1), kFarewell + string(80 - kFarewell.size(), ' '));
  for (int row = 2; row <= 25; ++row) EXPECT_EQ(Row(row), string(80, ' ')) << row;
  EXPECT_EQ(console::wherey(), 2);
  EXPECT_EQ(console::wherex(), 1);
  const string tail = kFarewell + "\n";
  EXPECT_EQ(fe->stdout_log.substr(fe->stdout_log.size() - tail.size()), tail);
}

TEST_F(FlowTest, MissingDataFileIsReportedAndTheMenuDrawnAnyway) {
  fe->push_named("n n");
  fe->keep_frames = true;
  EXPECT_THROW(kmain::main(), console::ScriptEnded);  // waiting in the main loop
  EXPECT_EQ(dfp, nullptr);
  // The report went to the screen and was cleared at once by the menu.
  EXPECT_EQ(Text(40, 3, 19), TBStrings[0]);
  EXPECT_NE(Text(1, 1, 7), "ERROR: ");
  // The console outlives the exception, so another key can be queued and handed to the main loop's
  // handler directly.
  fe->push_named("Enter");  // choosing an entry reports the article as missing
  kmain::MainLoopKey(console::getch());
  EXPECT_EQ(Text(1, 1, 27), "ERROR: cannot find article!");
}

}  // namespace
