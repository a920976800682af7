// The terminal frontend in a pseudo-terminal, read back through libvterm:
// what the user sees (glyphs, colours, notices), the keys it turns into DOS
// codes, and the terminal given back on every way out.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "console/screen.h"

namespace {

using Clock = std::chrono::steady_clock;

// The probe program in a pty of rows x cols, its output fed to libvterm.
class Pty {
 public:
  Pty(std::vector<std::string> args, int rows = 25, int cols = 80) : rows_(rows), cols_(cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      unsetenv("KEL_LOG");
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(KEL_TERMINAL_PROBE));
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  ~Pty() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    vterm_free(vt_);
  }

  void type(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

  // Feeds output to the emulator until `done` holds or 5 s pass.
  bool wait_for(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (Clock::now() > deadline) return false;
      pump(50);
    }
    return true;
  }

  // Rows 1 to n as one text, as if the screen were one long line.
  std::string rows(int n) {
    std::string out;
    for (int r = 1; r <= n; ++r) {
      std::string line = row(r);
      if (r < n) line.resize(static_cast<std::size_t>(cols_), ' ');
      out += line;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  std::string row(int r) {  // 1-based, UTF-8, trailing blanks dropped
    std::string out;
    for (int c = 0; c < cols_; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{r - 1, c}, &cell);
      out += console::utf8_of(cell.chars[0] == 0 ? U' ' : cell.chars[0]);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  bool shows(const std::string& text) {
    for (int r = 1; r <= rows_; ++r) {
      if (row(r).find(text) != std::string::npos) return true;
    }
    return false;
  }
  VTermScreenCell cell(int col, int row) {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
    return c;
  }
  VTermPos cursor() {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }

  void resize(int rows, int cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
    ioctl(master_, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH
  }

  // Waits for the end: the exit status (128 + signal when killed), -1 on timeout.
  int wait_exit() {
    int status = 0;
    const bool ended = wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) return -1;
    exited_ = true;
    pump(20);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  termios modes() {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }
  pid_t pid() const { return pid_; }

 private:
  void pump(int timeout_ms) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) return;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) vterm_input_write(vt_, buffer, static_cast<size_t>(n));
  }

  int rows_, cols_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

// The terminal colour is xterm-256 entry `index` (libvterm's own RGB for the
// cube differs from xterm's, so the index is what counts).
::testing::AssertionResult Indexed(const VTermColor& c, int index) {
  if (VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx == index) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "colour type " << int(c.type) << " index " << int(c.indexed.idx);
}

TEST(TerminalFrontend, KeysBecomeDosCodes) {
  // As xterm sends them with the keypad in application mode.
  const struct {
    const char* name;
    std::string bytes;
    std::string codes;
  } cases[]{
      {"Up", "\x1bOA", "0 72"},        {"Down", "\x1bOB", "0 80"},      {"Left", "\x1bOD", "0 75"},
      {"Right", "\x1bOC", "0 77"},     {"PgUp", "\x1b[5~", "0 73"},     {"PgDn", "\x1b[6~", "0 81"},
      {"Home", "\x1bOH", "0 71"},      {"End", "\x1bOF", "0 79"},       {"Ins", "\x1b[2~", "0 82"},
      {"Del", "\x1b[3~", "0 83"},      {"F1", "\x1bOP", "0 59"},        {"F10", "\x1b[21~", "0 68"},
      {"F11", "\x1b[23~", "0 133"},    {"F12", "\x1b[24~", "0 134"},    {"Enter", "\r", "13"},
      {"Backspace", "\x7f", "8"},      {"Space", " ", "32"},            {"letter", "y", "121"},
      {"UTF-8 e acute is CP437 0x82", "\xc3\xa9", "130"},               {"Esc alone", "\x1b", "27"},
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
  const VTermScreenCell smiley = pty.cell(1, 1);
  EXPECT_TRUE(Indexed(smiley.fg, 227)) << "yellow FFFF55";
  EXPECT_TRUE(Indexed(smiley.bg, 19)) << "blue 0000AA";
  const VTermScreenCell blinking = pty.cell(5, 1);
  EXPECT_EQ(blinking.attrs.blink, 1u);
  EXPECT_TRUE(Indexed(blinking.fg, 203)) << "light red FF5555";
  EXPECT_TRUE(Indexed(blinking.bg, 16)) << "black";
  EXPECT_TRUE(Indexed(pty.cell(1, 3).fg, 124)) << "ANSI red through the driver is AA0000";
  EXPECT_TRUE(Indexed(pty.cell(80, 25).fg, 248)) << "light grey AAAAAA is nearest the grey ramp";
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
  pty.resize(30, 100);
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
  EXPECT_EQ(pty.cursor().row, 1);
  EXPECT_EQ(pty.cursor().col, 0);
  const termios t = pty.modes();
  EXPECT_NE(t.c_lflag & ICANON, 0u);
  EXPECT_NE(t.c_lflag & ECHO, 0u);
}

TEST(TerminalFrontend, SignalsEndWaitsAndGiveTheTerminalBack) {
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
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

TEST(TerminalFrontend, SignalDuringSpawnEndsTheChildToo) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kel_term_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path script = dir / "child.sh";
  const std::filesystem::path pid_file = dir / "pid";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\necho $$ > '" << pid_file.string() << ".tmp'\nmv '" << pid_file.string() << ".tmp' '"
        << pid_file.string() << "'\nexec sleep 30\n";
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
  std::filesystem::remove_all(dir);
}

TEST(TerminalFrontend, SpawnHandsTheTerminalOverAndRedraws) {
  Pty pty({"spawn", "/bin/true"});
  ASSERT_TRUE(pty.wait_for([&] { return pty.row(1) == "status 0"; }));
  pty.type("x");
  EXPECT_EQ(pty.wait_exit(), 0);
}

TEST(TerminalFrontend, KeysIgnoredHereDoNotEndTheProgram) {
  // Keypad centre and F13 decode to keys the magazine has no use for.
  Pty pty({"keys"});
  ASSERT_TRUE(pty.wait_for([&] { return pty.shows("ready"); }));
  for (int i = 0; i < 5; ++i) pty.type("\x1bOE");
  pty.type("a");
  ASSERT_TRUE(pty.wait_for([&] { return pty.row(1) == "ready 97"; }));
  pty.type("q");
  EXPECT_EQ(pty.wait_exit(), 0);
}

TEST(TerminalFrontend, RefusesWithoutATerminal) {
  const std::string command = std::string(KEL_TERMINAL_PROBE) + " keys </dev/null 2>&1 | cat";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  const int status = pclose(p);
  EXPECT_STREQ(line, "kelmarith: standard input and output must be a terminal\n");
  EXPECT_EQ(WEXITSTATUS(status), 0);  // the exit status of cat; the probe's is below
  EXPECT_EQ(WEXITSTATUS(std::system((std::string(KEL_TERMINAL_PROBE) + " keys </dev/null >/dev/null 2>&1").c_str())),
            2);
}

}  // namespace
