// The terminal frontend in a pseudo-terminal, read back through libvterm:
// what the user sees (glyphs, colours, notices), the keys it turns into DOS
// codes, and the terminal given back on every way out.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/helpers.h"
#include "tests/support/pty_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;
using harness::Millis;

// The probe program in a pty of rows x cols, read through the harness.
class Pty {
 public:
  Pty(std::vector<std::string> args, int rows = 25, int cols = 80, std::vector<std::string> env = {}) {
    harness::Launch launch;
    launch.argv = {KEL_FRONTEND_PROBE};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.rows = rows;
    launch.cols = cols;
    launch.env = std::move(env);
    t_ = std::make_unique<harness::PtyTerminal>(launch);
  }

  harness::PtyTerminal& t() { return *t_; }
  void type(const std::string& bytes) { t_->type(bytes); }
  // Pumps until `done` holds or 5 s pass.
  bool wait_for(const std::function<bool()>& done) { return t_->wait_until(done, Millis(5000)); }

  // Rows 1 to n as one text, as if the screen were one long line.
  std::string rows(int n) {
    std::string out;
    for (int r = 1; r <= n; ++r) out += r < n ? t_->text_at(1, r, t_->cols()) : t_->row_text(r);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  std::string row(int r) { return t_->row_text(r); }
  bool shows(const std::string& text) { return t_->screen_contains(text); }
  harness::Cell cell(int col, int row) { return t_->cell(col, row); }

  // Waits for the end: the exit status (128 + signal when killed), -1 on timeout.
  int wait_exit() { return t_->wait_for_exit(Millis(5000)) ? t_->exit_code() : -1; }
  termios modes() { return t_->tty_modes(); }
  pid_t pid() const { return t_->pid(); }

 private:
  std::unique_ptr<harness::PtyTerminal> t_;
};

// The terminal colour is xterm-256 entry `index` (libvterm's own RGB for the
// cube differs from xterm's, so the index is what counts).
::testing::AssertionResult Indexed(int actual, int index) {
  if (actual == index) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "index " << actual;
}

TEST(TerminalFrontend, KeysBecomeDosCodes) {
  // As xterm sends them with the keypad in application mode.
  const struct {
    const char* name;
    std::string bytes;
    std::string codes;
  } cases[]{
      {"Up", "\x1bOA", "0 72"},
      {"Down", "\x1bOB", "0 80"},
      {"Left", "\x1bOD", "0 75"},
      {"Right", "\x1bOC", "0 77"},
      {"PgUp", "\x1b[5~", "0 73"},
      {"PgDn", "\x1b[6~", "0 81"},
      {"Home", "\x1bOH", "0 71"},
      {"End", "\x1bOF", "0 79"},
      {"Ins", "\x1b[2~", "0 82"},
      {"Del", "\x1b[3~", "0 83"},
      {"F1", "\x1bOP", "0 59"},
      {"F10", "\x1b[21~", "0 68"},
      {"F11", "\x1b[23~", "0 133"},
      {"F12", "\x1b[24~", "0 134"},
      {"Enter", "\r", "13"},
      {"Backspace", "\x7f", "8"},
      {"Space", " ", "32"},
      {"letter", "y", "121"},
      {"UTF-8 e acute is CP437 0x82", "\xc3\xa9", "130"},
      {"Esc alone", "\x1b", "27"},
  };
  Pty pty({"keys"});
  ASSERT_TRUE(pty.wait_for([&] { return pty.shows("ready"); }));
  std::string expected = "ready";
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    pty.type(row.bytes);
    expected += " " + row.codes;
    EXPECT_TRUE(pty.wait_for([&] { return pty.rows(3).size() >= expected.size(); }));
    EXPECT_EQ(pty.rows(3), expected);
    expected = pty.rows(3);
  }
  pty.type("q");
  EXPECT_EQ(pty.wait_exit(), 0);
}

TEST(TerminalFrontend, GlyphsColoursAndNothingStray) {
  Pty pty({"screen"});
  ASSERT_TRUE(pty.wait_for([&] { return pty.row(25) == std::string(79, ' ') + "E"; }));
  EXPECT_EQ(pty.row(1), "\u263a\u2500\u2588\u2591B");
  // Each PC colour is the cube or ramp entry nearest its VGA value.
  const harness::Cell smiley = pty.cell(1, 1);
  EXPECT_TRUE(Indexed(smiley.fg_index, 227)) << "yellow FFFF55";
  EXPECT_TRUE(Indexed(smiley.bg_index, 19)) << "blue 0000AA";
  const harness::Cell blinking = pty.cell(5, 1);
  EXPECT_TRUE(blinking.blink);
  EXPECT_TRUE(Indexed(blinking.fg_index, 203)) << "light red FF5555";
  EXPECT_TRUE(Indexed(blinking.bg_index, 16)) << "black";
  EXPECT_TRUE(Indexed(pty.cell(1, 3).fg_index, 124)) << "ANSI red through the driver is AA0000";
  EXPECT_TRUE(Indexed(pty.cell(80, 25).fg_index, 248)) << "light grey AAAAAA is nearest the grey ramp";
  EXPECT_EQ(pty.row(3), "red");
  EXPECT_FALSE(pty.shows("library message"));
  EXPECT_FALSE(pty.shows("title"));
  pty.type("x");
  EXPECT_EQ(pty.wait_exit(), 0);
}

TEST(TerminalFrontend, SmallTerminalShowsANoticeUntilEnlarged) {
  Pty pty({"keys"}, 20, 60);
  ASSERT_TRUE(pty.wait_for([&] { return pty.shows("Please enlarge the terminal to 80x25 (now 60x20)"); }));
  EXPECT_FALSE(pty.shows("ready"));
  pty.t().resize(100, 30);
  // Centred: 10 columns and 2 rows of surround.
  ASSERT_TRUE(pty.wait_for([&] { return pty.row(3) == std::string(10, ' ') + "ready"; }));
  EXPECT_FALSE(pty.shows("enlarge"));
  pty.type("q");
  EXPECT_EQ(pty.wait_exit(), 0);
}

TEST(TerminalFrontend, FarewellStaysOnTheNormalScreen) {
  Pty pty({"farewell"});
  EXPECT_EQ(pty.wait_exit(), 0);
  EXPECT_EQ(pty.row(1), "Goodbye \u00b7 line");
  EXPECT_EQ(pty.t().cursor_row(), 2);
  EXPECT_EQ(pty.t().cursor_col(), 1);
  const termios t = pty.modes();
  EXPECT_NE(t.c_lflag & ICANON, 0u);
  EXPECT_NE(t.c_lflag & ECHO, 0u);
}

TEST(TerminalFrontend, SignalsEndWaitsAndGiveTheTerminalBack) {
  for (const int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
    SCOPED_TRACE(signo);
    Pty pty({"sleep"});
    ASSERT_TRUE(pty.wait_for([&] { return pty.shows("sleeping"); }));
    const auto start = Clock::now();
    kill(pty.pid(), signo);
    EXPECT_EQ(pty.wait_exit(), 128 + signo);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(pty.shows("sleeping")) << "the alternate screen is left";
    EXPECT_NE(pty.modes().c_lflag & ECHO, 0u);
  }
}

// The menus unfold in 11 and 9 passes of 8 ms after a 150 ms pause: on the
// real terminal every delay waits at least its time, so the runs are no
// shorter than their totals.
TEST(TerminalFrontend, DelaysWaitAtLeastTheirTime) {
  Pty pty({"unfold"});
  ASSERT_TRUE(pty.wait_for([&] { return pty.shows("done"); }));
  long unfold1 = 0, pause = 0, unfold2 = 0;
  ASSERT_EQ(std::sscanf(pty.row(1).c_str(), "%ld %ld %ld", &unfold1, &pause, &unfold2), 3) << pty.row(1);
  EXPECT_GE(unfold1, 11 * 8000);
  EXPECT_GE(pause, 150000);
  EXPECT_GE(unfold2, 9 * 8000);
  pty.type("q");
  EXPECT_EQ(pty.wait_exit(), 0);
}

TEST(TerminalFrontend, ALogPipeNobodyReadsDoesNotHoldTheStart) {
  const harness::TempDir dir("kel-terminal");
  const std::filesystem::path fifo = dir / "log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Pty pty({"keys"}, 25, 80, {"KEL_LOG=" + fifo.string()});
  ASSERT_TRUE(pty.wait_for([&] { return pty.shows("ready"); }));
  pty.type("q");
  EXPECT_EQ(pty.wait_exit(), 0);
}

TEST(TerminalFrontend, SignalDuringSpawnEndsTheChildToo) {
  const harness::TempDir dir("kel-terminal");
  const std::filesystem::path script = dir / "child.sh";
  const std::filesystem::path pid_file = dir / "pid";
  {
    std::ofstream out(script);
    // The folder from the script's own path, so no path is written into it.
    out << "#!/bin/sh\nd=$(dirname \"$0\")\necho $$ > \"$d/pid.tmp\"\nmv \"$d/pid.tmp\" \"$d/pid\"\nexec "
           "sleep 30\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  Pty pty({"spawn", script.string()});
  ASSERT_TRUE(pty.wait_for([&] { return std::filesystem::exists(pid_file); }));
  pid_t child = 0;
  std::ifstream(pid_file) >> child;
  ASSERT_GT(child, 0);
  kill(pty.pid(), SIGTERM);
  EXPECT_EQ(pty.wait_exit(), 128 + SIGTERM);
  EXPECT_NE(kill(child, 0), 0) << "the child must not outlive the program";
}

TEST(TerminalFrontend, SpawnHandsTheTerminalOverAndRedraws) {
  Pty pty({"spawn", "/bin/true"});
  ASSERT_TRUE(pty.wait_for([&] { return pty.row(1) == "status 0"; }));
  pty.type("x");
  EXPECT_EQ(pty.wait_exit(), 0);
}

// A sequence whose rest the terminal sent while the program was busy (a
// menu unfolding) past the escape delay came in time: it is one key, not
// Alt+O and a letter.
TEST(TerminalFrontend, ASequenceFinishedWhileTheProgramWasBusyIsOneKey) {
  Pty pty({"busy-keys"});
  ASSERT_TRUE(pty.wait_for([&] { return pty.shows("ready"); }));
  pty.type("\x1bOC\x1bO");  // Right, and the start of another
  ASSERT_TRUE(pty.wait_for([&] { return pty.rows(3) == "ready 0 77"; })) << pty.rows(3);
  pty.type("C");  // while the program is busy after the first
  EXPECT_TRUE(pty.wait_for([&] { return pty.rows(3).size() >= std::string("ready 0 77 0 77").size(); }));
  EXPECT_EQ(pty.rows(3), "ready 0 77 0 77");
  pty.type("q");
  EXPECT_EQ(pty.wait_exit(), 0);
}

TEST(TerminalFrontend, KeysIgnoredHereDoNotEndTheProgram) {
  // Keypad centre and F13 decode to keys the magazine has no use for.
  Pty pty({"keys"});
  ASSERT_TRUE(pty.wait_for([&] { return pty.shows("ready"); }));
  for (int i = 0; i < 5; ++i) pty.type("\x1bOE");
  pty.type("a");
  // An exact match: 97 comes straight after "ready", so the five ignored keys printed nothing.
  ASSERT_TRUE(pty.wait_for([&] { return pty.row(1) == "ready 97"; }));
  pty.type("q");
  EXPECT_EQ(pty.wait_exit(), 0);
}

TEST(TerminalFrontend, RefusesWithoutATerminal) {
  const harness::ProgramRun run = harness::run_program({KEL_FRONTEND_PROBE, "keys"});
  EXPECT_EQ(run.err, "kelmarith: standard input and output must be a terminal\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_code, 2);
}

}  // namespace
