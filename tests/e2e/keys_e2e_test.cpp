// Keys as a DOS keyboard gives them, in a real terminal: Alt with a letter
// is a key the screens do not list, Ctrl-S and Ctrl-Q are keys rather than
// flow control, Ctrl-\ is a key rather than SIGQUIT; and the terminal's own
// modes come back however the run ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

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
  changes_nothing(t,
                  "\x1bx\x1bq\x1b"
                  "1");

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

// Alt with the keys beyond the printable ones, in the forms xterm and rxvt
// send: extended keys the screens do not list, never Esc and then the key.
TEST(DosKeys, AltWithEnterBackspaceTabEscAndArrowsChangesNothing) {
  const struct {
    const char* name;
    const char* bytes;
  } kAltKeys[]{
      {"Alt+Enter", "\x1b\r"},
      {"Alt+Backspace", "\x1b\x7f"},
      {"Alt+Tab", "\x1b\t"},
      {"Alt+Esc", "\x1b\x1b"},
      {"rxvt's Alt+Up", "\x1b\x1b[A"},
      {"xterm's Alt+Up", "\x1b[1;3A"},
      {"rxvt's Alt+Right", "\x1b\x1b[C"},
  };
  PtyTerminal t(magazine());
  start_to_main_menu(t);
  for (const auto& k : kAltKeys) {
    SCOPED_TRACE(k.name);
    changes_nothing(t, k.bytes);
  }
  t.press("Enter");
  ASSERT_TRUE(t.wait_for_text(15, 22, first_title(), kStep)) << t.dump();
  for (const auto& k : kAltKeys) {
    SCOPED_TRACE(std::string(k.name) + " in the reader");
    changes_nothing(t, k.bytes);
  }
}

// Nothing is read while the program waits (the 2 s after the dialogue, the
// menu's erase and unfolding) unless it is read with the time it came:
// an Esc and a letter typed apart are two keys, not Alt with the letter.
TEST(DosKeys, KeysTypedDuringAWaitKeepTheirOwnTiming) {
  const struct {
    const char* name;
    bool during_loading;             // else right after a Right, during its 222 ms of drawing
    std::vector<std::string> typed;  // typed 300 ms apart
  } kCases[]{
      {"Esc, then x, during the 2 s wait", true, {"\x1b", "x"}},
      {"Esc, then Enter, during the 2 s wait", true, {"\x1b", "\r"}},
      {"Esc, then x, while the menu unfolds", false, {"\x1b", "x"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PtyTerminal t(magazine());
    ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, kStep)) << t.dump();
    t.type("nn");
    if (c.during_loading) {
      ASSERT_TRUE(t.wait_for_screen_text("Loading KELMARITH", kStep)) << t.dump();
    } else {
      ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, kStart)) << t.dump();
      t.press("Right");
    }
    for (const std::string& key : c.typed) {
      t.type(key);
      t.wait_until([] { return false; }, milliseconds(c.during_loading ? 300 : 60));
    }
    // The Esc is a key of its own: the main loop ends, the closing screen
    // follows (no pictures, no sound).
    EXPECT_TRUE(t.wait_until([&] { return closing_prompt_shown(t); }, kStart)) << t.dump();
  }
}

// Keys typed while the terminal is too small act on nothing the reader
// can see: the notice shows instead of the screen they would answer.
TEST(DosKeys, KeysTypedUnderTheEnlargeNoticeDoNotAct) {
  {
    SCOPED_TRACE("the dialogue at 80x24");
    Launch launch = magazine();
    launch.rows = 24;
    PtyTerminal t(launch);
    ASSERT_TRUE(t.wait_for_screen_text("Please enlarge the terminal to 80x25", kStep)) << t.dump();
    t.type("yn");
    ASSERT_TRUE(t.settle(milliseconds(300), kStep));
    t.resize(80, 25);
    ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, kStep)) << "the keys answered unseen\n"
                                                                        << t.dump();
    t.type("nn");
    ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, kStart)) << t.dump();
  }
  {
    SCOPED_TRACE("the main menu shrunk to 80x24");
    PtyTerminal t(magazine());
    start_to_main_menu(t);
    t.resize(80, 24);
    ASSERT_TRUE(t.wait_for_screen_text("Please enlarge the terminal to 80x25", kStep)) << t.dump();
    t.press("Esc");
    t.press("Right");
    ASSERT_TRUE(t.settle(milliseconds(300), kStep));
    t.resize(80, 25);
    ASSERT_TRUE(t.wait_until([&] { return menu_state_is(t, 1, 1); }, kStep)) << t.dump();
    ASSERT_TRUE(t.settle(milliseconds(300), kStep));
    EXPECT_FALSE(t.exited());
    EXPECT_TRUE(menu_state_is(t, 1, 1)) << "a key typed under the notice acted\n" << t.dump();
    // Keys act again once the screen shows.
    t.press("Right");
    EXPECT_TRUE(t.wait_until([&] { return menu_state_is(t, 2, 1); }, kStep)) << t.dump();
  }
}

// Ctrl-Z where no shell can stop and continue the magazine (started by a
// terminal emulator, tmux, sshd or a shell without job control): the
// system would discard the stop, so the screen stays as it is and keys go
// on acting on it.
TEST(DosKeys, CtrlZWithoutJobControlChangesNothing) {
  const struct {
    const char* name;
    std::vector<std::string> argv;
  } kStarts[]{
      {"the leader of its own session (xterm -e, tmux new)", {"./kelmarith"}},
      {"under sh -c, no job control", {"/bin/sh", "-c", "./kelmarith; exit 0"}},
  };
  for (const auto& start : kStarts) {
    SCOPED_TRACE(start.name);
    Launch launch = magazine();
    launch.argv = start.argv;
    PtyTerminal t(launch);
    start_to_main_menu(t);
    changes_nothing(t, "\x1a");
    t.press("Down");
    ASSERT_TRUE(t.wait_until([&] { return menu_state_is(t, 1, 2); }, kStep)) << t.dump();
    ASSERT_TRUE(t.settle(milliseconds(200), kStep));
    EXPECT_TRUE(main_menu_ready(t) || menu_state_is(t, 1, 2)) << t.dump();
    EXPECT_TRUE(t.alt_screen());
    EXPECT_TRUE(t.screen_contains("Kelmarith Theme") || t.screen_contains("Submission Information"))
        << t.dump();
  }
}

// --- held keys and floods ------------------------------------------------

using Clock = std::chrono::steady_clock;

// Writes `key` to the terminal every `every` for `how_long`, as a held key
// repeats, or as fast as the terminal takes it when `every` is zero (a
// flood); the screen is read meanwhile. Gives how many keys went in.
long type_for(PtyTerminal& t, const std::vector<std::string>& keys, milliseconds every,
              milliseconds how_long) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + how_long;
  long typed = 0;
  std::string pending;
  for (Clock::time_point now = start; now < end; now = Clock::now()) {
    if (every.count() > 0) {
      // The next repeat is due at its own time, whatever the screen did.
      const Clock::time_point due = start + every * typed;
      if (now < due) {
        t.pump(std::chrono::ceil<milliseconds>(due - now));
        continue;
      }
      t.type(keys[static_cast<std::size_t>(typed) % keys.size()]);
      ++typed;
      continue;
    }
    if (pending.empty()) pending = keys[static_cast<std::size_t>(typed) % keys.size()];
    const ssize_t n = ::write(t.master_fd(), pending.data(), pending.size());
    if (n > 0) pending.erase(0, static_cast<std::size_t>(n));
    if (pending.empty()) ++typed;
    if (n <= 0) t.pump(milliseconds(1));  // the terminal's queue is full
  }
  // A key cut in two by a full queue is finished, as a keyboard would.
  if (!pending.empty()) {
    t.type(pending);
    ++typed;
  }
  return typed;
}

// The time from an Esc typed after `keys` came for 3 s to the closing
// prompt (the main loop's end). The Esc comes 150 ms after the last of
// them, as a reader lets go of a key or sees a paste end and presses the
// next. Prints it for the record.
double esc_after(const char* what, const std::vector<std::string>& keys, milliseconds every) {
  PtyTerminal t(magazine());
  start_to_main_menu(t);
  const long typed = type_for(t, keys, every, milliseconds(3000));
  t.wait_until([] { return false; }, milliseconds(150));
  const Clock::time_point esc = Clock::now();
  t.press("Esc");
  const bool closed = t.wait_until([&] { return closing_prompt_shown(t); }, milliseconds(30000));
  const double seconds = std::chrono::duration<double>(Clock::now() - esc).count();
  std::printf("%s: %ld keys in 3 s, the Esc 0.15 s later acted after %.2f s\n", what, typed, seconds);
  EXPECT_TRUE(closed) << t.dump();
  return closed ? seconds : 1e9;
}

// After the reader stops, the magazine reaches the last key's state within
// 0.5 s, whatever came before: a key held for 3 s (25 repeats a second,
// X's default) or a flood of cursor keys.
TEST(DosKeys, EscActsWithinHalfASecondAfterAHeldKeyOrAFlood) {
  const std::string right = key_bytes("xterm-256color", "Right");
  const std::string left = key_bytes("xterm-256color", "Left");
  const std::string down = key_bytes("xterm-256color", "Down");
  EXPECT_LE(esc_after("a held Right", {right}, milliseconds(40)), 0.5);
  EXPECT_LE(esc_after("a flood of Right, Down, Left and x", {right, down, left, "x"}, milliseconds(0)), 0.5);
}

}  // namespace
}  // namespace harness
