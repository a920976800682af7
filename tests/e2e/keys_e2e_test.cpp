// Keys as a DOS keyboard gives them, in a real terminal: Alt with a letter
// is a key the screens do not list, Ctrl-S and Ctrl-Q are keys rather than
// flow control, Ctrl-\ is a key rather than SIGQUIT; and the terminal's own
// modes come back however the run ends.
#include <signal.h>
#include <termios.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/magazine.h"
#include "tests/support/pty_terminal.h"

namespace harness {
namespace {

using std::chrono::milliseconds;

// What the reader sees: every character and its colours.
std::string seen(const PtyTerminal& t) { return t.screen_text() + t.dump_colors(); }

// Types `bytes` and expects nothing on the screen to change, the program
// still running.
void changes_nothing(PtyTerminal& t, const std::string& bytes) {
  ASSERT_TRUE(t.settle(milliseconds(200), kStep));
  const std::string before = seen(t);
  t.type(bytes);
  ASSERT_TRUE(t.settle(milliseconds(300), kStep));
  EXPECT_FALSE(t.exited());
  EXPECT_EQ(seen(t), before) << t.dump();
}

// Flow control and Ctrl-\ as the terminal had them before the run.
void terminal_modes_back(const PtyTerminal& t) {
  const termios modes = t.tty_modes();
  EXPECT_NE(modes.c_iflag & IXON, 0u) << "flow control left off";
  EXPECT_EQ(modes.c_cc[VQUIT], '\x1c') << "Ctrl-\\ left without its signal";
  EXPECT_NE(modes.c_lflag & ECHO, 0u);
  EXPECT_NE(modes.c_lflag & ICANON, 0u);
}

TEST(DosKeys, AltWithALetterChangesNothingAtTheMainMenuOrInTheReader) {
  PtyTerminal t(magazine());
  start_to_main_menu(t);
  // Alt+X, Alt+Q, Alt+1: Esc and the character, as terminals send Alt.
  changes_nothing(t, "\x1bx\x1bq\x1b" "1");

  t.press("Enter");
  ASSERT_TRUE(t.wait_for_text(15, 22, first_title(), kStep)) << t.dump();
  changes_nothing(t, "\x1bx");

  // Esc alone still leaves the reader at once.
  t.press("Esc");
  ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, kStep)) << t.dump();
}

TEST(DosKeys, CtrlSIsAKeyAndTheMenuKeepsDrawing) {
  PtyTerminal t(magazine());
  start_to_main_menu(t);
  // With flow control on, Ctrl-S would stop every byte the magazine
  // writes until Ctrl-Q.
  t.type("\x13");
  t.press("Right");
  ASSERT_TRUE(t.wait_until([&] { return menu_state_is(t, 2, 1); }, kStep)) << t.dump();
  t.type("\x11");
  t.press("Left");
  ASSERT_TRUE(t.wait_until([&] { return menu_state_is(t, 1, 1); }, kStep)) << t.dump();

  t.press("Esc");
  ASSERT_TRUE(t.wait_until([&] { return closing_prompt_shown(t); }, milliseconds(30000))) << t.dump();
  t.press("Esc");
  ASSERT_TRUE(t.wait_for_exit(kStep)) << t.dump();
  EXPECT_EQ(t.exit_code(), 0);
  terminal_modes_back(t);
}

TEST(DosKeys, CtrlBackslashIsAKeyAndSigquitFromOutsideEndsTheRunCleanly) {
  PtyTerminal t(magazine());
  start_to_main_menu(t);
  changes_nothing(t, "\x1c");

  t.send_signal(SIGQUIT);
  ASSERT_TRUE(t.wait_for_exit(kStep)) << t.dump();
  EXPECT_EQ(t.exit_code(), 128 + SIGQUIT);
  EXPECT_FALSE(t.alt_screen()) << "left on the alternate screen";
  EXPECT_TRUE(t.cursor_visible());
  terminal_modes_back(t);
}

// Ctrl-Z gives the shell its screen; fg brings the magazine's whole screen
// back, not only the cells the next key changes. Run from an interactive
// shell, the way a reader stops and continues a program.
TEST(DosKeys, CtrlZThenFgDrawsTheWholeScreenAgain) {
  Launch launch = magazine();
  launch.argv = {"/bin/bash", "--norc", "--noprofile", "-i"};
  launch.env.push_back("PS1=$ ");
  PtyTerminal t(launch);
  ASSERT_TRUE(t.wait_for_screen_text("$", kStep)) << t.dump();
  t.type("./kelmarith\r");
  ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, kStep)) << t.dump();
  t.type("nn");
  ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, kStart)) << t.dump();
  ASSERT_TRUE(t.settle(milliseconds(200), kStep));
  const std::string menu = seen(t);

  t.type("\x1a");
  ASSERT_TRUE(t.wait_for_screen_text("Stopped", kStep)) << t.dump();
  EXPECT_FALSE(t.alt_screen()) << "the shell has its own screen while stopped";
  t.type("fg\r");
  ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, kStep)) << t.dump();
  ASSERT_TRUE(t.settle(milliseconds(300), kStep));
  EXPECT_EQ(seen(t), menu) << t.dump();

  t.press("Esc");
  ASSERT_TRUE(t.wait_until([&] { return closing_prompt_shown(t); }, kStep)) << t.dump();
  t.press("Esc");
  ASSERT_TRUE(t.wait_for_screen_text("Blowing you past the future", kStep)) << t.dump();
  t.type("exit\r");
  ASSERT_TRUE(t.wait_for_exit(kStep)) << t.dump();
}

}  // namespace
}  // namespace harness
