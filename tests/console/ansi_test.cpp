// The ANSI driver behind standard output: ANSI.SYS cursor moves, clears,
// save/restore, SGR colours in its own state, its immediate wrap at column
// 80, the caps on parameters, and sequences that must be consumed unseen.
#include <memory>
#include <string>
#include <vector>

#include "console/terminal_colors.h"
#include "console_fixture.h"

namespace {

// One row of the table that two tests share. The row starts on a fresh console, its writes are
// sent in order, and then the cursor and the listed cells are compared. The same expectations must
// hold when the writes are sent one byte at a time, so no row may depend on where a write ends.
struct AnsiCase {
  const char* name;
  std::vector<std::string> writes;  // each one out_write call
  // Both count from 1, and the cursor is where the next glyph would go: after "ab" on a fresh
  // screen it is at column 3, row 1.
  int cursor_col, cursor_row;
  std::vector<Cell> cells;
};

// The escape byte stays in a literal of its own because a hex escape takes every hex digit after
// it: written as one literal, the sequence ESC c would be read as the single value 0x1bc. A
// literal passed here ends at its first NUL, so a sequence holding one has to be built with an
// explicit length.
std::string Esc(const std::string& rest) { return "\x1b" + rest; }

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Sends a table row's expectations to the fixture's screen check, so the whole-write test and the
// byte-by-byte test judge a row in the same way.
class AnsiTest : public ConsoleTest {
 protected:
  void Check(const AnsiCase& row) { ExpectScreen(row.cursor_col, row.cursor_row, row.cells); }
};

// A frontend that keeps no stdout bytes, as the terminal's.
class QuietFrontend : public console::Frontend {
 public:
  void present(const console::Screen&) override {}
  int read_key(int) override { return -1; }
  bool key_waiting() override { return false; }
  void sleep_ms(unsigned) override {}
  void bell() override { ++bells; }
  void suspend() override {}
  void resume() override {}
  // Counts the rings, which leave no mark in screen memory; the art loop test compares this count
  // between its two ways of drawing.
  int bells = 0;
};

// The table is built once, on first use. Expected attributes are DOS bytes, background in the high
// nibble and foreground in the low one, while SGR numbers use ANSI's colour order. For 1;33;44;7,
// ANSI yellow is DOS 6 and ANSI blue is DOS 1; reverse swaps them to 1 on 6, and bold adds 8 to
// the new foreground, giving 0x69. After 27 the swap is undone and the same state gives 0x1E. In
// the wrap probe, 79C reaches column 80, the # wraps to row 2, and 73C leads to column 74.
const std::vector<AnsiCase>& Cases() {
  // clang-format off
  static const std::vector<AnsiCase> cases{
      {"plain text in light grey on black", {"ab"}, 3, 1, {{1, 1, 'a', 0x07}, {2, 1, 'b', 0x07}}},
      {"the wrap probe lands where ANSI.SYS puts it", {Esc("[79C#") + Esc("[73CX")}, 75, 2,
       {{80, 1, '#', -1}, {74, 2, 'X', -1}, {1, 2, ' ', -1}}},
      {"column 80 wraps at once", {Repeat("x", 80)}, 1, 2, {{80, 1, 'x', -1}}},
      {"a page without line breaks fills rows", {Repeat("y", 80 * 3 + 5)}, 6, 4, {{80, 3, 'y', -1}, {5, 4, 'y', -1}}},
      {"writing the last cell scrolls the screen", {"top", Esc("[25;80HZ")}, 1, 25,
       {{80, 24, 'Z', -1}, {1, 1, ' ', -1}}},
      {"line feed goes to column 1 of the next row", {"abc\ndef"}, 4, 2, {{1, 2, 'd', -1}}},
      {"line feed on row 25 scrolls", {"first", Esc("[25;1Hlast\n")}, 1, 25,
       {{1, 24, 'l', -1}, {1, 25, ' ', -1}, {1, 1, ' ', -1}}},
      {"carriage return and backspace", {"abc\rX", "\b\bY", "\b\b\b"}, 1, 1, {{1, 1, 'Y', -1}, {2, 1, 'b', -1}}},
      {"tab stops", {"\tA\tB", Esc("[1;78H\tC")}, 1, 2, {{9, 1, 'A', -1}, {17, 1, 'B', -1}, {80, 1, 'C', -1}}},
      {"other control bytes are glyphs", {"\x01\x0e"}, 3, 1, {{1, 1, '\x01', -1}, {2, 1, '\x0e', -1}}},
      {"CUP row;col", {Esc("[5;10HQ")}, 11, 5, {{10, 5, 'Q', -1}}},
      {"CUP defaults and zero are 1", {Esc("[5;10H") + Esc("[H"), Esc("[0;0f")}, 1, 1, {}},
      {"CUP with only a column", {Esc("[;7H")}, 7, 1, {}},
      {"CUP clamps", {Esc("[99;99H")}, 80, 25, {}},
      {"moves clamp at the edges", {Esc("[5;5H") + Esc("[99A") + Esc("[99D")}, 1, 1, {}},
      {"moves clamp at the far edges", {Esc("[99B") + Esc("[99C")}, 80, 25, {}},
      {"moves of 0 or none count as 1", {Esc("[10;10H") + Esc("[A") + Esc("[0D") + Esc("[B") + Esc("[0C")}, 10, 10, {}},
      {"move by n", {Esc("[10;10H") + Esc("[3A") + Esc("[2D")}, 8, 7, {}},
      {"2J clears in the current colours and homes", {"junk", Esc("[44m") + Esc("[5;5H") + Esc("[2J")}, 1, 1,
       {{1, 1, ' ', 0x17}, {80, 25, ' ', 0x17}}},
      {"any ED acts as 2J", {"junk", Esc("[5;5H") + Esc("[J")}, 1, 1, {{1, 1, ' ', 0x07}}},
      {"EL erases to the end of the row", {"abcdef", Esc("[1;3H") + Esc("[41m") + Esc("[K")}, 3, 1,
       {{2, 1, 'b', 0x07}, {3, 1, ' ', 0x47}, {80, 1, ' ', 0x47}, {1, 2, ' ', 0x07}}},
      {"save and restore", {Esc("[3;4Hx") + Esc("[s") + Esc("[20;20H") + Esc("[u") + "y"}, 6, 3, {{5, 3, 'y', -1}}},
      {"SGR colour order is ANSI's", {Esc("[31mr") + Esc("[34mb") + Esc("[33;46my")}, 4, 1,
       {{1, 1, 'r', 0x04}, {2, 1, 'b', 0x01}, {3, 1, 'y', 0x36}}},
      {"SGR bold is bright", {Esc("[1;32mg") + Esc("[22mh")}, 3, 1, {{1, 1, 'g', 0x0A}, {2, 1, 'h', 0x02}}},
      {"SGR blink", {Esc("[5;31mx") + Esc("[25my")}, 3, 1, {{1, 1, 'x', 0x84}, {2, 1, 'y', 0x04}}},
      {"SGR reverse swaps, bold stays on the foreground", {Esc("[1;33;44;7mr") + Esc("[27mn")}, 3, 1,
       {{1, 1, 'r', 0x69}, {2, 1, 'n', 0x1E}}},
      {"SGR concealed draws in the background colour", {Esc("[32;41;8mc")}, 2, 1, {{1, 1, 'c', 0x44}}},
      {"SGR 0, empty SGR and 39/49 reset", {Esc("[1;31;42ma") + Esc("[0mb") + Esc("[1;31;42m") + Esc("[mc") +
                                            Esc("[31;42m") + Esc("[39;49md")}, 5, 1,
       {{1, 1, 'a', 0x2C}, {2, 1, 'b', 0x07}, {3, 1, 'c', 0x07}, {4, 1, 'd', 0x07}}},
      {"colour parameters of another sequence colour nothing", {Esc("[31C") + "x" + Esc("[1;44H") + "y"}, 45, 1,
       {{32, 1, 'x', 0x07}, {44, 1, 'y', 0x07}}},
      {"SGR with a private marker or an intermediate does nothing", {Esc("[?31m") + Esc("[31 m") + Esc("[=1mx")}, 2,
       1, {{1, 1, 'x', 0x07}}},
      {"an empty parameter between colours is a reset", {Esc("[31;;44mx") + Esc("[1;;mz")}, 3, 1,
       {{1, 1, 'x', 0x17}, {2, 1, 'z', 0x07}}},
      {"leading zeros, and colours split over writes", {Esc("[0031;0044mx"), "\x1b[3", "2;4", "3;1mz"}, 3, 1,
       {{1, 1, 'x', 0x14}, {2, 1, 'z', 0x6A}}},
      {"the reset the program writes", {Esc("[1;35m"), Esc("[0;m") + "z"}, 2, 1, {{1, 1, 'z', 0x07}}},
      {"unknown SGR values are ignored", {Esc("[31;99;38;5;200mx")}, 2, 1, {{1, 1, 'x', -1}}},
      {"wrap off holds the cursor on column 80", {Esc("[=7l") + Esc("[1;79Habcd")}, 80, 1,
       {{79, 1, 'a', -1}, {80, 1, 'd', -1}, {1, 2, ' ', -1}}},
      {"wrap back on", {Esc("[?7l") + Esc("[?7h") + Esc("[1;80Hab")}, 2, 2, {{1, 2, 'b', -1}}},
      {"video mode sets are consumed", {Esc("[=3h") + Esc("[=1hok")}, 3, 1, {{1, 1, 'o', -1}}},
      // Hostile input: a count or a value without the caps overruns the
      // parameter array or overflows an int.
      {"40 parameters: those past 16 are dropped", {Esc("[" + Repeat("0;", 39) + "31mx")}, 2, 1,
       {{1, 1, 'x', 0x07}}},
      {"16 parameters are all used", {Esc("[" + Repeat("0;", 15) + "31mx")}, 2, 1, {{1, 1, 'x', 0x04}}},
      {"30 digits are capped", {Esc("[" + Repeat("9", 30) + "C") + Esc("[" + Repeat("9", 30) + ";2H")}, 2, 25, {}},
      {"a capped SGR value does nothing", {Esc("[" + Repeat("3", 30) + "mx")}, 2, 1, {{1, 1, 'x', 0x07}}},
      {"ESC at the end of a write goes on in the next", {"a\x1b", "[", "3", "1", "mb"}, 3, 1,
       {{1, 1, 'a', 0x07}, {2, 1, 'b', 0x04}}},
      {"a page streamed one byte at a time", {"\x1b", "[", "2", ";", "3", "H", "\x1b", "[", "4", "4", "m", "X"}, 4, 2,
       {{3, 2, 'X', 0x17}}},
      {"OSC title with BEL draws nothing", {Esc("]0;evil title\a") + "ok"}, 3, 1, {{1, 1, 'o', -1}}},
      {"OSC with ST across writes draws nothing", {Esc("]52;c;Y2xpcGJvYXJk"), "\x1b", "\\ok"}, 3, 1,
       {{1, 1, 'o', -1}}},
      {"DCS, APC and PM draw nothing", {Esc("Pq#0;2;0;0;0\x1b\\") + Esc("_app\x1b\\") + Esc("^pm\a") + "ok"}, 3, 1,
       {{1, 1, 'o', -1}}},
      {"other ESC sequences draw nothing", {Esc("c") + Esc("(0") + Esc("#8") + Esc("7") + "ok"}, 3, 1,
       {{1, 1, 'o', -1}}},
      {"unknown CSI is consumed", {Esc("[6n") + Esc("[>c") + Esc("[1 q") + Esc("[?25l") + Esc("[2;5r") + "ok"}, 3, 1,
       {{1, 1, 'o', -1}}},
      {"key reassignment with quotes is consumed", {Esc("[0;68;\"dir\";13p") + "ok"}, 3, 1, {{1, 1, 'o', -1}}},
      {"CAN aborts a sequence", {Esc("[31\x18x")}, 2, 1, {{1, 1, 'x', 0x07}}},
      {"a high byte ends a broken sequence and is drawn", {Esc("[3\xdb")}, 2, 1, {{1, 1, '\xdb', 0x07}}},
      {"sub-parameters make a sequence ignored", {Esc("[38:5:1mx")}, 2, 1, {{1, 1, 'x', 0x07}}},
  };
  // clang-format on
  return cases;
}

TEST_F(AnsiTest, Sequences) {
  for (const AnsiCase& row : Cases()) {
    SCOPED_TRACE(row.name);
    // GoogleTest has already called this once for the test; calling it again for each row keeps
    // the cursor, colours, wrap mode or half-read sequence of one row from reaching the next.
    SetUp();
    for (const std::string& bytes : row.writes) console::out_write(bytes);
    Check(row);
  }
}

TEST_F(AnsiTest, SequencesByteByByte) {
  // Byte by byte, each byte a write of its own (the parser's way, never
  // the art loop's), into a console whose frontend records nothing.
  for (const AnsiCase& row : Cases()) {
    SCOPED_TRACE(row.name);
    // A new console for each row, so the row starts at column 1, row 1 in the default colours, as
    // the table expects.
    console::install(console::make_console(std::make_unique<QuietFrontend>()));
    for (const std::string& bytes : row.writes) {
      // The cast keeps a byte such as 0xDB at 219; where char is signed it would otherwise be a
      // negative number.
      for (const char byte : bytes) console::out_putc(static_cast<unsigned char>(byte));
    }
    Check(row);
  }
}

// Pages long enough for the driver's loop for ANSI art (which takes whole
// writes and remembers the colour changes and moves it has seen), drawn
// both ways: in one write, and byte by byte through the sequence parser.
// Each must give the same screen, cursor and colours, also when a page is
// drawn a second time over a table that already holds its sequences.
TEST_F(AnsiTest, ArtLoopDrawsAsByteByByte) {
  // Ten SGR bodies in rotation. The empty one gives ESC[m, a bare reset, and "31;;44" has a reset
  // between its two colours, so only the blue background is left: 0x17.
  auto colours = [](int i) {
    const std::string sgr[] = {"0;1;34;46", "37", "0;36", "1;33;41",  "0",
                               "5;32",      "7",  "",     "22;27;25", "31;;44"};
    return Esc("[" + sgr[i % 10] + "m");
  };
  // Runs of 0 to 10 shade characters. The lengths repeat every 11 steps and the colours every 10,
  // so each colour change meets each run length within 110 steps; a run of length 0 puts two
  // colour changes directly after each other.
  auto glyphs = [](int i) {
    return std::string(static_cast<std::size_t>(i % 11), static_cast<char>(0xB0 + i % 3));
  };
  std::string art, moves, rows;
  // The moves in art include a count of 0, which acts as 1. Those in moves go up to 89, past the
  // 79 columns a row allows, so they have to clamp. The letter m after a move is a plain glyph
  // there, though it is also the byte that ends an SGR sequence.
  for (int i = 0; i < 900; ++i) {
    art += colours(i) + glyphs(i);
    if (i % 7 == 0) art += Esc("[" + std::to_string(i % 13) + "C");
    if (i % 23 == 0) art += "\r\n";
    moves += Esc("[" + std::to_string(i % 90) + "C") + "m" + (i % 5 == 0 ? Esc("[1A") : "") +
             (i % 9 == 0 ? "\t" : "");
  }
  // Eight letters from column 73 end exactly on column 80, so the last one wraps at once. When 1 +
  // i % 25 gives row 25, as at i = 24, that wrap also scrolls the screen.
  for (int i = 0; i < 60; ++i)
    rows += colours(i) + Repeat("=", 6 + i % 9) + Esc("[" + std::to_string(1 + i % 25) + ";73H") + "abcdefgh";
  // Each page goes through both ways of drawing, once and then twice in a row. The last one gives
  // its string a length of 4 because the sequence contains a NUL, at which a plain literal would
  // be cut off.
  const struct {
    const char* name;
    std::string page;
  } pages[] = {
      {"colours, runs of 0-10, moves and line breaks over several screens", art},
      {"moves clamped at column 80, up, tabs", moves},
      {"runs across the row's end and into the last cells of the screen", rows},
      {"wrap off", Esc("[=7l") + rows + Esc("[?7h") + art.substr(0, 2000)},
      {"line feeds on the last row scroll in the current colours",
       Esc("[25;1H") + Repeat(colours(3) + "ab\n" + colours(5) + "\r\n", 60)},
      {"long, capped and ignored sequences between glyphs",
       Repeat(Esc("[1;2;3;4;5;6;31m") + "a" + Esc("[0000000000000031m") + "b" + Esc("[00000000000000031m") +
                  "c" + Esc("[" + Repeat("0;", 20) + "44m") + "d" + Esc("[38:5:1m") + "e" + Esc("[?7l") +
                  "f" + Esc("[3 m") + "g" + Esc("[31\x18") + "h" + Esc("[3\xdb") + Esc("[5;5H") + Esc("[s") +
                  Esc("[K") + Esc("[u") + "i",
              40)},
      {"controls and other escapes in runs", Repeat("ab\x01\x0e" + Esc("(0") + "cd\a\b" + Esc("]0;t\a") +
                                                        colours(1) + "e" + std::string("\x1b[\0f", 4),
                                                    80)},
  };
  for (const auto& row : pages) {
    SCOPED_TRACE(row.name);
    const std::string& page = row.page;  // clang before 16 captures no structured binding
    // Draws the page the given number of times on a console of its own and returns the final
    // screen with the number of bells. Repeats go to the same console, so the second pass meets
    // the state the first one left.
    auto draw = [&](bool whole, int times) {
      auto fe = std::make_unique<QuietFrontend>();
      // Taken before the move below, since the console owns the frontend from then on; the pointer
      // is read only while that console is still installed.
      QuietFrontend* bells = fe.get();
      console::install(console::make_console(std::move(fe)));
      for (int t = 0; t < times; ++t) {
        if (whole) {
          console::out_write(page);
        } else {
          for (const char byte : page) console::out_putc(static_cast<unsigned char>(byte));
        }
      }
      console::out_write("Z");  // the colours left behind
      // The pair holds a copy of the screen, so the next draw, which installs another console,
      // cannot change a result already taken.
      return std::make_pair(console::screen(), bells->bells);
    };
    for (int times : {1, 2}) {
      const auto [loop, loop_bells] = draw(true, times);
      const auto [bytes, byte_bells] = draw(false, times);
      EXPECT_TRUE(loop.memory == bytes.memory) << "drawn " << times << " times";
      EXPECT_EQ(loop.cursor_col, bytes.cursor_col);
      EXPECT_EQ(loop.cursor_row, bytes.cursor_row);
      // Some pages contain BEL both as a control byte and as the end of an OSC string. A
      // difference in which of them ring would not show in the screen memory, only here.
      EXPECT_EQ(loop_bells, byte_bells);
    }
  }
}

// The art page's write: the bytes up to the one whose key test finds a key,
// as with out_putc and kbhit() byte by byte, also when kbhit asks the
// frontend only every few calls.
TEST_F(AnsiTest, WriteUntilKeyStopsWhereTheByteLoopStops) {
  // Reports a key on exactly one ask, the one numbered key_on_ask, and counts the asks, so the two
  // ways of writing can be compared by how often they asked as well as by what they drew.
  class KeyOnAsk : public QuietFrontend {
   public:
    KeyOnAsk(unsigned interval, int key_on_ask) : interval_(interval), key_on_ask_(key_on_ask) {}
    KeyPace key_pace() const override { return {interval_, false}; }
    // The count goes up before the comparison, so asks are numbered from 1, and an ask after the
    // chosen one finds no key again.
    bool key_waiting() override { return ++asks == key_on_ask_; }
    int asks = 0;

   private:
    unsigned interval_;
    int key_on_ask_;
  };
  // Each piece is 14 bytes, a colour change, two glyphs, a move and a glyph, so the page has 560
  // bytes and a stop can fall inside a sequence.
  const std::string page = Repeat(Esc("[1;3") + "4mab" + Esc("[2C") + "c", 40);
  // With {1, 1} the write stops after the first byte, and with {1, 7} just after the first colour
  // sequence. An interval of 4096 is longer than the 560-byte page, so a second ask never comes,
  // and {3, 1000} runs out of page long before ask 1000; both cover a page drawn to its end.
  for (const auto& [interval, key_on_ask] :
       {std::pair{1u, 1}, {1u, 7}, {5u, 3}, {64u, 2}, {4096u, 2}, {3u, 1000}}) {
    SCOPED_TRACE("every " + std::to_string(interval) + " calls, key on ask " + std::to_string(key_on_ask));
    auto fe = std::make_unique<KeyOnAsk>(interval, key_on_ask);
    KeyOnAsk* loop = fe.get();
    console::install(console::make_console(std::move(fe)));
    std::size_t drawn = 0;
    for (const char byte : page) {
      console::out_putc(static_cast<unsigned char>(byte));
      // Counted before the key test, because the byte after which the key is found has already
      // been drawn.
      ++drawn;
      if (console::kbhit()) break;
    }
    // A copy, since the console it comes from is replaced before the comparison; the ask count is
    // saved here for the same reason.
    const console::Screen by_bytes = console::screen();
    const int loop_asks = loop->asks;

    fe = std::make_unique<KeyOnAsk>(interval, key_on_ask);
    KeyOnAsk* write = fe.get();
    console::install(console::make_console(std::move(fe)));
    // True is expected when a key stopped the write. The byte count alone would miss a key found
    // after the very last byte, where drawn equals the page size, so the second test checks
    // whether the last ask made was the one that reports the key.
    EXPECT_EQ(console::out_write_until_key(page), drawn < page.size() || key_on_ask == loop_asks);
    EXPECT_TRUE(console::screen().memory == by_bytes.memory);
    EXPECT_EQ(console::screen().cursor_col, by_bytes.cursor_col);
    EXPECT_EQ(write->asks, loop_asks);
  }
}

// Each row that leaves the top of the screen reaches the scrolled-off
// callback once, in order, as it was drawn, whether the page comes in one
// write (the art loop scrolls a view over its rows) or byte by byte (the
// screen's own scroll); conio's window scrolls are not the screen's.
TEST_F(AnsiTest, RowsScrolledOffReachTheCallbackAsDrawn) {
  std::string page;
  // Each pass takes exactly one screen row: every third label is padded with = to 80 columns and
  // wraps by itself, and the others end with a line break. The colour changes with i, so a row
  // delivered out of order or in later colours would show.
  for (int i = 0; i < 150; ++i) {
    page += Esc("[3" + std::to_string(i % 8) + "m") + "row " + std::to_string(i);
    // Some rows end with a line break, some fill the row and wrap.
    page += i % 3 == 0 ? Repeat("=", 80 - static_cast<int>(("row " + std::to_string(i)).size())) : "\r\n";
  }
  using Rows = std::vector<std::string>;
  // Draws the page on a new console and returns the rows its callback received, 160 bytes each: 80
  // cells of a character and its attribute. The bytes are copied into a string during the call.
  auto draw = [&](bool whole) {
    console::install(console::make_console(std::make_unique<QuietFrontend>()));
    Rows rows;
    console::on_scrolled_off(
        [](void* to, const std::uint8_t* row) {
          static_cast<Rows*>(to)->emplace_back(reinterpret_cast<const char*>(row), 160);
        },
        &rows);
    if (whole) {
      console::out_write(page);
    } else {
      for (const char byte : page) console::out_putc(static_cast<unsigned char>(byte));
    }
    // A line feed on the bottom row of a 40-column window scrolls only that window. If this
    // reached the callback, there would be one row more than the count expected below.
    console::window(1, 1, 40, 25);
    console::gotoxy(1, 25);
    console::cprintf("\n");
    return rows;
  };
  const Rows loop = draw(true);
  const Rows bytes = draw(false);
  // The first 24 line ends only bring the cursor down to row 25; each of the other 126 scrolls one
  // row off. This is an ASSERT because the loop below indexes 126 rows and would read past the end
  // of a shorter list.
  ASSERT_EQ(loop.size(), 150u - 24u);
  EXPECT_TRUE(loop == bytes);
  for (int i = 0; i < 126; ++i) {
    SCOPED_TRACE(i);
    const std::string& row = loop[static_cast<std::size_t>(i)];
    const std::string label = "row " + std::to_string(i);
    // Characters are at even offsets and attributes at odd ones, so column k + 1 of the label is
    // byte 2 * k.
    for (std::size_t k = 0; k < label.size(); ++k) EXPECT_EQ(row[2 * k], label[k]);
    // The background stays black, so the attribute is just the foreground in DOS order: row 1 is
    // written with ANSI 31, red, and must hold 4.
    EXPECT_EQ(row[1], static_cast<char>(console::kAnsiToDos[i % 8]));
    // Column 80 tells the two kinds of row apart: the padding reaches it in every third row, and
    // it stays blank in the others.
    EXPECT_EQ(row[2 * 79], i % 3 == 0 ? '=' : ' ');
  }
}

TEST_F(AnsiTest, SequencesDrawNothingButTheirEffect) {
  // Only "ok" may appear anywhere on the screen.
  console::out_write(Esc("]0;title\a") + Esc("[2;2H") + Esc("P1$r\x1b\\") + "ok" + Esc("[?1049h") +
                     Esc("[1;2;3t"));
  const console::Screen& shown = Shown();
  // The one sequence with a visible effect is the move to row 2, column 2, which accounts for the
  // blank before "ok". Checking all 25 rows catches a title or parameter byte drawn anywhere else.
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(shown.row_text(row), row == 2 ? " ok" : "") << "row " << row;
}

TEST_F(AnsiTest, SharesTheCursorButNotTheColoursWithConio) {
  console::textcolor(14);
  console::textbackground(1);
  console::gotoxy(10, 3);
  // The red is set between the two writers on purpose: b must still come out in conio's yellow on
  // blue, 0x1E, and c must then be red on black, 0x04, without conio's background. The columns 10,
  // 11 and 12 show that each call goes on where the other left the cursor.
  console::out_write("a" + Esc("[31m"));
  console::cprintf("b");
  console::out_write("c");
  EXPECT_EQ(Attr(10, 3), 0x07);
  EXPECT_EQ(Attr(11, 3), 0x1E);
  EXPECT_EQ(Attr(12, 3), 0x04);
  EXPECT_EQ(Text(10, 3, 3), "abc");
}

TEST_F(AnsiTest, DriverIgnoresTheConioWindow) {
  console::window(10, 10, 20, 12);
  // The x is put in column 1, outside the window's columns 10 to 20, so it can move up to row 24
  // only if the line feed scrolls the full screen.
  console::out_write(Esc("[25;1Hx") + Esc("[25;80H\n"));
  EXPECT_EQ(Char(1, 24), 'x');  // the whole screen scrolled, not the window
}

TEST_F(AnsiTest, StdoutCallsAndRecording) {
  console::out_puts("one");
  console::out_putc('2');
  // The result counts bytes, not glyphs: the digit and the BEL make 2, though only the digit is
  // drawn.
  EXPECT_EQ(console::out_printf("%d\a", 3), 2);
  // The line break after "one" is added by out_puts, which is why "23" stands on row 2. The BEL is
  // kept in the log and also rings the frontend's bell once.
  EXPECT_EQ(fe->stdout_log, "one\n23\a");
  EXPECT_EQ(fe->bells, 1);
  EXPECT_EQ(Text(1, 2, 2), "23");
  EXPECT_EQ(fe->presents, 0);  // standard output is no sync point
}

}  // namespace
