// The screen painter on its own: what it sends for an ANSI-BBS terminal,
// read back through the console's own ANSI driver (the terminal such a
// program was written for), and how little it sends when little changed.
#include "console/terminal_output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console/console.h"
#include "console/headless.h"
#include "console/screen.h"

namespace {

using console::Screen;

// Every byte value and every attribute somewhere on the screen, the
// bottom-right cell included.
Screen busy_screen() {
  Screen s;
  for (int row = 1; row <= Screen::kRows; ++row) {
    for (int col = 1; col <= Screen::kCols; ++col) {
      const int i = (row - 1) * Screen::kCols + (col - 1);
      s.set(col, row, static_cast<std::uint8_t>(i * 7 % 256), static_cast<std::uint8_t>(i * 13 % 256));
    }
  }
  s.set(80, 25, 0xDB, 0x1E);
  s.cursor_visible = false;
  return s;
}

// The console's ANSI driver as the terminal: it keeps its screen and pen
// from one write to the next, as a real one does. It starts filled with
// something else, so that nothing passes by luck.
struct AnsiTerminal {
  AnsiTerminal() {
    console::install_headless();
    console::out_write("\x1b[44;33m\x1b[2JXXXX");
  }
  Screen show(const std::string& bytes) {
    console::out_write(bytes);
    return console::screen();
  }
};

::testing::AssertionResult SameCells(const Screen& got, const Screen& want) {
  for (int row = 1; row <= Screen::kRows; ++row) {
    for (int col = 1; col <= Screen::kCols; ++col) {
      const std::uint8_t ch = console::cp437_safe_byte(want.ch(col, row));
      if (got.ch(col, row) != ch || got.attr(col, row) != want.attr(col, row)) {
        return ::testing::AssertionFailure()
               << "(" << col << "," << row << ") is " << int(got.ch(col, row)) << "/"
               << int(got.attr(col, row)) << ", want " << int(ch) << "/" << int(want.attr(col, row));
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(ScreenPainter, AnsiBbsBytesRebuildTheScreenCellForCell) {
  console::ScreenPainter painter(console::ansi_bbs_look());
  const Screen first = busy_screen();
  std::string out;
  painter.paint(first, 25, 80, out);
  AnsiTerminal terminal;
  const Screen shown = terminal.show(out);
  EXPECT_TRUE(SameCells(shown, first));
  EXPECT_EQ(shown.cursor_row, 25) << "the last cell must not scroll the screen";

  // A second state: only what changed is sent, and it lands as drawn.
  Screen second = first;
  for (int col = 30; col <= 49; ++col) second.set(col, 11, 'A' + col % 26, 0x70);
  second.set(1, 1, 'z', 0x8C);
  second.set(80, 25, 'E', 0x07);
  out.clear();
  painter.paint(second, 25, 80, out);
  EXPECT_LT(out.size(), 120u) << "22 cells changed";
  EXPECT_TRUE(SameCells(terminal.show(out), second));

  out.clear();
  painter.paint(second, 25, 80, out);
  EXPECT_EQ(out, "") << "nothing changed, nothing sent";
}

TEST(ScreenPainter, ControlBytesBecomeGlyphsTheTerminalShows) {
  // Nothing of the control range or DEL goes out as a glyph: luit and
  // PuTTY act on SO (the double note) and DC1 as on BEL or ESC.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::uint8_t safe = console::cp437_safe_byte(static_cast<std::uint8_t>(b));
    if (b < 0x20 || b == 0x7F) {
      EXPECT_GE(safe, 0x20);
      EXPECT_NE(safe, 0x7F);
    } else {
      EXPECT_EQ(safe, b);
    }
  }
  // The nearest forms of a few: the note, the arrows, the corner.
  EXPECT_EQ(console::cp437_safe_byte(0x0E), 0xEB);
  EXPECT_EQ(console::cp437_safe_byte(0x1B), '<');
  EXPECT_EQ(console::cp437_safe_byte(0x18), '^');
  EXPECT_EQ(console::cp437_safe_byte(0x1C), 0xC0);
}

TEST(ScreenPainter, CentredOnALargerTerminalAndRedrawnWhenTheSizeChanges) {
  console::TerminalLook look = console::ansi_bbs_look();
  console::ScreenPainter painter(look);
  Screen s;
  s.set(1, 1, 'A', 0x1F);
  s.cursor_col = 5;
  s.cursor_row = 3;
  std::string out;
  painter.paint(s, 40, 100, out);
  EXPECT_EQ(painter.origin_row(), 7);
  EXPECT_EQ(painter.origin_col(), 10);
  EXPECT_EQ(out.rfind("\x1b[2J"), out.find("\x1b[2J")) << "cleared once";
  EXPECT_NE(out.find("\x1b[8;11H"), std::string::npos) << "the first cell at row 8, column 11";
  EXPECT_NE(out.find("\x1b[10;15H\x1b[?25h"), std::string::npos) << "the cursor shown at its place";

  out.clear();
  painter.paint(s, 26, 81, out);
  EXPECT_EQ(painter.origin_row(), 0);
  EXPECT_EQ(painter.origin_col(), 0);
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos) << "a new size clears and draws all";

  // The notice on a cleared screen, once; the next paint draws all again.
  out.clear();
  painter.paint_notice(20, 60, out);
  EXPECT_NE(out.find("Please enlarge the terminal to 80x25 (now 60x20)"), std::string::npos);
  std::string again;
  painter.paint_notice(20, 60, again);
  EXPECT_EQ(again, "");
  out.clear();
  painter.paint(s, 26, 81, out);
  EXPECT_GT(out.size(), 2000u);
}

// Padding marks are delays for old terminals at low speeds, not text.
TEST(TerminfoStrings, PaddingMarksAreDropped) {
  const struct {
    const char* in;
    const char* out;
  } cases[]{
      {"\x1b[H\x1b[J$<50>", "\x1b[H\x1b[J"},
      {"\x1b[%i%p1%d;%p2%dH$<5>", "\x1b[%i%p1%d;%p2%dH"},
      {"$<2>\x1b[1m$<2.5*/>x", "\x1b[1mx"},
      {"\x1b[m\x0f$<2/>", "\x1b[m\x0f"},
      {"a$<>b", "a$<>b"},  // no number: not a mark
      {"a$<x>b", "a$<x>b"},
      {"a$<5", "a$<5"},  // not closed
      {"$", "$"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(console::without_padding(c.in), c.out) << c.in;
  EXPECT_EQ(console::terminfo_string(nullptr), "");
  EXPECT_EQ(console::terminfo_string(reinterpret_cast<const char*>(-1)), "") << "a cancelled capability";
}

}  // namespace
