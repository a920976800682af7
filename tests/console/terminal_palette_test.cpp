// The palette: which terminals get their sixteen slots set to the VGA
// colours, the sequences that set and give them back, and the reading of a
// terminal's answers to the question that comes first.
#include "console/terminal_palette.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using console::PaletteAnswer;
using console::PaletteWay;

// Checks the palette code on plain strings, with no terminal attached. palette_way chooses a
// method from the terminal's name and abilities, and palette_sequences turns it into one string
// that sets the colours and one that undoes that. PaletteAnswer is fed raw input in pieces: it
// takes out the colour replies, hands back the other bytes as keys and is complete once the device
// attributes reply arrives; restore() then builds the string that gives the colours back.
TEST(Palette, WhichTerminalsGetTheVgaColours) {
  const std::string linux_initc = "\x1b]P%p1%x%p2%{255}%*%{1000}%/%02x";
  const std::string xterm_initc = "\x1b]4;%p1%d;rgb:%p2%{255}%*%{1000}%/%2.2X";
  struct Case {
    const char* name;
    bool sixteen_slots;
    const char* term;
    bool in_screen;
    std::string initc;
    PaletteWay way;
  } cases[]{
      {"xterm-color: asked, OSC 4", true, "xterm-color", false, "", PaletteWay::kOsc4},
      {"an 8-colour xterm kin on the CP437 path", true, "xterm", false, "", PaletteWay::kOsc4},
      {"256 colours: the slots are not used", false, "xterm-256color", false, xterm_initc, PaletteWay::kNone},
      {"the Linux console", true, "linux", false, linux_initc, PaletteWay::kLinux},
      {"PuTTY", true, "putty", false, linux_initc, PaletteWay::kLinux},
      {"GNU screen maps everything to the outer 16", false, "screen-256color", true, "", PaletteWay::kOsc4},
      {"a BBS terminal takes ANSI-BBS only", true, "syncterm", false, "", PaletteWay::kNone},
      {"ansi", true, "ansi", false, "", PaletteWay::kNone},
      {"a VT220 would show the string", true, "vt220", false, "", PaletteWay::kNone},
  };
  // An initc string alone does not decide: the 256-colour row has one and still gets kNone, while
  // xterm-color has none and gets kOsc4. Inside GNU screen the answer is kOsc4 even with
  // sixteen_slots false.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::palette_way(c.sixteen_slots, c.term, c.in_screen, c.initc), c.way);
  }
}

TEST(Palette, SequencesSetTheVgaColoursInTheTerminalsOrder) {
  // Slot 1 is the terminal's red (PC colour 4), slot 7 light grey.
  const auto osc = console::palette_sequences(PaletteWay::kOsc4, false);
  EXPECT_TRUE(osc.set.starts_with(
      "\x1b]4;0;rgb:00/00/00;1;rgb:aa/00/00;2;rgb:00/aa/00;3;rgb:aa/55/00;4;rgb:00/00/aa"))
      << osc.set;
  EXPECT_NE(osc.set.find(";7;rgb:aa/aa/aa;8;rgb:55/55/55;"), std::string::npos);
  EXPECT_TRUE(osc.set.ends_with(";15;rgb:ff/ff/ff\a"));
  EXPECT_EQ(osc.reset, "\x1b]104\a");

  const auto vt = console::palette_sequences(PaletteWay::kLinux, false);
  // Each slot has its own sequence here, with no terminator: one hex digit for the slot, then six
  // for the colour, so P1aa0000 is slot 1 in aa0000 and Pfffffff is slot 15 in white.
  EXPECT_TRUE(vt.set.starts_with("\x1b]P0000000\x1b]P1aa0000\x1b]P200aa00\x1b]P3aa5500")) << vt.set;
  EXPECT_NE(vt.set.find("\x1b]P7aaaaaa\x1b]P8555555"), std::string::npos);
  EXPECT_TRUE(vt.set.ends_with("\x1b]Pfffffff"));
  EXPECT_EQ(vt.reset, "\x1b]R");

  // Inside GNU screen, through to the outer terminal.
  const auto screen = console::palette_sequences(PaletteWay::kOsc4, true);
  // The wrapper ends at the first ESC \, so the inner sequence has to end in BEL or it would close
  // the wrapper early.
  EXPECT_EQ(screen.set, "\x1bP" + osc.set + "\x1b\\");
  EXPECT_EQ(screen.reset, "\x1bP\x1b]104\a\x1b\\");
  EXPECT_EQ(console::palette_sequences(PaletteWay::kOsc4, false, "restore!").reset, "restore!");
  EXPECT_TRUE(console::palette_sequences(PaletteWay::kNone, true).set.empty());
}

// xterm's answers for slots `first` to 15 (grey e5e5 in slot 7), odd ones
// ended by ST, even ones by BEL.
std::string xterm_answers(int first = 0) {
  std::string out;
  for (int n = first; n < 16; ++n) {
    const char* grey = n == 7 ? "e5e5" : "0000";
    out +=
        "\x1b]4;" + std::to_string(n) + ";rgb:" + grey + "/" + grey + "/" + grey + (n % 2 ? "\x1b\\" : "\a");
  }
  return out;
}

TEST(Palette, AnswersAreReadOutOfTheTerminalsInputAndKeysPassThrough) {
  const std::string answers = xterm_answers();
  // This device attributes reply is the fence: terminals answer in order, so its arrival means the
  // colour replies are over.
  const std::string da = "\x1b[?64;1;2;6;22c";
  struct Case {
    const char* name;
    // Pieces as successive reads deliver them. The reply for slot 0 is 25 bytes long, so the cut
    // at 40 falls inside the reply for slot 1 and the halves have to be joined.
    std::vector<std::string> reads;
    std::string keys;
    bool settable;
  } cases[]{
      {"answers, then the fence", {answers + da}, "", true},
      {"keys typed around them",
       {"y" + answers.substr(0, 40), answers.substr(40) + "n", da + "\x1b[A"},
       "yn\x1b[A",
       true},
      {"cut inside the fence", {answers + "\x1b[?6", "4;1c"}, "", true},
      {"an Esc waits, then is a key", {"\x1b", da}, "\x1b", false},
      {"no palette: only the fence", {"x" + da}, "x", false},
      {"a reply for no slot, a slot's question echoed",
       {"\x1b]4;16;rgb:00/00/00\a\x1b]4;0;?\a" + da},
       "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaletteAnswer answer;
    std::string keys;
    for (const std::string& read : c.reads) {
      EXPECT_FALSE(answer.complete());
      // A lone Esc may be the start of a reply, so it can come back from a later feed than the one
      // that brought it; only the joined keys are compared.
      keys += answer.feed(read);
    }
    EXPECT_TRUE(answer.complete());
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(answer.settable(), c.settable);
  }
}

TEST(Palette, GivenBackAsTheTerminalHadIt) {
  PaletteAnswer all;
  all.feed(xterm_answers() + "\x1b[?1;2c");
  const std::string restore = all.restore(false);
  EXPECT_TRUE(restore.starts_with("\x1b]4;0;rgb:0000/0000/0000;1;rgb:0000/0000/0000;")) << restore;
  // Slot 7 comes back as the terminal reported it, e5e5, not as VGA's aa.
  EXPECT_NE(restore.find(";7;rgb:e5e5/e5e5/e5e5;"), std::string::npos);
  EXPECT_TRUE(restore.ends_with("\a"));
  EXPECT_EQ(all.restore(true), "\x1bP" + restore + "\x1b\\");

  // A slot without an answer: the terminal's own defaults for all.
  PaletteAnswer some;
  some.feed(xterm_answers(1) + "\x1b[?1;2c");
  // The fence alone ends the exchange; the missing slot 0 does not keep it waiting.
  EXPECT_TRUE(some.complete());
  EXPECT_EQ(some.restore(false), "\x1b]104\a");
}

}  // namespace
