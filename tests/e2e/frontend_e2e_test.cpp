// The magazine on terminals other than a plain 80x25 xterm: larger windows
// (the screen centred), terminals this machine has no description for, and
// the colours each kind of terminal gets.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
      {"xterm-kitty", "using xterm-256color"},
      {"alacritty", "using xterm-256color"},
      {"tmux-direct", "using tmux-256color"},
      {"xterm-ghostty", "using xterm-256color"},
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
    EXPECT_EQ(run.err,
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
  if (!t.wait_until([&] { return t.text_at(51, 9, 17) == "About this issue!" && t.cell(44, 3).ch == U'I'; }, kStart)) {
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
      {"8 colours", "xterm", nullptr, "\x1b[37m", true},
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

}  // namespace
}  // namespace harness
