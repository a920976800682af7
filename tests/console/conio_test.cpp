// Conio operations on the screen model: window, clrscr, gotoxy, colours and
// the cursor moves of cprintf (wrap at the window's right edge, scroll at its
// bottom, "\n" keeping the column, "\r", bell, backspace).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/art_stream.h"
#include "console_fixture.h"

namespace {

using namespace console;  // NOLINT: the conio names read as in DOS code

struct ConioCase {
  const char* name;
  std::function<void()> act;
  int cursor_col, cursor_row;  // absolute screen position afterwards
  std::vector<Cell> cells;
};

class ConioTest : public ConsoleTest {};

TEST_F(ConioTest, Operations) {
  // clang-format off
  const std::vector<ConioCase> cases{
      {"window sets the cursor to its top-left", [] { window(10, 5, 20, 8); }, 10, 5, {}},
      {"window with left > right is ignored", [] { gotoxy(3, 3); window(20, 5, 10, 8); cprintf("a"); },
       4, 3, {{3, 3, 'a', -1}}},
      {"window with top > bottom is ignored", [] { window(1, 9, 80, 8); gotoxy(80, 25); }, 80, 25, {}},
      {"window off the screen is ignored", [] { window(0, 1, 80, 25); window(1, 1, 81, 25);
         window(1, 1, 80, 26); window(1, 0, 80, 25); gotoxy(80, 25); }, 80, 25, {}},
      {"gotoxy is relative to the window", [] { window(10, 5, 20, 8); gotoxy(2, 3); }, 11, 7, {}},
      {"gotoxy outside the window is ignored", [] { window(10, 5, 20, 8); gotoxy(3, 2);
         gotoxy(12, 1); gotoxy(1, 5); gotoxy(0, 1); gotoxy(1, 0); }, 12, 6, {}},
      {"clrscr blanks only the window in the current colours", [] {
         cprintf("%s", std::string(80 * 25 - 1, '#').c_str());
         window(3, 2, 4, 3); textbackground(1); textcolor(14); clrscr(); }, 3, 2,
       {{3, 2, ' ', 0x1E}, {4, 3, ' ', 0x1E}, {2, 2, '#', 0x07}, {5, 3, '#', 0x07}, {3, 4, '#', 0x07}}},
      {"cprintf writes in the current colours", [] { textcolor(12); textbackground(1); cprintf("ab"); },
       3, 1, {{1, 1, 'a', 0x1C}, {2, 1, 'b', 0x1C}}},
      {"textcolor keeps the background and sets blink", [] { textbackground(3); textcolor(140); cprintf("x"); },
       2, 1, {{1, 1, 'x', 0xBC}}},
      {"textcolor without blink clears it", [] { textcolor(140); textcolor(15); cprintf("x"); }, 2, 1,
       {{1, 1, 'x', 0x0F}}},
      {"textbackground keeps foreground and blink", [] { textcolor(128 + 14); textbackground(9); cprintf("x"); },
       2, 1, {{1, 1, 'x', 0x9E}}},  // background 9 & 7 = 1
      {"writing the window's last column moves to the next row at once", [] {
         window(5, 2, 8, 4); cprintf("abcd"); }, 5, 3, {{8, 2, 'd', -1}, {9, 2, ' ', -1}}},
      {"text past the right edge goes on at the left edge", [] { window(5, 2, 8, 4); cprintf("abcdef"); }, 7, 3,
       {{5, 3, 'e', -1}, {6, 3, 'f', -1}}},
      {"newline keeps the column", [] { gotoxy(5, 3); cprintf("ab\ncd"); }, 9, 4,
       {{5, 3, 'a', -1}, {7, 4, 'c', -1}, {8, 4, 'd', -1}}},
      {"carriage return goes to the window's left edge", [] { window(5, 2, 20, 4); cprintf("abc\rX"); }, 6, 2,
       {{5, 2, 'X', -1}, {6, 2, 'b', -1}}},
      {"backspace steps back and overwrites", [] { cprintf("ab\bX"); }, 3, 1, {{2, 1, 'X', -1}}},
      {"backspace stops at the window's left edge", [] { window(5, 2, 20, 4); cprintf("\b\bX"); }, 6, 2,
       {{5, 2, 'X', -1}, {4, 2, ' ', -1}}},
      {"bell draws nothing", [] { cprintf("a\ab"); }, 3, 1, {{1, 1, 'a', -1}, {2, 1, 'b', -1}}},
      {"writing the bottom-right cell scrolls the window", [] {
         window(5, 2, 7, 3); textbackground(2); cprintf("abcdef"); }, 5, 3,
       {{5, 2, 'd', -1}, {7, 2, 'f', -1}, {5, 3, ' ', 0x27}, {7, 3, ' ', 0x27}, {8, 3, ' ', 0x07}}},
      {"newline on the bottom row scrolls the window", [] {
         window(1, 24, 80, 25); cprintf("top\r\nlow\n"); }, 4, 25,
       {{1, 24, 'l', -1}, {1, 25, ' ', -1}}},
      {"scrolling leaves rows outside the window alone", [] {
         gotoxy(1, 1); cprintf("keep"); window(1, 2, 80, 3); cprintf("a\r\nb\r\nc"); }, 2, 3,
       {{1, 1, 'k', -1}, {1, 2, 'b', -1}, {1, 3, 'c', -1}}},
      {"textmode makes the whole screen the window and colours normal", [] {
         window(5, 5, 10, 10); textcolor(15); textbackground(4); textmode(C80); gotoxy(80, 25); cprintf("z"); },
       1, 25, {{80, 24, 'z', 0x07}}},
      {"textmode does not clear", [] { cprintf("keep"); textmode(C80); }, 5, 1, {{1, 1, 'k', -1}}},
      {"long formatted text is written whole", [] { cprintf("%s|", std::string(700, 'x').c_str()); }, 62, 9,
       {{60, 9, 'x', -1}, {61, 9, '|', -1}}},
  };
  // clang-format on
  for (const ConioCase& row : cases) {
    SCOPED_TRACE(row.name);
    SetUp();
    row.act();
    ExpectScreen(row.cursor_col, row.cursor_row, row.cells);
  }
}

TEST_F(ConioTest, CprintfGivesTheByteCountAndRingsTheBell) {
  EXPECT_EQ(cprintf("a\a\a%d", 42), 5);
  EXPECT_EQ(fe->bells, 2);
}

TEST_F(ConioTest, WherexyAreRelativeToTheWindow) {
  window(10, 5, 20, 8);
  gotoxy(3, 2);
  EXPECT_EQ(wherex(), 3);
  EXPECT_EQ(wherey(), 2);
}

TEST_F(ConioTest, CursorShape) {
  _setcursortype(_NOCURSOR);
  EXPECT_FALSE(Shown().cursor_visible);
  _setcursortype(_NORMALCURSOR);
  EXPECT_TRUE(Shown().cursor_visible);
}

TEST_F(ConioTest, DirectWritesChangeNeitherCursorNorColours) {
  textcolor(14);
  gotoxy(5, 5);
  std::uint8_t* vm = video_memory();
  vm[Screen::index(1, 1)] = 'Q';
  vm[Screen::index(1, 1) + 1] = 0x4F;
  cprintf("x");
  const Screen& shown = Shown();
  EXPECT_EQ(shown.ch(1, 1), 'Q');
  EXPECT_EQ(shown.attr(1, 1), 0x4F);
  EXPECT_EQ(shown.cursor_col, 6);
  EXPECT_EQ(shown.attr(5, 5), 0x0E);
}

TEST_F(ConioTest, SyncPoints) {
  // Every key read and every delay draws first; kbhit never does (an art
  // page calls it after every byte). The scan code of an extended key is
  // part of the same key press and draws nothing more.
  fe->push_keys("a");
  fe->push_named("Left");
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(kbhit());
  EXPECT_EQ(fe->presents, 0);
  cprintf("q");
  EXPECT_EQ(getch(), 'a');
  EXPECT_EQ(fe->presents, 1);
  EXPECT_EQ(fe->frames.back().screen.ch(1, 1), 'q');
  EXPECT_EQ(getch(), 0);
  EXPECT_EQ(getch(), 75);
  EXPECT_EQ(fe->presents, 2);
  EXPECT_FALSE(kbhit());
  delay(250);
  EXPECT_EQ(fe->presents, 3);
  EXPECT_EQ(fe->delays_ms, std::vector<unsigned>{250});
  EXPECT_THROW(getch(), console::ScriptEnded);
  EXPECT_EQ(fe->presents, 4);
}

// A frontend asked for keys only every few kbhit calls still has its key
// seen within that many calls.
TEST(KbhitInterval, AsksTheFrontendEveryNthCall) {
  class Sparse : public HeadlessFrontend {
   public:
    KeyPace key_pace() const override { return {4, false}; }
    bool key_waiting() override {
      ++asked;
      return HeadlessFrontend::key_waiting();
    }
    int asked = 0;
  };
  auto owned = std::make_unique<Sparse>();
  Sparse& fe = *owned;
  install(make_console(std::move(owned)));
  for (int i = 0; i < 12; ++i) EXPECT_FALSE(kbhit());
  EXPECT_EQ(fe.asked, 3);
  fe.push_keys("k");
  int calls = 1;
  while (!kbhit()) ++calls;
  EXPECT_LE(calls, 4);
  EXPECT_EQ(getch(), 'k');
  install(nullptr);
}

// A frontend paced by the clock (the terminal's) is asked seldom by a loop
// that calls kbhit() as fast as it can, as an art page does, and its key is
// still seen.
TEST(KbhitInterval, ClockPacedFrontendIsAskedSeldomInATightLoop) {
  class Clocked : public HeadlessFrontend {
   public:
    KeyPace key_pace() const override { return {1, true}; }
    bool key_waiting() override {
      ++asked;
      return HeadlessFrontend::key_waiting();
    }
    int asked = 0;
  };
  auto owned = std::make_unique<Clocked>();
  Clocked& fe = *owned;
  install(make_console(std::move(owned)));
  constexpr int kCalls = 1'000'000;
  for (int i = 0; i < kCalls; ++i) ASSERT_FALSE(kbhit());
  EXPECT_LT(fe.asked, kCalls / 100);
  fe.push_keys("k");
  int calls = 1;
  while (!kbhit()) ++calls;
  EXPECT_LE(calls, 4096);
  EXPECT_EQ(getch(), 'k');
  install(nullptr);
}

// The clock rule lets more calls pass unasked the faster the asks come, and
// fewer the slower.
TEST(KbhitInterval, ClockRuleFollowsTheCallersPace) {
  HeadlessFrontend fe;
  KeyPacer pacer(fe);
  KeyPacer::Clock::time_point t{};
  for (int i = 0; i < 20; ++i) pacer.follow_clock(t += std::chrono::microseconds(10));
  EXPECT_EQ(pacer.interval(), KeyPacer::kMaxInterval) << "doubled on every quick ask, up to the cap";
  pacer.follow_clock(t += std::chrono::microseconds(400));
  EXPECT_EQ(pacer.interval(), KeyPacer::kMaxInterval) << "kept between a quarter and half a millisecond";
  for (int i = 0; i < 20; ++i) pacer.follow_clock(t += std::chrono::milliseconds(5));
  EXPECT_EQ(pacer.interval(), 1u) << "halved on every slow one, down to 1";
}

// Keys the frontend has already read are seen by the very next kbhit(), so
// the loop that drops every waiting key after an art page drops them all
// (and the Esc that stopped a page is not taken for the prompt's).
TEST(KbhitInterval, KeysAlreadyReadAreSeenAtOnce) {
  class ReadAhead : public HeadlessFrontend {
   public:
    KeyPace key_pace() const override { return {16, false}; }
    int read_key(int timeout_ms) override {
      const int key = HeadlessFrontend::read_key(timeout_ms);
      set_key_read_ahead(!keys.empty());
      return key;
    }
    void read(std::string_view names) {
      push_named(names);
      set_key_read_ahead(!keys.empty());
    }
  };
  auto owned = std::make_unique<ReadAhead>();
  ReadAhead& fe = *owned;
  install(make_console(std::move(owned)));
  fe.read("Esc Up");
  int dropped = 0;
  while (kbhit()) {
    getch();
    ++dropped;
  }
  EXPECT_EQ(dropped, 3);
  EXPECT_FALSE(kbhit());
  install(nullptr);
}

}  // namespace
