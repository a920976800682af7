// The magazine on terminals other than a plain 80x25 xterm: larger windows
// (the screen centred), terminals this machine has no description for, and
// the colours each kind of terminal gets.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/headless.h"
#include "console/screen.h"
#include "console/terminal_output.h"
#include "tests/support/helpers.h"
#include "tests/support/magazine.h"
#include "tests/support/pty_terminal.h"

namespace harness {
namespace {

namespace fs = std::filesystem;

// The main menu as it first stands, with the screen's top-left at (1+dx, 1+dy).
bool main_menu_at(const PtyTerminal& t, int dx, int dy) {
  const Cell c = t.cell(51 + dx, 9 + dy);
  return t.text_at(51 + dx, 9 + dy, 17) == "About this issue!" && c.fg == 15 && c.bg == 7 &&
         t.cell(44 + dx, 3 + dy).fg == 15;
}

// The first question, shifted by (dx, dy).
bool first_question_at(const PtyTerminal& t, int dx, int dy) {
  return t.row_text(9 + dy) == std::string(static_cast<std::size_t>(dx), ' ') + "Choice:" &&
         t.row_text(5 + dy) == std::string(static_cast<std::size_t>(dx), ' ') +
                                   "Can you support 640x480x256 and 320x200x256 pictures?";
}

TEST(Centring, TheScreenStandsInTheMiddleOfALargerTerminal) {
  struct Size {
    int cols, rows;
  };
  for (const Size size : {Size{100, 40}, Size{81, 26}}) {
    SCOPED_TRACE(std::to_string(size.cols) + "x" + std::to_string(size.rows));
    Launch launch = magazine();
    launch.cols = size.cols;
    launch.rows = size.rows;
    PtyTerminal t(launch);
    const int dx = (size.cols - 80) / 2;
    const int dy = (size.rows - 25) / 2;
    ASSERT_TRUE(t.wait_until([&] { return first_question_at(t, dx, dy); }, kStep)) << t.dump();
    // A whole screen may reach the terminal in several reads: the cursor
    // is placed last.
    EXPECT_TRUE(t.wait_until([&] { return t.cursor_col() == 9 + dx && t.cursor_row() == 9 + dy; }, kStep))
        << t.cursor_col() << "," << t.cursor_row();
    // The screen's own black against the terminal's default around it.
    EXPECT_EQ(t.cell(1 + dx, 1 + dy).bg, 0);
    EXPECT_FALSE(t.cell(1 + dx, 1 + dy).default_bg);
    if (dx > 0) {
      EXPECT_TRUE(t.cell(dx, 1 + dy).default_bg);
    }
    if (dy > 0) {
      EXPECT_TRUE(t.cell(1 + dx, dy).default_bg);
    }
    EXPECT_TRUE(t.cell(size.cols, size.rows).default_bg);
    t.type("nn");
    ASSERT_TRUE(t.wait_until([&] { return main_menu_at(t, dx, dy); }, kStart)) << t.dump();
  }
}

TEST(Centring, KeptAcrossResizes) {
  Launch launch = magazine();
  launch.cols = 100;
  launch.rows = 40;
  PtyTerminal t(launch);
  ASSERT_TRUE(t.wait_until([&] { return first_question_at(t, 10, 7); }, kStep)) << t.dump();
  t.type("nn");
  ASSERT_TRUE(t.wait_until([&] { return main_menu_at(t, 10, 7); }, kStart)) << t.dump();

  t.resize(80, 25);
  ASSERT_TRUE(t.wait_until([&] { return main_menu_at(t, 0, 0); }, kStep)) << t.dump();
  t.press("Down");
  ASSERT_TRUE(t.wait_until([&] { return menu_state_is(t, 1, 2); }, kStep)) << t.dump();

  t.resize(100, 40);
  ASSERT_TRUE(t.wait_until([&] { return t.text_at(48 + 10, 11 + 7, 22) == "Submission Information"; }, kStep))
      << t.dump();
  ASSERT_TRUE(t.settle(std::chrono::milliseconds(200), kStep));
  EXPECT_EQ(t.cell(48 + 10, 11 + 7).fg, 15) << "the highlight moved with the screen";
  // Nothing of the 80x25 image is left in the surround.
  for (int row = 1; row <= 7; ++row) EXPECT_EQ(t.row_text(row), "") << t.dump();
  for (int row = 33; row <= 40; ++row) EXPECT_EQ(t.row_text(row), "") << t.dump();
  for (int row = 8; row <= 32; ++row) {
    EXPECT_EQ(t.text_at(1, row, 10), std::string(10, ' ')) << row;
    EXPECT_TRUE(t.cell(5, row).default_bg) << row;
  }

  t.resize(70, 20);
  ASSERT_TRUE(t.wait_for_screen_text("Please enlarge the terminal to 80x25 (now 70x20)", kStep)) << t.dump();
  t.resize(81, 26);
  ASSERT_TRUE(t.wait_until([&] { return menu_state_is(t, 1, 2); }, kStep)) << t.dump();
  EXPECT_FALSE(t.screen_contains("enlarge"));
}

TEST(TerminalChoice, ATerminalWithNoDescriptionHereRunsOnTheClosestOne) {
  struct Row {
    const char* term;
    const char* logged;  // what the log says was used
  };
  const Row rows[] = {
      {"xterm-kitty", "using xterm-256color"},  {"alacritty", "using xterm-256color"},
      {"tmux-direct", "using tmux-256color"},   {"xterm-ghostty", "using xterm-256color"},
      {"xterm;rm -rf", "using xterm-256color"},  // not a terminal's name at all
  };
  // ncurses-term describes many terminals: a row counts only where this
  // machine has no description of its own for the name.
  const auto described_here = [](const std::string& term) {
    for (const char* dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"})
      if (fs::exists(fs::path(dir) / term.substr(0, 1) / term)) return true;
    return false;
  };
  int tried = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.term);
    if (described_here(row.term)) continue;
    ++tried;
    TempDir dir("kel-frontend");
    const fs::path log = dir.path() / "kel.log";
    Launch launch = magazine(row.term);
    launch.env.push_back("KEL_LOG=" + log.string());
    PtyTerminal t(launch);
    ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, kStep)) << t.dump();
    t.type("nn");
    ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, kStart)) << t.dump();
    t.press("Esc");
    ASSERT_TRUE(t.wait_until([&] { return closing_prompt_shown(t); }, kStep)) << t.dump();
    t.press("Esc");
    ASSERT_TRUE(t.wait_for_exit(kStep)) << t.dump();
    EXPECT_EQ(t.exit_code(), 0);
    const std::string text = read_file(log);
    if (text.find("TERM=" + std::string(row.term)) == std::string::npos &&
        std::string(row.term).find(';') == std::string::npos) {
      ADD_FAILURE() << "the log does not name TERM: " << text;
    }
    EXPECT_NE(text.find(row.logged), std::string::npos) << text;
  }
  EXPECT_GE(tried, 2) << "every name tried has a description on this machine";
}

TEST(TerminalChoice, ATerminalThatCannotPlaceTheCursorIsRefusedInOneLine) {
  for (const char* term : {"dumb"}) {
    SCOPED_TRACE(term);
    const CapturedRun run = run_captured(magazine(term), true, true, kStep);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(
        run.err,
        "kelmarith: this terminal cannot place the cursor (TERM=dumb); set TERM to the terminal's name, "
        "such as TERM=xterm-256color\n");
    EXPECT_EQ(run.tty, "") << "nothing may reach the terminal";
  }
}

// Compiles a terminfo source into `dir` with tic, for terminals this
// machine has no entry for. Gives whether tic made it.
bool compile_terminfo(const fs::path& dir, const std::string& source) {
  const fs::path file = dir / "entry.src";
  write_file(file, source);
  const ProgramRun run = run_program({"/usr/bin/tic", "-x", "-o", dir.string(), file.string()});
  return run.exit_code == 0;
}

// The main menu's white title (colour 15) and light grey backdrop (7) as
// the terminal got them.
struct Probe {
  Cell white;
  Cell grey;
  std::string bytes;
};

Probe main_menu_colours(Launch launch) {
  PtyTerminal t(launch);
  Probe probe;
  if (!t.wait_until([&] { return dialogue_at(t, 1); }, kStep)) {
    ADD_FAILURE() << t.dump();
    return probe;
  }
  t.type("nn");
  if (!t.wait_until([&] { return t.text_at(51, 9, 17) == "About this issue!" && t.cell(44, 3).ch == U'I'; },
                    kStart)) {
    ADD_FAILURE() << t.dump();
    return probe;
  }
  t.settle(std::chrono::milliseconds(100), kStep);
  probe.white = t.cell(44, 3);
  probe.grey = t.cell(63, 3);  // the other menu's title
  probe.bytes = t.transcript();
  return probe;
}

TEST(Colours, EachKindOfTerminalGetsTheSixteenColoursItsOwnWay) {
  TempDir dir("kel-frontend");
  ASSERT_TRUE(compile_terminfo(dir.path(),
                               "kel-16color|sixteen colours,\n"
                               "  colors#16, pairs#256,\n"
                               "  setaf=\\E[%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;m,\n"
                               "  setab=\\E[%?%p1%{8}%<%t4%p1%d%e10%p1%{8}%-%d%;m,\n"
                               "  use=xterm,\n"
                               "kel-8color|eight colours and nothing more,\n"
                               "  use=xterm,\n"
                               "kel-direct|direct colour,\n"
                               "  RGB, colors#0x1000000, pairs#0x10000,\n"
                               "  use=xterm-256color,\n"))
      << "tic failed";
  struct Row {
    const char* name;
    const char* term;
    const char* colorterm;
    const char* sent;  // a sequence the terminal must have been sent
    bool bold_white;   // white drawn as bold light grey
  };
  const Row rows[] = {
      {"COLORTERM=truecolor", "xterm-256color", "truecolor", "38;2;170;170;170", false},
      {"COLORTERM=24bit", "xterm-256color", "24bit", "38;2;170;170;170", false},
      {"a direct-colour entry", "kel-direct", nullptr, "38;2;170;170;170", false},
      {"256 colours", "xterm-256color", nullptr, "38;5;248", false},
      {"16 colours", "kel-16color", nullptr, "\x1b[97m", false},
      {"8 colours", "kel-8color", nullptr, "\x1b[37m", true},
      // TERM=xterm describes 8, but the terminal of that name has 256.
      {"TERM=xterm", "xterm", nullptr, "38;5;248", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Launch launch = magazine(row.term);
    launch.env.push_back("TERMINFO=" + dir.path().string());
    if (row.colorterm != nullptr) launch.env.push_back(std::string("COLORTERM=") + row.colorterm);
    const Probe probe = main_menu_colours(launch);
    EXPECT_EQ(probe.white.fg, 15);
    EXPECT_EQ(probe.grey.fg, 7);
    EXPECT_EQ(probe.white.bold, row.bold_white) << "bold stands in for bright only with eight colours";
    EXPECT_NE(probe.bytes.find(row.sent), std::string::npos);
    if (row.colorterm != nullptr || std::string(row.term) == "kel-direct") {
      EXPECT_NE(probe.bytes.find("38;2;255;255;255"), std::string::npos) << "white is FFFFFF";
      EXPECT_EQ(probe.bytes.find("38;5;"), std::string::npos) << "no palette entries";
    }
  }
}

// --- code page 437 terminals -------------------------------------------------

// What a CP437 terminal shows: the bytes the magazine sent, read through the
// console's own ANSI driver (CP437 in, cells out), fed as they arrive.
class AnsiReadBack {
 public:
  AnsiReadBack() { console::install_headless(); }
  const console::Screen& catch_up(const PtyTerminal& t) {
    const std::string& bytes = t.transcript();
    console::out_write(std::string_view(bytes).substr(fed_));
    fed_ = bytes.size();
    return console::screen();
  }

 private:
  std::size_t fed_ = 0;
};

bool blank_byte(int b) { return b == 0x00 || b == 0x20 || b == 0xFF; }

// The screen as the UTF-8 run shows it (read back through libvterm), cell
// by cell: the CP437 byte and the DOS colours.
struct CellLook {
  int ch, fg, bg;
  bool blink;
};
using Look = std::vector<CellLook>;

Look look_of(const PtyTerminal& t) {
  Look look;
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const Cell c = t.cell(col, row);
      look.push_back({c.cp437, c.fg, c.bg, c.blink});
    }
  }
  return look;
}

// Where the CP437 screen differs from `want` (empty when nowhere). A
// control byte's cell holds the glyph sent in its place; blanks of any
// kind are alike.
std::string difference(const console::Screen& s, const Look& want) {
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const CellLook& w = want[static_cast<std::size_t>((row - 1) * 80 + col - 1)];
      const int ch = s.ch(col, row);
      const int attr = s.attr(col, row);
      const bool same_ch = w.ch >= 0 && (ch == console::cp437_safe_byte(static_cast<std::uint8_t>(w.ch)) ||
                                         (blank_byte(ch) && blank_byte(w.ch)));
      const bool blank = blank_byte(ch);
      const bool same_colours = (blank || (attr & 0x0F) == w.fg) && ((attr >> 4) & 7) == w.bg &&
                                (blank || ((attr & 0x80) != 0) == w.blink);
      if (!same_ch || !same_colours) {
        return "(" + std::to_string(col) + "," + std::to_string(row) + ") is " + std::to_string(ch) + " in " +
               std::to_string(attr) + ", the UTF-8 terminal shows " + std::to_string(w.ch) + " fg " +
               std::to_string(w.fg) + " bg " + std::to_string(w.bg);
      }
    }
  }
  return "";
}

// Every escape sequence in `bytes` is one ANSI-BBS terminals take: cursor
// position, SGR 0, 1, 5, 7, 30-37 and 40-47, clear screen, cursor forward,
// and the cursor and line-wrap modes. Gives the first that is not.
std::string first_foreign_sequence(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\x1b') continue;
    std::size_t j = i + 1;
    if (j >= bytes.size() || bytes[j] != '[') return tail_of(bytes.substr(i, 12));
    std::string params;
    while (++j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';' || bytes[j] == '?'))
      params += bytes[j];
    if (j >= bytes.size()) return "a cut sequence at the end";
    const char final = bytes[j];
    const std::string seq = "ESC[" + params + final;
    bool ok = false;
    if (final == 'H' || final == 'C') {
      ok = params.find('?') == std::string::npos;
    } else if (final == 'J') {
      ok = params == "2";
    } else if (final == 'h' || final == 'l') {
      ok = params == "?25" || params == "?7";
    } else if (final == 'm') {
      ok = params.find('?') == std::string::npos;
      std::size_t start = 0;
      while (ok && start <= params.size()) {
        const std::size_t end = std::min(params.find(';', start), params.size());
        const int n = end > start ? std::stoi(params.substr(start, end - start)) : 0;
        ok = n == 0 || n == 1 || n == 5 || n == 7 || (n >= 30 && n <= 37) || (n >= 40 && n <= 47);
        start = end + 1;
      }
    }
    if (!ok) return seq;
    i = j;
  }
  return "";
}

TEST(Cp437Terminal, ScreensReadBackThroughAnAnsiDriverAsTheUtf8TerminalShowsThem) {
  // The same session twice: on a UTF-8 terminal (the reference, read back
  // through libvterm) and on SyncTERM, whose bytes go through the
  // console's own ANSI driver.
  PtyTerminal ref(magazine());
  PtyTerminal bbs(magazine("syncterm"));
  AnsiReadBack shown;
  std::set<int> glyphs;  // every non-ASCII byte a compared screen holds
  const auto same_state = [&](const char* what, const std::function<bool()>& ref_ready) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(ref.wait_until(ref_ready, kStart)) << ref.dump();
    ASSERT_TRUE(ref.settle(std::chrono::milliseconds(150), kStep));
    const Look want = look_of(ref);
    std::string diff;
    const bool same = bbs.wait_until(
        [&] {
          diff = difference(shown.catch_up(bbs), want);
          return diff.empty();
        },
        kStep);
    ASSERT_TRUE(same) << diff << "\n" << tail_of(bbs.transcript());
    for (const CellLook& c : want)
      if (c.ch >= 0x80) glyphs.insert(c.ch);
  };
  // Cursor keys as ANSI-BBS terminals send them.
  const auto both = [&](const std::string& ref_key, const std::string& bbs_bytes) {
    ref.press(ref_key);
    bbs.type(bbs_bytes);
  };

  same_state("the first question", [&] { return dialogue_at(ref, 1); });
  ref.type("n");
  bbs.type("n");
  same_state("the second question", [&] { return dialogue_at(ref, 2); });
  ref.type("n");
  bbs.type("n");
  same_state("the main menu", [&] { return main_menu_ready(ref); });
  both("Right", "\x1b[C");
  same_state("the second menu", [&] { return menu_state_is(ref, 2, 1); });
  both("Down", "\x1b[B");
  same_state("the second menu, one entry down", [&] { return menu_state_is(ref, 2, 2); });
  both("Enter", "\r");
  same_state("an article", [&] { return ref.text_at(7, 22, 7) == "Title :"; });
  both("PgDn", "\x1b[U");
  same_state("the article a page on", [&] { return ref.text_at(7, 22, 7) == "Title :"; });
  both("End", "\x1b[K");
  same_state("the article's end", [&] { return ref.text_at(71, 23, 3) == "100"; });
  both("PgUp", "\x1b[V");
  both("Del", "\x7f");  // their DEL is the Delete key, which the reader does not list
  same_state("the article a page back", [&] { return ref.text_at(71, 23, 3) != "100"; });
  both("Esc", "\x1b");
  same_state("the main menu again", [&] { return menu_state_is(ref, 2, 2); });
  both("Esc", "\x1b");
  same_state("the closing screen", [&] { return closing_prompt_shown(ref); });
  both("Esc", "\x1b");
  ASSERT_TRUE(bbs.wait_for_exit(kStep)) << tail_of(bbs.transcript());
  EXPECT_EQ(bbs.exit_code(), 0);

  // Left: the farewell line alone on a cleared screen, in the default
  // colours, the cursor shown below it.
  const console::Screen& last = shown.catch_up(bbs);
  EXPECT_EQ(last.row_text(1), kFarewell);
  EXPECT_EQ(last.ch(20, 1), 0xFA);
  EXPECT_EQ(last.attr(1, 1), 0x07);
  for (int row = 2; row <= 25; ++row) EXPECT_EQ(last.row_text(row), "") << row;
  EXPECT_EQ(last.cursor_row, 2);
  EXPECT_EQ(last.cursor_col, 1);
  const std::string& bytes = bbs.transcript();
  EXPECT_EQ(bytes.substr(bytes.size() - 6), "\x1b[?25h");
  EXPECT_EQ(bytes.rfind("\x1b[0m\x1b[2J"), bytes.find("\x1b[0m\x1b[2J" + std::string("\x1b[1;1HKELMARITH")));

  // Nothing but CP437 and ANSI-BBS: no glyph spelled in UTF-8, no sequence
  // such terminals do not take (no alternate screen, no 256 colours, no
  // title, no bracketed paste).
  EXPECT_GT(glyphs.size(), 10u);
  for (const int g : glyphs) {
    EXPECT_EQ(bytes.find(console::cp437_to_utf8(static_cast<std::uint8_t>(g))), std::string::npos)
        << "CP437 " << g << " sent as UTF-8";
  }
  EXPECT_EQ(first_foreign_sequence(bytes), "");
  // The Theme poem's double note, as the nearest glyph outside the control
  // range (SO would shift the line in luit and PuTTY).
  EXPECT_NE(bytes.find("\xEB Kelmarith, take"), std::string::npos);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE((b >= 0x20 && b != 0x7F) || b == 0x1B || b == '\r' || b == '\n')
        << "control byte " << int(b) << " outside a sequence";
  }
}

// True when the last escape sequence in `bytes` has not ended yet.
bool ends_inside_sequence(const std::string& bytes) {
  const std::size_t esc = bytes.rfind('\x1b');
  if (esc == std::string::npos) return false;
  for (std::size_t j = esc + 1; j < bytes.size(); ++j) {
    const auto b = static_cast<unsigned char>(bytes[j]);
    if (b >= 0x40 && b <= 0x7E && !(j == esc + 1 && b == '[')) return false;
  }
  return true;
}

TEST(Cp437Terminal, CentredOnALargerWindowAndANoticeOnASmallerOne) {
  struct Row {
    int cols, rows;
    const char* sent;  // what the first screen must hold
  };
  const Row rows[] = {
      {100, 40, "\x1b[8;11H"},  // the screen's first cell: 10 columns and 7 rows in
      {60, 20, "Please enlarge the terminal to 80x25 (now 60x20)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.cols) + "x" + std::to_string(row.rows));
    Launch launch = magazine("syncterm");
    launch.cols = row.cols;
    launch.rows = row.rows;
    PtyTerminal t(launch);
    ASSERT_TRUE(t.wait_until([&] { return t.transcript().find(row.sent) != std::string::npos; }, kStep))
        << tail_of(t.transcript());
    // The frame reaches the terminal in pieces, and a busy machine may
    // pause the program between two of them for longer than any quiet
    // spell: it is whole once no sequence is left open at the end.
    ASSERT_TRUE(t.wait_until(
        [&] {
          t.settle(std::chrono::milliseconds(100), kStep);
          return !ends_inside_sequence(t.transcript());
        },
        kStep))
        << tail_of(t.transcript());
    EXPECT_EQ(first_foreign_sequence(t.transcript()), "");
  }
}

// Entries written for old terminals: vt100 and vt102 ask for padding
// ($<5>) in nearly every string and name no way to hide the cursor, as
// xterm-color does not either. The screens carry no padding marks, read as
// on any terminal, and the reader hides the cursor on each.
TEST(OldEntries, ScreensReadableWithoutPaddingMarksAndTheReaderHidesTheCursor) {
  for (const char* term : {"vt100", "vt102", "xterm-color"}) {
    SCOPED_TRACE(term);
    PtyTerminal t(magazine(term));
    ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, kStep)) << t.dump();
    t.type("nn");
    ASSERT_TRUE(t.wait_until(
        [&] { return t.screen_contains("About this issue!") && t.screen_contains("Esc Quit"); }, kStart))
        << t.dump();
    t.press("Enter");
    ASSERT_TRUE(
        t.wait_until([&] { return t.row_text(25).find("Up & Down Scrolls") != std::string::npos; }, kStep))
        << t.dump();
    ASSERT_TRUE(t.settle(std::chrono::milliseconds(200), kStep));
    EXPECT_TRUE(t.screen_contains("Title : " + first_title())) << t.dump();
    EXPECT_FALSE(t.cursor_visible()) << "the cursor shows in the reader";
    t.press("Esc");
    // The main menu's own line: the reader's title may hold the entry's
    // name too, and an Esc typed before the first is read makes Alt+Esc.
    ASSERT_TRUE(t.wait_until([&] { return t.screen_contains("Enter Read"); }, kStep)) << t.dump();
    t.press("Esc");
    ASSERT_TRUE(t.wait_until([&] { return closing_prompt_shown(t); }, kStep)) << t.dump();
    t.press("Esc");
    ASSERT_TRUE(t.wait_for_exit(kStep)) << t.dump();
    EXPECT_EQ(t.exit_code(), 0);
    EXPECT_EQ(count(t.transcript(), "$<"), 0u) << tail_of(t.transcript());
    EXPECT_TRUE(t.cursor_visible()) << "the cursor is given back";
    EXPECT_TRUE(t.screen_contains(kFarewell)) << t.dump();
  }
}

}  // namespace
}  // namespace harness
