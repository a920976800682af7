// The terminal's sixteen palette slots: where the screen is drawn in them
// (a 16- or 8-colour terminal), they hold the VGA colours while the
// magazine runs, so light grey is 0xAAAAAA; they are given back as the
// terminal had them whenever the magazine lets the terminal go: at its
// end, on a signal, and for the picture viewer, whose pictures are drawn
// for the terminal's own colours.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "tests/support/magazine.h"
#include "tests/support/pty_terminal.h"

namespace harness {
namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t kXtermGrey = 0xE5E5E5;  // xterm's own slot 7
constexpr std::uint32_t kVgaGrey = 0xAAAAAA;

Launch palette_terminal(const std::string& term) {
  Launch launch = magazine(term);
  launch.palette = true;
  return launch;
}

bool vga_palette(const PtyTerminal& t) {
  return t.palette_slot(0) == 0x000000 && t.palette_slot(1) == 0xAA0000 && t.palette_slot(3) == 0xAA5500 &&
         t.palette_slot(4) == 0x0000AA && t.palette_slot(7) == kVgaGrey && t.palette_slot(8) == 0x555555 &&
         t.palette_slot(12) == 0x5555FF && t.palette_slot(15) == 0xFFFFFF;
}

void quit_from_main_menu(PtyTerminal& t) {
  t.press("Esc");
  ASSERT_TRUE(t.wait_until([&] { return closing_prompt_shown(t); }, kStep)) << t.dump();
  t.press("Esc");
  ASSERT_TRUE(t.wait_for_exit(kStep)) << t.dump();
}

TEST(Palette, SixteenColourTerminalsGetTheVgaColoursAndThemBackAtEveryEnd) {
  const struct {
    const char* name;
    const char* term;
    int signal;  // 0: the reader quits
  } kRuns[]{
      {"xterm-color, quit", "xterm-color", 0},
      {"xterm-16color, SIGTERM", "xterm-16color", SIGTERM},
      {"xterm-color, SIGHUP", "xterm-color", SIGHUP},
  };
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.name);
    PtyTerminal t(palette_terminal(run.term));
    start_to_main_menu(t);
    EXPECT_TRUE(vga_palette(t)) << std::hex << t.palette_slot(7);
    // The menu box is drawn in slot 7: VGA light grey.
    EXPECT_EQ(t.cell(50, 10).bg_index, 7);
    if (run.signal == 0) {
      quit_from_main_menu(t);
      EXPECT_EQ(t.exit_code(), 0);
    } else {
      t.send_signal(run.signal);
      ASSERT_TRUE(t.wait_for_exit(kPrompt)) << t.dump();
      EXPECT_EQ(t.exit_code(), 128 + run.signal);
    }
    EXPECT_EQ(t.palette_slot(7), kXtermGrey) << "the terminal's own colours not given back";
    EXPECT_EQ(t.palette_slot(1), 0xCD0000u);
  }
}

TEST(Palette, TheViewerGetsTheTerminalsOwnColours) {
  PtyTerminal t(palette_terminal("xterm-color"));
  ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, kStep)) << t.dump();
  EXPECT_TRUE(vga_palette(t));
  t.type("y");
  t.type("n");
  // The opening picture: the viewer has the terminal.
  ASSERT_TRUE(t.wait_until([&] { return t.transcript().find(kViewerEnters) != std::string::npos; }, kStart))
      << t.dump();
  ASSERT_TRUE(t.settle(milliseconds(300), kStep));
  EXPECT_EQ(t.palette_slot(7), kXtermGrey);
  t.press("Space");
  ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, kStart)) << t.dump();
  EXPECT_TRUE(vga_palette(t)) << "not set again after the picture";
}

TEST(Palette, LeftAloneWhereTheScreenIsNotDrawnInIt) {
  const struct {
    const char* name;
    Launch launch;
  } kRuns[]{
      {"256 colours draw in the fixed cube", palette_terminal("xterm-256color")},
      {"a terminal without a settable palette is only asked", magazine("xterm-color")},
  };
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.name);
    PtyTerminal t(run.launch);
    start_to_main_menu(t);
    quit_from_main_menu(t);
    EXPECT_EQ(t.palette_changes(), 0);
    EXPECT_EQ(t.transcript().find("\x1b]4;0;rgb:"), std::string::npos);
    EXPECT_EQ(t.transcript().find("\x1b]104"), std::string::npos);
  }
}

// The Linux console (and PuTTY) take their own palette sequence, ESC ] P,
// which cannot be asked: it is sent on the entry's word. The emulator here
// does not know it, so only the bytes are checked.
TEST(Palette, TheLinuxConsoleGetsItsOwnSequence) {
  PtyTerminal t(magazine("linux"));
  const auto sent = [&](const char* bytes) {
    return t.wait_until([&] { return t.transcript().find(bytes) != std::string::npos; }, kStart);
  };
  ASSERT_TRUE(sent("Choice:")) << tail_of(t.transcript());
  t.type("n");
  t.type("n");
  ASSERT_TRUE(sent("Last Remarks")) << tail_of(t.transcript());
  t.type("\x1b");
  ASSERT_TRUE(sent("continue!")) << tail_of(t.transcript());
  t.type("\x1b");
  ASSERT_TRUE(t.wait_for_exit(kStep)) << tail_of(t.transcript());
  const std::string& bytes = t.transcript();
  const std::size_t set = bytes.find("\x1b]P7aaaaaa");
  const std::size_t reset = bytes.rfind("\x1b]R");
  EXPECT_NE(set, std::string::npos);
  EXPECT_LT(set, bytes.find("Choice:"));
  EXPECT_NE(reset, std::string::npos);
  EXPECT_GT(reset, bytes.rfind("continue!"));
  EXPECT_EQ(bytes.find("\x1b]4;"), std::string::npos) << "the console would show an OSC 4 as text";
}

}  // namespace
}  // namespace harness
