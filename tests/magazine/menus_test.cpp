// The menu bar and pull-down boxes: geometry, unfolding, colours, keys.
#include <cstring>
#include <vector>

#include "tests/magazine/magazine_fixture.h"

namespace {

constexpr std::uint8_t kHighlight = 0x7F;  // white on light grey
constexpr std::uint8_t kEntry = 0x70;      // black on light grey
constexpr std::uint8_t kBlank = 0x07;

using Delays = std::vector<unsigned>;

class MenusTest : public MagazineTest {
 protected:
  // Runs one pass of the main loop for an extended key.
  void PressExtended(int scan) {
    fe->delays_ms.clear();
    // An extended key is two bytes, zero and then the scan code. The brace list keeps the zero,
    // which would end a C string at once.
    fe->push_keys(std::string{'\0', static_cast<char>(scan)});
    // getch takes the zero; the scan code stays queued for MainLoopKey to fetch.
    kmain::MainLoopKey(console::getch());
  }
};

TEST_F(MenusTest, StartUpScreenHasTitlesBoxAndHighlight) {
  DrawMainMenu();
  EXPECT_EQ(Text(40, 3, 19), TBStrings[0]);
  EXPECT_EQ(Text(59, 3, 18), TBStrings[1]);
  for (int col = 40; col <= 58; ++col) EXPECT_EQ(Attr(col, 3), 0x0F) << col;
  for (int col = 59; col <= 76; ++col) EXPECT_EQ(Attr(col, 3), 0x07) << col;

  // The raised panel (46,7)-(72,19): white top and left, dark grey bottom
  // and right, light grey inside.
  for (int col = 46; col <= 72; ++col) {
    // The edges are half blocks: 220 fills the lower half of its cell, 223 the upper, 221 the left
    // and 222 the right. The top and bottom rows therefore have a black outer half, while the side
    // columns have light grey behind them.
    EXPECT_EQ(Char(col, 7), 220);
    EXPECT_EQ(Attr(col, 7), 0x0F);
    EXPECT_EQ(Char(col, 19), 223);
    EXPECT_EQ(Attr(col, 19), 0x08);
  }
  for (int row = 8; row <= 18; ++row) {
    EXPECT_EQ(Char(46, row), 221);
    EXPECT_EQ(Attr(46, row), 0x7F);
    EXPECT_EQ(Char(72, row), 222);
    EXPECT_EQ(Attr(72, row), 0x78);
    // Only the background is compared, as the labels inside differ in foreground.
    for (int col = 47; col <= 71; ++col) EXPECT_EQ(Attr(col, row) & 0xF0, 0x70) << col << "," << row;
  }
  EXPECT_EQ(Text(51, 9, 17), "About this issue!");
  for (int col = 51; col < 51 + 17; ++col) EXPECT_EQ(Attr(col, 9), kHighlight);
  struct Entry {
    int col, row;
    const char* label;
  };
  // Labels are centred on column 59 by half their length, rounded down: 22 characters start at 59
  // - 11 = 48, 15 characters at 59 - 7 = 52.
  for (const Entry e : {Entry{48, 11, "Submission Information"}, Entry{51, 13, "Sites and Members"},
                        Entry{52, 15, "Hello \xF9 Goodbye"}, Entry{53, 17, "Last Remarks"}}) {
    SCOPED_TRACE(e.label);
    EXPECT_EQ(Text(e.col, e.row, static_cast<int>(std::strlen(e.label))), e.label);
    EXPECT_EQ(Attr(e.col, e.row), kEntry);
  }
  // Nothing scrolled: the row under the box is still the backdrop's blank.
  for (int col = 46; col <= 72; ++col) EXPECT_EQ(Attr(col, 20), kBlank);
}

TEST_F(MenusTest, BoxesOfBothMenus) {
  struct Box {
    int menu, x1, x2, y1, y2, passes;
    int entry_col[5];
  };
  // The box reaches two columns past half the longest label. In menu 1 that half is 11, giving 59
  // - 13 = 46, 59 + 13 = 72 and 11 passes; in menu 2 it is 9, giving 48, 70 and 9 passes.
  for (const Box box :
       {Box{1, 46, 72, 7, 19, 11, {51, 48, 51, 52, 53}}, Box{2, 48, 70, 7, 19, 9, {55, 52, 50, 55, 53}}}) {
    SCOPED_TRACE(box.menu);
    currentmenu = static_cast<std::int16_t>(box.menu);
    fe->delays_ms.clear();
    DrawMainMenu();
    EXPECT_EQ(x1, box.x1);
    EXPECT_EQ(x2, box.x2);
    EXPECT_EQ(y1, box.y1);
    EXPECT_EQ(y2, box.y2);
    EXPECT_EQ(fe->delays_ms, Delays(box.passes, 8));
    for (int e = 1; e <= 5; ++e) {
      const char* label = SELStrings[box.menu - 1][e - 1];
      EXPECT_EQ(Text(box.entry_col[e - 1], 7 + 2 * e, static_cast<int>(std::strlen(label))), label);
    }
  }
}

TEST_F(MenusTest, UnfoldingClearsOneMoreRingEachPass) {
  DrawMainMenu();
  // Switched on after the first drawing, so that the frames belong to the menu change alone.
  fe->keep_frames = true;
  PressExtended(77);  // Right: menu 2
  // Frames: the key's, the erased box, then one per pass of 8 ms.
  ASSERT_GE(fe->frames.size(), 11u);
  // With the key's frame gone, index 0 is the erased box, 1 the first pass and 2 the second.
  fe->frames.erase(fe->frames.begin());
  const console::Screen& erased = fe->frames[0].screen;
  for (int row = 7; row <= 19; ++row)
    for (int col = 46; col <= 72; ++col) EXPECT_EQ(erased.attr(col, row), kBlank) << col << "," << row;
  // Before the second pass's delay only the centre cell and its ring of one
  // have been cleared.
  const console::Screen& second = fe->frames[2].screen;
  EXPECT_EQ(second.attr(59, 13) & 0xF0, 0x70);
  EXPECT_EQ(second.attr(58, 12) & 0xF0, 0x70);
  // Two columns from the centre, so outside the ring that the second pass has reached.
  EXPECT_EQ(second.attr(57, 13), kBlank);
}

TEST_F(MenusTest, MenuChangeErasesThenUnfolds) {
  DrawMainMenu();
  PressExtended(77);  // Right
  EXPECT_EQ(currentmenu, 2);
  EXPECT_EQ(currentselect, 1);
  // One wait of 150 ms with the old box erased, then menu 2's nine passes of 8 ms.
  Delays expected{150};
  expected.insert(expected.end(), 9, 8);
  EXPECT_EQ(fe->delays_ms, expected);
  for (int row = 7; row <= 19; ++row)
    for (int col : {46, 47, 71, 72}) {
      EXPECT_EQ(Attr(col, row), kBlank) << col << "," << row;
      EXPECT_EQ(Char(col, row), ' ');
    }
  EXPECT_EQ(Attr(59, 3), 0x0F);
  EXPECT_EQ(Attr(40, 3), 0x07);
  EXPECT_EQ(Text(55, 9, 9), "KELMARITH");
  EXPECT_EQ(Attr(55, 9), kHighlight);
}

TEST_F(MenusTest, MenuAndEntryNumbersWrap) {
  struct Step {
    const char* name;
    int scan, menu, select;
  };
  DrawMainMenu();
  // The steps share one state: each starts from the menu and entry that the step before it left.
  for (const Step step :
       {Step{"Left from menu 1", 75, 2, 1}, Step{"Right from menu 2", 77, 1, 1},
        Step{"Up from entry 1", 72, 1, 5}, Step{"Down from entry 5", 80, 1, 1}, Step{"Down", 80, 1, 2},
        Step{"Right resets entry", 77, 2, 1}, Step{"other extended key", 59, 2, 1}}) {
    SCOPED_TRACE(step.name);
    PressExtended(step.scan);
    EXPECT_EQ(currentmenu, step.menu);
    EXPECT_EQ(currentselect, step.select);
  }
}

TEST_F(MenusTest, HighlightMoveOnlyRewritesLabels) {
  DrawMainMenu();
  PressExtended(72);  // Up: entry 5
  // No wait means that the box was not unfolded again.
  EXPECT_TRUE(fe->delays_ms.empty());
  EXPECT_EQ(Attr(53, 17), kHighlight);
  EXPECT_EQ(Attr(51, 9), kEntry);
}

TEST_F(MenusTest, OneEntryMenuWithTinyLabels) {
  // TearDown does not restore the menu tables, so this test puts both values back itself.
  const std::int16_t saved_count = NumSelect[0];
  const char* saved_label = SELStrings[0][0];
  for (const char* label : {"", "A"}) {
    SCOPED_TRACE(label);
    NumSelect[0] = 1;
    SELStrings[0][0] = label;
    fe->delays_ms.clear();
    DrawMenu();
    // The half height is the number of entries plus one: 2 here, 6 for the five entries of the
    // full menus.
    EXPECT_EQ(y1, CENTERY - 2);
    EXPECT_EQ(y2, CENTERY + 2);
    EXPECT_EQ(x1, CENTERX - 2);
    EXPECT_EQ(x2, CENTERX + 2);
    EXPECT_EQ(fe->delays_ms, Delays{8});
    if (*label) {
      EXPECT_EQ(Char(CENTERX, CENTERY), 'A');
    }
  }
  NumSelect[0] = saved_count;
  SELStrings[0][0] = saved_label;
}

TEST_F(MenusTest, ChoosingAnEmptySlotDoesNothing) {
  DrawMainMenu();
  Action[0][0] = nullptr;
  const std::string before(reinterpret_cast<const char*>(console::video_memory()), console::kVideoBytes);
  const int presents = fe->presents;
  // Enter and Space both choose the current entry, which SetUp left at the slot just emptied.
  kmain::MainLoopKey(13);
  kmain::MainLoopKey(32);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(console::video_memory()), console::kVideoBytes),
            before);
  EXPECT_EQ(fe->presents, presents);
  // Still the 11 waits of the first drawing; neither key added one.
  EXPECT_TRUE(fe->delays_ms.size() == 11u);
}

TEST_F(MenusTest, EveryEntryOpensTheViewerAndQuitMenuEndsTheLoop) {
  for (int m = 0; m < 2; ++m)
    for (int e = 0; e < 8; ++e) EXPECT_EQ(Action[m][e], e < 5 ? &ShowArticle : nullptr) << m << e;
  QuitMenu();
  EXPECT_EQ(done, 1);
}

}  // namespace
