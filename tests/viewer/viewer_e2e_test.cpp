// The built KEL0.DAT in a pty of 80x25 read through libvterm: it draws a
// picture, waits for a key, and leaves the terminal as it found it, also
// when a signal ends it; a bad file gets one line and a non-zero status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/viewer/vterm_pty.h"

namespace kel::viewer {
namespace {

using testing::VtermPty;

const std::string kViewer = KEL_VIEWER_PATH;
const std::string kIssueDir = KEL_ISSUE_DIR;
const std::vector<std::string> kEnv = {"TERM=xterm-256color", "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
const std::string kBefore = "\x1b[HREADER'S SCREEN\r\n$ ";  // what the terminal showed before

std::vector<std::string> argv_for(const std::string& mode, const std::string& file) {
  return {kViewer, "-SUPPRESS", "-Q", "-M", mode, file};
}

void expect_terminal_given_back(const VtermPty& term) {
  EXPECT_FALSE(term.alt_screen());
  EXPECT_TRUE(term.cursor_visible());
  EXPECT_EQ(term.row_text(0).rfind("READER'S SCREEN", 0), 0u) << term.screen_text();
}

TEST(ViewerInPty, ShowsThePictureUntilAKeyAndGivesTheTerminalBack) {
  struct Case {
    const char* file;
    const char* mode;
  };
  for (const Case& c : {Case{"KEL3.DAT", "640x480x256"}, Case{"KEL4.DAT", "320x200x256"}}) {
    SCOPED_TRACE(c.file);
    VtermPty term(25, 80);
    term.preload(kBefore);
    term.start(argv_for(c.mode, c.file), kEnv, kIssueDir);
    // A full picture in a 4:3 box of an 80x25 screen: about 67x25 cells.
    ASSERT_TRUE(term.pump_until([&] { return term.painted_cells() > 1200; }, 10000))
        << term.painted_cells() << " cells painted";
    EXPECT_TRUE(term.alt_screen());
    EXPECT_FALSE(term.cursor_visible());
    EXPECT_GT(term.distinct_colours(), 20);

    // It waits: no exit without a key.
    int status = 0;
    EXPECT_FALSE(term.wait_exit(300, status));
    term.type("x");
    ASSERT_TRUE(term.wait_exit(5000, status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expect_terminal_given_back(term);
  }
}

// The terminal is asked for its cursor and autowrap modes, so a reader
// whose cursor was hidden gets it back hidden, not switched on.
TEST(ViewerInPty, GivesModesBackAsFoundNotAsDefault) {
  VtermPty term(25, 80);
  term.preload(kBefore + "\x1b[?25l");
  ASSERT_FALSE(term.cursor_visible());
  term.start(argv_for("320x200x256", "KEL9.DAT"), kEnv, kIssueDir);
  ASSERT_TRUE(term.pump_until([&] { return term.painted_cells() > 1200; }, 10000));
  term.type("\r");
  int status = 0;
  ASSERT_TRUE(term.wait_exit(5000, status));
  EXPECT_FALSE(term.alt_screen());
  EXPECT_FALSE(term.cursor_visible());
}

TEST(ViewerInPty, RedrawsForTheNewSizeWhenResized) {
  VtermPty term(25, 80);
  term.start(argv_for("320x200x256", "KEL8.DAT"), kEnv, kIssueDir);
  ASSERT_TRUE(term.pump_until([&] { return term.painted_cells() > 1200; }, 10000));
  term.resize(40, 120);  // 4:3 of 40 rows with cells 1:2 is 107 columns
  EXPECT_TRUE(term.pump_until([&] { return term.painted_cells() > 3600; }, 10000))
      << term.painted_cells();
  term.type("q");
  int status = 0;
  ASSERT_TRUE(term.wait_exit(5000, status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Image protocols draw outside the cells, so what the viewer sent is read
// directly: the picture, then after the key its removal before the screen
// is left. libvterm, which has no images, only gives the answers.
TEST(ViewerInPty, ImagesAreTakenOffAfterTheKey) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string picture;  // start of the image
    std::string removal;  // what takes it away again
  };
  const std::vector<Case> cases = {
      {"kitty", {"KEL_VIEWER_OUTPUT=kitty"}, "\x1b_Ga=T,", "\x1b_Ga=d,d=I,i="},
      {"kitty through tmux", {"KEL_VIEWER_OUTPUT=kitty", "TMUX=/tmp/t,1,0"},
       "\x1bPtmux;\x1b\x1b_Ga=T,", "\x1bPtmux;\x1b\x1b_Ga=d,d=I,i="},
      {"sixels", {"KEL_VIEWER_OUTPUT=sixels"}, "\x1bP0;1;0q", "\x1b[2J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = kEnv;
    env.insert(env.end(), c.env.begin(), c.env.end());
    VtermPty term(25, 80);
    term.preload(kBefore);
    term.start(argv_for("640x480x256", "KEL7.DAT"), env, kIssueDir);
    const std::string& picture = c.picture;
    ASSERT_TRUE(term.pump_until([&] { return term.output().find(picture) != std::string::npos; }, 10000));
    term.pump_until([] { return false; }, 300);  // the rest of the picture
    const std::size_t shown_end = term.output().size();
    term.type(" ");
    int status = 0;
    ASSERT_TRUE(term.wait_exit(5000, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string& out = term.output();
    const std::size_t removal = out.find(c.removal, shown_end);
    const std::size_t left = out.find("\x1b[?1049l", shown_end);
    ASSERT_NE(removal, std::string::npos);
    EXPECT_LT(removal, left);
    if (c.name == std::string("kitty through tmux")) {
      // tmux is asked a question after the cursor move and before the image,
      // so it has moved the outer terminal's cursor when the image arrives.
      const std::size_t image_at = out.find(picture);
      const std::size_t move_at = out.rfind("H", image_at);
      const std::size_t question_at = out.find("\x1b[c", move_at);
      EXPECT_LT(question_at, image_at);
    }
    if (std::string(c.name).starts_with("kitty")) {
      // The image deleted is the one that was placed.
      const std::size_t id_at = out.find(",i=", out.find(picture));
      const std::string placed = out.substr(id_at + 3, out.find(',', id_at + 3) - id_at - 3);
      EXPECT_NE(out.find("d=I,i=" + placed + ",", shown_end), std::string::npos) << placed;
    }
    expect_terminal_given_back(term);
  }
}

TEST(ViewerInPty, SignalEndsItWithTheTerminalRestored) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    VtermPty term(25, 80);
    term.preload(kBefore);
    term.start(argv_for("640x480x256", "KEL5.DAT"), kEnv, kIssueDir);
    // Signalled as soon as the picture starts coming, in the middle of it.
    ASSERT_TRUE(term.pump_until([&] { return term.alt_screen(); }, 10000));
    term.signal(sig);
    int status = 0;
    ASSERT_TRUE(term.wait_exit(5000, status));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    expect_terminal_given_back(term);
  }
}

TEST(ViewerInPty, BadFileGetsOneLineAndLeavesTheScreenAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"missing file", argv_for("640x480x256", "NOSUCH.DAT"), 1, "NOSUCH.DAT: cannot open"},
      {"not a GIF", argv_for("640x480x256", "/etc/hostname"), 1, "not a GIF picture"},
      {"no file named", {kViewer, "-Q"}, 2, "no picture file given"},
      {"bad mode", {kViewer, "-M", "640by480", "KEL3.DAT"}, 2, "is no video mode"},
      {"unknown option", {kViewer, "-Z", "KEL3.DAT"}, 2, "unknown option '-Z'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VtermPty term(25, 80);
    term.preload(kBefore);
    term.start(c.args, kEnv, kIssueDir);
    int status = 0;
    ASSERT_TRUE(term.wait_exit(5000, status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_NE(term.screen_text().find(c.message), std::string::npos) << term.screen_text();
    // Nothing but the message: no alternate screen, no mode changes.
    EXPECT_EQ(term.output().find('\x1b'), std::string::npos);
    expect_terminal_given_back(term);
  }
}

}  // namespace
}  // namespace kel::viewer
