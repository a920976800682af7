// The magazine as a reader meets it: the built program in a pseudo-terminal,
// keys typed, the screen read back cell by cell through libvterm.
//
// Every run answers no to both questions, so no picture viewer starts and
// no sound plays; the sound card is forced off besides.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/helpers.h"
#include "tests/support/magazine.h"
#include "tests/support/pty_terminal.h"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Checks the dialogue's text cell by cell: what stands there and that it is
// in the normal colours, since standard output does not take the console's.
void expect_dialogue_cells(const PtyTerminal& t, int stage) {
  EXPECT_EQ(screen_rows(t), dialogue_rows(stage)) << t.dump();
  // The lead-ins are CP437 0xC4 0xC4 0xFA; the answers' bullets 0xFE.
  for (int row : {2, 3}) {
    EXPECT_EQ(t.cell(1, row).cp437, 0xC4);
    EXPECT_EQ(t.cell(2, row).cp437, 0xC4);
    EXPECT_EQ(t.cell(3, row).cp437, 0xFA);
  }
  EXPECT_EQ(t.cell(11, 7).cp437, 0xFE);
  EXPECT_EQ(t.cell(11, 8).cp437, 0xFE);
  const auto rows = dialogue_rows(stage);
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= static_cast<int>(rows[row - 1].size()) && col <= 80; ++col) {
      const Cell c = t.cell(col, row);
      if (c.ch == U' ') continue;
      EXPECT_EQ(c.fg, 7) << "(" << col << "," << row << ")\n" << t.dump_colors();
      EXPECT_EQ(c.bg, 0) << "(" << col << "," << row << ")";
      if (c.fg != 7 || c.bg != 0) return;  // one report is enough
    }
  }
}

// Row 24 of the closing screen: three dots shading inwards on each side,
// the prompt in white, a blank between them.
void expect_closing_row(const PtyTerminal& t) {
  struct Expect {
    int col, cp437, fg;
  };
  const Expect cells[] = {
      {25, 0xFA, 13}, {54, 0xFA, 13}, {26, 0xFA, 5},  {53, 0xFA, 5},
      {27, 0xFA, 8},  {52, 0xFA, 8},  {28, 0x20, -1}, {51, 0x20, -1},
  };
  for (const Expect& e : cells) {
    SCOPED_TRACE("column " + std::to_string(e.col));
    const Cell c = t.cell(e.col, 24);
    EXPECT_EQ(c.cp437, e.cp437);
    if (e.fg >= 0) {
      EXPECT_EQ(c.fg, e.fg) << t.dump_colors();
    }
    EXPECT_EQ(c.bg, 0);
    EXPECT_FALSE(c.blink);
  }
  EXPECT_EQ(t.text_at(29, 24, 22), "Press ESC to continue!");
  for (int col = 29; col <= 50; ++col) {
    SCOPED_TRACE("column " + std::to_string(col));
    EXPECT_EQ(t.cell(col, 24).fg, 15);
    EXPECT_EQ(t.cell(col, 24).bg, 0);
  }
  EXPECT_EQ(t.text_at(1, 24, 24), std::string(24, ' '));
  EXPECT_EQ(t.text_at(55, 24, 26), std::string(26, ' '));
  EXPECT_FALSE(t.cursor_visible());
}

// --- a whole run, under each kind of terminal --------------------------------

struct TerminalKind {
  const char* name;
  const char* term;
  const char* lc_all;
};

// Names the case in test listings (ctest shows the parameter).
void PrintTo(const TerminalKind& kind, std::ostream* out) { *out << kind.name; }

class WholeRun : public testing::TestWithParam<TerminalKind> {};

TEST_P(WholeRun, DialogueMenuClosingScreenAndFarewellReadBackAlike) {
  Launch launch = magazine(GetParam().term);
  launch.lc_all = GetParam().lc_all;
  PtyTerminal t(launch);

  // Each screen arrives in pieces and the cursor is placed last: the waits
  // are for the screen with its cursor.
  ASSERT_TRUE(
      t.wait_until([&] { return dialogue_at(t, 1) && t.cursor_row() == 9 && t.cursor_col() == 9; }, kStep))
      << t.dump();
  expect_dialogue_cells(t, 1);
  EXPECT_EQ(t.cursor_col(), 9);
  EXPECT_EQ(t.cursor_row(), 9);

  t.type("n");
  ASSERT_TRUE(
      t.wait_until([&] { return dialogue_at(t, 2) && t.cursor_row() == 18 && t.cursor_col() == 9; }, kStep))
      << t.dump();
  expect_dialogue_cells(t, 2);
  EXPECT_EQ(t.cursor_col(), 9);
  EXPECT_EQ(t.cursor_row(), 18);

  // After no sound the last screen of the dialogue stays for 2000 ms: not
  // less from the key that brought it (which this side may see late on a
  // busy machine), not much more from when it was seen.
  const auto answered = Clock::now();
  t.type("n");
  ASSERT_TRUE(
      t.wait_until([&] { return dialogue_at(t, 3) && t.cursor_row() == 22 && t.cursor_col() == 1; }, kStep))
      << t.dump();
  const auto shown = Clock::now();
  expect_dialogue_cells(t, 3);
  EXPECT_EQ(t.cursor_col(), 1);
  EXPECT_EQ(t.cursor_row(), 22);
  ASSERT_TRUE(t.wait_until([&] { return !dialogue_at(t, 3); }, kStep)) << t.dump();
  const auto gone = Clock::now();
  EXPECT_GE(std::chrono::duration_cast<milliseconds>(gone - answered).count(), 2000);
  EXPECT_LE(std::chrono::duration_cast<milliseconds>(gone - shown).count(), 3500);

  ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, kStep)) << t.dump();
  EXPECT_EQ(t.cell(44, 3).fg, 15) << "the current menu's title is white\n" << t.dump_colors();
  EXPECT_EQ(t.cell(63, 3).fg, 7) << "the other title is light grey\n" << t.dump_colors();

  // Esc at the main menu: the closing screen follows at once (no picture,
  // no sound), and a lone Esc is not held back as the start of a sequence.
  const auto esc = Clock::now();
  t.press("Esc");
  ASSERT_TRUE(t.wait_until([&] { return closing_prompt_shown(t); }, kStep)) << t.dump();
  EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - esc).count(), 600);
  ASSERT_TRUE(t.settle(milliseconds(100), kStep));
  expect_closing_row(t);

  // Only Esc leaves it.
  for (const char* key : {"Enter", "Space", "Up", "F1", "PgDn"}) t.press(key);
  t.type("qxyn");
  ASSERT_TRUE(t.settle(milliseconds(300), kStep));
  EXPECT_FALSE(t.exited()) << t.dump();
  expect_closing_row(t);

  t.press("Esc");
  ASSERT_TRUE(t.wait_for_exit(kStep)) << t.dump();
  EXPECT_EQ(t.exit_code(), 0);
  EXPECT_EQ(t.row_text(1), kFarewell) << t.dump();
  EXPECT_EQ(t.cell(20, 1).cp437, 0xFA);
  for (int row = 2; row <= 25; ++row) EXPECT_EQ(t.row_text(row), "") << t.dump();
  EXPECT_EQ(t.cursor_col(), 1);
  EXPECT_EQ(t.cursor_row(), 2);
  EXPECT_TRUE(t.cursor_visible());
  EXPECT_FALSE(t.alt_screen());
  EXPECT_TRUE(t.pen_is_default());
  EXPECT_EQ(t.bells(), 0);
}

INSTANTIATE_TEST_SUITE_P(Terminals, WholeRun,
                         testing::Values(TerminalKind{"xterm_256color", "xterm-256color", ""},
                                         TerminalKind{"tmux_256color", "tmux-256color", ""},
                                         TerminalKind{"screen", "screen", ""},
                                         TerminalKind{"linux", "linux", ""},
                                         TerminalKind{"xterm_256color_C_locale", "xterm-256color", "C"}),
                         [](const testing::TestParamInfo<TerminalKind>& info) { return info.param.name; });

// --- the dialogue -------------------------------------------------------------

TEST(Dialogue, KeysOtherThanYesAndNoAreDroppedSilently) {
  PtyTerminal t(magazine());
  ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, kStep)) << t.dump();
  // The answer typed last comes after the others, so once it shows they
  // have all been read. With it they are 15 keys, what the keyboard buffer
  // holds; Esc is not the last of them, or Esc and the answer would read as
  // Alt with the answer.
  const auto junk = [&] {
    t.type("xq ?\t\r");
    for (const char* key : {"Esc", "Up", "Left", "F1", "F12", "PgDn", "Home", "Del"}) t.press(key);
  };
  junk();
  t.type("n");
  ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 2); }, kStep)) << t.dump();
  junk();
  t.type("N");
  ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 3); }, kStep)) << t.dump();
  EXPECT_EQ(t.bells(), 0);
}

TEST(Dialogue, LowerCaseYesIsEchoedAsCapital) {
  PtyTerminal t(magazine());
  ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, kStep)) << t.dump();
  t.type("y");
  ASSERT_TRUE(t.wait_for_text(1, 14, "Do you have a soundcard you wish to use?", kStep)) << t.dump();
  EXPECT_EQ(t.row_text(9), "Choice: Y");
  EXPECT_EQ(t.row_text(11), "Opening/Closing VGA turned ON!");
  ASSERT_TRUE(t.wait_for_text(1, 18, "Choice: ", kStep)) << t.dump();
  t.type("y");
  ASSERT_TRUE(t.wait_for_text(1, 21, "Loading KELMARITH...", kStep)) << t.dump();
  EXPECT_EQ(t.row_text(18), "Choice: Y");
  EXPECT_EQ(t.row_text(20), "Running soundcard and music init...");
  // The run ends here, before the sound start-up and the opening picture.
}

TEST(Dialogue, SoundWithNoCardWaitsAsWithOneAndStillFadesAtQuit) {
  // KEL_SOUNDCARD=none: the sound start-up finds no card. The yes still
  // waits 2500 ms before it, and at quit the fade-out still takes its 6.4 s
  // with nothing playing.
  PtyTerminal t(magazine());
  ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, kStep)) << t.dump();
  t.type("n");
  ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 2); }, kStep)) << t.dump();
  t.type("Y");
  ASSERT_TRUE(t.wait_for_text(1, 21, "Loading KELMARITH...", kStep)) << t.dump();
  const auto shown = Clock::now();
  EXPECT_EQ(t.row_text(18), "Choice: Y");
  EXPECT_EQ(t.row_text(20), "Running soundcard and music init...");
  ASSERT_TRUE(t.wait_until([&] { return t.row_text(21) != "Loading KELMARITH..."; }, kStart)) << t.dump();
  const auto stayed = std::chrono::duration_cast<milliseconds>(Clock::now() - shown).count();
  EXPECT_GE(stayed, 2400);
  EXPECT_LE(stayed, 4000);
  ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, kStep)) << t.dump();

  const auto esc = Clock::now();
  t.press("Esc");
  ASSERT_TRUE(t.wait_until([&] { return closing_prompt_shown(t); }, kStart)) << t.dump();
  const auto faded = std::chrono::duration_cast<milliseconds>(Clock::now() - esc).count();
  EXPECT_GE(faded, 6200);
  EXPECT_LE(faded, 9000);
  t.press("Esc");
  ASSERT_TRUE(t.wait_for_exit(kStep)) << t.dump();
  EXPECT_EQ(t.exit_code(), 0);
  EXPECT_EQ(t.row_text(1), kFarewell);
}

// --- the main loop's keys, as real terminals send them ----------------------------

class MainLoopKeys : public testing::TestWithParam<const char*> {};

TEST_P(MainLoopKeys, ArrowsWrapMenusAndEntriesAndOtherKeysDoNothing) {
  PtyTerminal t(magazine(GetParam()));
  start_to_main_menu(t);

  struct Step {
    const char* name;
    std::vector<const char*> keys;  // named keys, or literal text after '='
    int menu, entry;
  };
  const Step steps[] = {
      {"Up on entry 1 wraps to entry 5", {"Up"}, 1, 5},
      {"Down on entry 5 wraps to entry 1", {"Down"}, 1, 1},
      {"Down twice", {"Down", "Down"}, 1, 3},
      {"Right opens menu 2 at its first entry", {"Right"}, 2, 1},
      {"Down in menu 2", {"Down"}, 2, 2},
      {"Right in menu 2 wraps to menu 1", {"Right"}, 1, 1},
      {"Left in menu 1 wraps to menu 2", {"Left"}, 2, 1},
      {"Left back to menu 1", {"Left"}, 1, 1},
      // Extended keys the loop does not list, and plain keys it does not
      // list; the Down typed after them is the only one that counts (15
      // keys in all, what the keyboard buffer holds).
      {"other keys do nothing",
       {"F1", "F12", "PgUp", "PgDn", "Home", "End", "Ins", "Del", "Tab", "Backspace", "=a*Z1", "Down"},
       1,
       2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    for (const char* key : step.keys) {
      if (key[0] == '=') {
        t.type(key + 1);
      } else {
        t.press(key);
      }
    }
    ASSERT_TRUE(t.wait_until([&] { return menu_state_is(t, step.menu, step.entry); }, kStep))
        << t.dump() << t.dump_colors();
  }
  EXPECT_FALSE(t.exited());

  // An entry's action (the reader) comes back to the same menu and entry.
  t.press("Enter");
  ASSERT_TRUE(t.wait_for_text(7, 22, "Title :", kStep)) << t.dump();
  t.press("Esc");
  ASSERT_TRUE(t.wait_until([&] { return menu_state_is(t, 1, 2); }, kStep)) << t.dump();
  t.press("Space");
  ASSERT_TRUE(t.wait_for_text(7, 22, "Title :", kStep)) << t.dump();
  t.press("Esc");
  ASSERT_TRUE(t.wait_until([&] { return menu_state_is(t, 1, 2); }, kStep)) << t.dump();

  t.press("Esc");
  ASSERT_TRUE(t.wait_until([&] { return closing_prompt_shown(t); }, kStep)) << t.dump();
}

INSTANTIATE_TEST_SUITE_P(Terminals, MainLoopKeys, testing::Values("xterm-256color", "linux"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

// --- signals and missing terminals -----------------------------------------------

TEST(Terminal, GivenBackWhenASignalEndsTheRun) {
  struct Row {
    const char* name;
    int stage;          // 1 at the first question, 4 at the main menu
    int signal;         // sent to the process, or 0
    const char* typed;  // typed instead, when no signal
  };
  const Row rows[] = {
      {"SIGTERM at the main menu", 4, SIGTERM, ""},      {"SIGINT at the main menu", 4, SIGINT, ""},
      {"SIGHUP at the main menu", 4, SIGHUP, ""},        {"Ctrl-C typed at the main menu", 4, 0, "\x03"},
      {"SIGTERM at the first question", 1, SIGTERM, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PtyTerminal t(magazine());
    if (row.stage == 4) {
      start_to_main_menu(t);
    } else {
      ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, kStep)) << t.dump();
    }
    if (row.signal != 0) {
      t.send_signal(row.signal);
    } else {
      t.type(row.typed);
    }
    ASSERT_TRUE(t.wait_for_exit(kStep)) << t.dump();
    // Ended by the signal, as the shell expects (Ctrl-C is SIGINT).
    EXPECT_EQ(t.exit_code(), 128 + (row.signal != 0 ? row.signal : SIGINT));
    EXPECT_TRUE(t.cursor_visible()) << t.dump();
    EXPECT_FALSE(t.alt_screen());
    EXPECT_TRUE(t.pen_is_default());
  }
}

TEST(Terminal, RefusedWithOneLineWhenStdinOrStdoutIsNoTerminal) {
  struct Row {
    const char* name;
    bool stdin_tty, stdout_tty;
  };
  const Row rows[] = {
      {"stdin not a terminal", false, true},
      {"stdout not a terminal", true, false},
      {"neither a terminal", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CapturedRun run = run_captured(magazine(), row.stdin_tty, row.stdout_tty, kStep);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 2);
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.back(), '\n');
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // one line
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.tty, "") << "nothing may reach the terminal";
  }
}

TEST(CommandLine, HelpAndVersionAnswerWithoutATerminalAsGnuProgramsDo) {
  struct Row {
    const char* arg;
    int exit_code;
    const char* out_starts;  // what stdout begins with
    bool err_empty;
  };
  const Row rows[] = {
      {"--help", 0, "Usage: kelmarith", true},
      {"-h", 0, "Usage: kelmarith", true},
      {"--version", 0, "kelmarith", true},
      {"--no-such-option", 2, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arg);
    Launch launch = magazine();
    launch.argv.push_back(row.arg);
    const CapturedRun run = run_captured(launch, false, false, kStep);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, row.exit_code);
    EXPECT_EQ(run.out.rfind(row.out_starts, 0), 0u) << run.out;
    EXPECT_EQ(run.err.empty(), row.err_empty) << run.err;
    if (!row.err_empty) {
      EXPECT_NE(run.err.find("--help"), std::string::npos) << "points to --help: " << run.err;
      EXPECT_EQ(run.out, "");
    }
  }
}

// --- a missing article data file ---------------------------------------------------

TEST(Startup, MissingArticleFileLeavesTheMainMenuClean) {
  // An issue folder with everything but KEL2.DAT.
  const TempDir dir("kel-no-articles");
  link_issue_without(dir.path(), "KEL2.DAT");
  Launch launch = magazine();
  launch.env.push_back("KEL_ISSUE_DIR=" + dir.str());
  PtyTerminal t(launch);
  start_to_main_menu(t);
  EXPECT_FALSE(t.screen_contains("ERROR")) << t.dump();
  EXPECT_FALSE(t.screen_contains("data file not found")) << t.dump();
  t.press("Esc");
  ASSERT_TRUE(t.wait_until([&] { return closing_prompt_shown(t); }, kStep)) << t.dump();
  t.press("Esc");
  ASSERT_TRUE(t.wait_for_exit(kStep)) << t.dump();
  EXPECT_EQ(t.exit_code(), 0);
}

}  // namespace
}  // namespace harness
