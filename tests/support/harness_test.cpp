// Tests of the pty harness itself, against small shell programs whose
// output is known: what the screen reads back, colours as DOS numbers,
// cursor and modes, keys as the terminal sends them, exit and signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/pty_terminal.h"

namespace harness {
namespace {

using std::chrono::milliseconds;
// Runs short /bin/sh scripts on a PtyTerminal and compares the cells, cursor, modes and exit
// status read back with literal values. Scripts that finish by themselves go through run_to_end,
// so the screen is read after the exit. Scripts that must be caught midway are started directly,
// and a word they print, such as "ready", tells the test that the child has got far enough for a
// key, a resize or a signal. The colour mapping and key_bytes are also checked without a child,
// and run_captured covers children whose stdin or stdout is no terminal.
constexpr milliseconds kDeadline{5000};

// The script is one argv element after -c, so the only quoting that applies is the shell's own.
// Fields not set here keep the defaults of Launch, and a caller may still change them before
// starting it.
Launch shell(const std::string& script, const std::string& term = "xterm-256color") {
  Launch launch;
  launch.argv = {"/bin/sh", "-c", script};
  launch.term = term;
  return launch;
}

// Runs `script` to its end and gives the terminal it leaves.
std::unique_ptr<PtyTerminal> run_to_end(const std::string& script,
                                        const std::string& term = "xterm-256color") {
  auto terminal = std::make_unique<PtyTerminal>(shell(script, term));
  // EXPECT, not ASSERT: gtest's ASSERT macros return void and cannot be used in a function that
  // returns a value. After a timeout the caller therefore still gets a terminal and checks
  // whatever is on it.
  EXPECT_TRUE(terminal->wait_for_exit(kDeadline)) << terminal->dump();
  return terminal;
}

TEST(HarnessScreen, TextLandsInCellsWithCp437Bytes) {
  // Line ends as a terminal's line discipline gives them (\n becomes CR LF).
  auto t = run_to_end(R"sh(printf '\nab\342\224\200\342\224\200\302\267\n\tx\033[5;70Hend')sh");
  EXPECT_EQ(t->row_text(1), "");
  EXPECT_EQ(t->row_text(2), "ab──·");
  // Octal 342 224 200 is UTF-8 for U+2500 and 302 267 for U+00B7. After "ab" the two lines take
  // columns 3 and 4 and the dot column 5, counting from 1.
  EXPECT_EQ(t->cell(3, 2).cp437, 0xC4);
  EXPECT_EQ(t->cell(5, 2).cp437, 0xFA);
  EXPECT_EQ(t->cell(5, 2).ch, U'\u00B7');
  EXPECT_EQ(t->cell(1, 2).cp437, 'a');
  EXPECT_EQ(t->text_at(9, 3, 1), "x");  // a tab goes to column 9
  EXPECT_EQ(t->text_at(70, 5, 3), "end");
  EXPECT_EQ(t->cell(1, 1).cp437, 0x20);  // a blank cell is a space
  // "end" fills columns 70 to 72, so the cursor rests one past it.
  EXPECT_EQ(t->cursor_col(), 73);
  EXPECT_EQ(t->cursor_row(), 5);
  EXPECT_TRUE(t->screen_contains("ab──"));
  EXPECT_FALSE(t->screen_contains("abc"));
  EXPECT_NE(t->dump().find("|ab──·"), std::string::npos) << t->dump();
}

TEST(HarnessScreen, NearestXtermEntriesOfTheSixteenColours) {
  // 0xAA falls on the cube's 175, 0x55 on 95; the greys on the grey ramp.
  const std::vector<int> expected{16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
  // `expected` is indexed by DOS number. Brown, 6, is AA 55 00: cube levels 3, 1, 0, so 16 + 36*3
  // + 6*1 + 0 = 130. The way back must give the same number.
  for (int dos = 0; dos < 16; ++dos) {
    SCOPED_TRACE(dos);
    EXPECT_EQ(nearest_xterm_index(dos), expected[dos]);
    EXPECT_EQ(dos_color_from_index(expected[dos], false), dos);
  }
  EXPECT_EQ(dos_color_from_index(17, false), -1);  // not one of the sixteen
  EXPECT_EQ(dos_color_from_rgb(0xAA, 0x55, 0x00), 6);
  // The match is exact: one step off in blue is already no DOS colour.
  EXPECT_EQ(dos_color_from_rgb(0xAA, 0x55, 0x01), -1);
}

TEST(HarnessScreen, ColoursReadBackAsDosNumbers) {
  struct Row {
    const char* name;
    const char* sgr;
    int fg, bg;
    bool blink;
  };
  // ANSI and DOS number red and blue the other way round, so 31 reads back as 4 and 44 as 1. Bold
  // adds 8 to the foreground: cyan 3 becomes 11. Reverse is resolved in the cell, so blue on light
  // grey reads as 7 on 1.
  const Row rows[] = {
      {"256-colour brown on blue", "38;5;130;48;5;19", 6, 1, false},
      {"256-colour white on dark grey", "38;5;231;48;5;240", 15, 8, false},
      {"ANSI red is DOS 4", "31", 4, 0, false},
      {"ANSI blue background is DOS 1", "37;44", 7, 1, false},
      {"ANSI yellow is DOS brown", "33", 6, 0, false},
      {"bold ANSI cyan is light cyan", "1;36", 11, 0, false},
      {"bold black is dark grey", "1;30", 8, 0, false},
      {"bright ANSI magenta", "95", 13, 0, false},
      {"blinking light red", "5;1;31", 12, 0, true},
      {"default colours are light grey on black", "0", 7, 0, false},
      {"reverse swaps", "7;34;47", 7, 1, false},
  };
  std::string script = "printf '";
  // Entry i draws its X at column 1 of row i + 1. The leading 0 resets the pen, so no attribute
  // leaks in from the entry before. The doubled backslash leaves the escape for the shell's printf
  // to expand.
  for (int i = 0; i < static_cast<int>(std::size(rows)); ++i)
    script += "\\033[" + std::to_string(i + 1) + ";1H\\033[0;" + rows[i].sgr + "mX";
  // This last reset is what the pen_is_default check at the end relies on.
  script += "\\033[0m'";
  auto t = run_to_end(script);
  for (int i = 0; i < static_cast<int>(std::size(rows)); ++i) {
    SCOPED_TRACE(rows[i].name);
    const Cell c = t->cell(1, i + 1);
    EXPECT_EQ(c.ch, U'X');
    EXPECT_EQ(c.fg, rows[i].fg);
    EXPECT_EQ(c.bg, rows[i].bg);
    EXPECT_EQ(c.blink, rows[i].blink);
  }
  EXPECT_TRUE(t->pen_is_default());
}

TEST(HarnessScreen, PenLeftColouredIsNotDefault) {
  auto t = run_to_end(R"sh(printf '\033[1;33mx')sh");
  EXPECT_FALSE(t->pen_is_default());
}

TEST(HarnessScreen, CursorVisibilityAndAlternateScreen) {
  auto t = std::make_unique<PtyTerminal>(
      shell(R"sh(printf 'main\033[?1049h\033[?25l\033[Halt'; read x; printf '\033[?25h\033[?1049l')sh"));
  // "alt" is printed after both mode sequences, so once it shows, they have been handled. The
  // script then blocks in `read`, which holds this state for the checks.
  ASSERT_TRUE(t->wait_for_text(1, 1, "alt", kDeadline)) << t->dump();
  EXPECT_TRUE(t->alt_screen());
  EXPECT_FALSE(t->cursor_visible());
  t->press("Enter");
  ASSERT_TRUE(t->wait_for_exit(kDeadline)) << t->dump();
  EXPECT_FALSE(t->alt_screen());
  EXPECT_TRUE(t->cursor_visible());
  EXPECT_EQ(t->row_text(1), "main");  // the normal screen is back
}

TEST(HarnessScreen, ProgramsThatQueryTheTerminalGetAnswers) {
  // A cursor position report (DSR 6) answered as ESC [ row ; col R.
  auto t = run_to_end(
      R"sh(stty raw -echo; printf '\033[3;7H\033[6n'; r=$(dd bs=1 count=6 2>/dev/null | od -An -c | tr -d ' '); stty sane; printf '\033[10;1H%s' "$r")sh");
  // The reply is six bytes, ESC [ 3 ; 7 R, hence count=6. Raw mode delivers it without waiting for
  // a newline, and -echo keeps it off the screen. od -c prints ESC as 033 and tr drops the
  // padding.
  EXPECT_EQ(t->row_text(10), "033[3;7R") << t->dump();
}

TEST(HarnessScreen, ResizeReachesTheProgram) {
  auto t = std::make_unique<PtyTerminal>(shell(
      R"sh(trap 'printf "\033[H%s" "$(stty size)"' WINCH; printf ready; while :; do sleep 0.05; done)sh"));
  // The trap is set before "ready" is printed. A resize sent earlier could be lost, as SIGWINCH is
  // ignored by default.
  ASSERT_TRUE(t->wait_for_text(1, 1, "ready", kDeadline));
  t->resize(100, 30);
  // resize takes columns first, while stty size prints rows first. The shell runs the trap only
  // between commands, so the short sleeps keep the delay small.
  EXPECT_TRUE(t->wait_for_text(1, 1, "30 100", kDeadline)) << t->dump();
  EXPECT_EQ(t->cols(), 100);
}

TEST(HarnessKeys, NamedKeysFollowTheTerminalsTerminfo) {
  struct Row {
    const char* term;
    const char* key;
    const char* hex;  // as od -tx1 prints it
  };
  // clang-format off
  const Row rows[] = {
      {"xterm-256color", "Up", "1b 4f 41"},     {"xterm-256color", "F1", "1b 4f 50"},
      {"xterm-256color", "PgDn", "1b 5b 36 7e"}, {"linux", "F1", "1b 5b 5b 41"},
      {"linux", "Home", "1b 5b 31 7e"},         {"screen", "Up", "1b 4f 41"},
      {"tmux-256color", "End", "1b 5b 34 7e"},  {"linux", "Esc", "1b"},
      {"linux", "Enter", "0d"},                 {"screen", "Space", "20"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.term) + " " + row.key);
    // The length also becomes dd's count, so the child ends after exactly this key.
    const std::string bytes = key_bytes(row.term, row.key);
    ASSERT_FALSE(bytes.empty());
    // The program reads exactly the key's bytes and prints them in hex.
    auto t = std::make_unique<PtyTerminal>(
        shell("stty raw -echo; printf ready; k=$(dd bs=1 count=" + std::to_string(bytes.size()) +
                  " 2>/dev/null | od -An -tx1); stty sane; printf '\\033[2;1H%s' \"$k\"",
              row.term));
    // Raw mode is on before "ready" appears. A key pressed sooner could be echoed or changed, with
    // Enter arriving as 0a instead of 0d.
    ASSERT_TRUE(t->wait_for_text(1, 1, "ready", kDeadline));
    t->press(row.key);
    ASSERT_TRUE(t->wait_for_exit(kDeadline)) << t->dump();
    std::string seen = t->row_text(2);
    // od puts a space before the first byte. On a blank row the search gives npos, and erase then
    // simply empties the string.
    seen.erase(0, seen.find_first_not_of(' '));
    EXPECT_EQ(seen, row.hex);
  }
  // A name found neither in terminfo nor in the xterm fallback gives an empty string from
  // key_bytes, but an exception from press.
  EXPECT_TRUE(key_bytes("xterm-256color", "NoSuchKey").empty());
  PtyTerminal t(shell("exit 0"));
  EXPECT_THROW(t.press("NoSuchKey"), std::invalid_argument);
}

TEST(HarnessProcess, ExitStatusAndSignals) {
  auto exits = run_to_end("exit 3");
  EXPECT_EQ(exits->exit_code(), 3);
  EXPECT_TRUE(WIFEXITED(exits->wait_status()));

  auto waits = std::make_unique<PtyTerminal>(shell("printf up; while :; do sleep 1; done"));
  ASSERT_TRUE(waits->wait_for_text(1, 1, "up", kDeadline));
  EXPECT_FALSE(waits->exited());
  // -1 stands for "still running", so it cannot be mistaken for a real status.
  EXPECT_EQ(waits->exit_code(), -1);
  waits->send_signal(SIGTERM);
  ASSERT_TRUE(waits->wait_for_exit(kDeadline));
  // Asked again after a second child has ended: each terminal must keep the status of its own
  // child.
  EXPECT_EQ(exits->exit_code(), 3);
  EXPECT_EQ(waits->exit_code(), 128 + SIGTERM);

  // A program that cannot be started does not make the constructor throw. It shows as exit code
  // 127, with the message on the child's screen.
  Launch missing;
  missing.argv = {"/nonexistent/program"};
  PtyTerminal none(missing);
  ASSERT_TRUE(none.wait_for_exit(kDeadline));
  EXPECT_EQ(none.exit_code(), 127);
  EXPECT_TRUE(none.screen_contains("cannot execute")) << none.dump();
}

TEST(HarnessProcess, WaitsGiveUpAtTheirDeadline) {
  // exec turns the shell into sleep, so the terminal's child is the sleep itself and not a shell
  // waiting for one.
  auto t = std::make_unique<PtyTerminal>(shell("printf x; exec sleep 5"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(t->wait_for_text(1, 1, "never", milliseconds(200)));
  EXPECT_FALSE(t->wait_for_exit(milliseconds(100)));
  const auto took = std::chrono::steady_clock::now() - start;
  // Both waits must use their full time, 200 + 100 ms. The upper bound stays well below the
  // five-second sleep, so a wait that lasted until the child's exit would fail.
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, milliseconds(2000));
  EXPECT_TRUE(t->settle(milliseconds(100), kDeadline));
  EXPECT_EQ(t->transcript(), "x");
}

TEST(HarnessProcess, TheChildGetsACleanEnvironmentAndItsFolder) {
  Launch launch =
      shell(R"sh(printf '%s|%s|%s|%s|%s|' "$TERM" "$LANG" "${LC_ALL-unset}" "$EXTRA" "$(pwd)")sh");
  launch.term = "linux";
  launch.lc_all = "C";
  launch.env = {"EXTRA=1"};
  launch.cwd = "/tmp";
  PtyTerminal t(launch);
  ASSERT_TRUE(t.wait_for_exit(kDeadline));
  // LANG is not set by this test, so C.UTF-8 comes from the harness. ${LC_ALL-unset} would print
  // "unset" if lc_all did not reach the child.
  EXPECT_EQ(t.row_text(1), "linux|C.UTF-8|C|1|/tmp|");
}

TEST(HarnessProcess, CapturedRunsWithoutATerminal) {
  struct Row {
    const char* name;
    bool stdin_tty, stdout_tty;
    const char *tty, *out;
  };
  // Output through the terminal ends in CR LF because the line discipline adds the CR, while
  // captured stdout keeps the bare newline. Standard error is captured apart in all three cases,
  // so "oops" must not turn up in `tty`.
  const Row rows[] = {
      {"stdin not a terminal", false, true, "in:no out:yes\r\n", ""},
      {"stdout not a terminal", true, false, "", "in:yes out:no\n"},
      {"neither", false, false, "", "in:no out:no\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CapturedRun run = run_captured(
        shell(
            R"sh(i=no; o=no; [ -t 0 ] && i=yes; [ -t 1 ] && o=yes; echo "in:$i out:$o"; echo oops >&2; exit 2)sh"),
        row.stdin_tty, row.stdout_tty, kDeadline);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.tty, row.tty);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, "oops\n");
  }
}

}  // namespace
}  // namespace harness
