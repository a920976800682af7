// Terminal questions: the answers parsed, the output chosen from them, and
// the whole exchange against scripted terminals in a pty that answer as
// xterm with sixel, kitty, tmux with and without passthrough, or not at all.
#include "viewer/terminal_probe.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kel::viewer {
namespace {

// Tests the terminal code from the inside out: ReplyParser on canned bytes, cell_size and
// choose_output on reports filled in by hand, then the whole exchange over a pty. For that
// exchange run_probe starts a thread that plays the terminal on the master side, while
// probe_terminal asks its questions on the slave side. The report then goes through choose_output,
// and the test checks the chosen mode, the passthrough flag, the time taken and the bytes that
// were sent.
struct ParseCase {
  const char* name;
  std::vector<std::string> reads;  // as they arrive
  TerminalReport expected;
};

TEST(TerminalAnswers, AreParsedFromWhatArrives) {
  // Starts from a default report and changes just what the answer should set, so the comparison
  // also catches fields that should have stayed untouched.
  auto report = [](auto&& edit) {
    TerminalReport r;
    edit(r);
    return r;
  };
  const std::vector<ParseCase> cases = {
      {"DA1 with sixel", {"\x1b[?64;1;2;4;6c"}, report([](TerminalReport& r) {
         r.device_attributes_seen = 1;
         // In a DA1 answer the first number is the terminal's class and the rest are its features;
         // a 4 among the features means sixel.
         r.sixel = true;
       })},
      {"DA1 whose class is 4 is no sixel", {"\x1b[?4;6c"}, report([](TerminalReport& r) {
         r.device_attributes_seen = 1;
       })},
      {"XTVERSION, split over reads",
       {"\x1bP>|tmux 3", ".3a\x1b", "\\\x1b[?1;2c"},
       report([](TerminalReport& r) {
         // The closing ESC and backslash arrive in different reads, so the parser has to hold on
         // to a lone ESC until the next feed.
         r.version = "tmux 3.3a";
         r.device_attributes_seen = 1;
       })},
      {"kitty OK among typed keys", {"ab\x1b_Gi=31;OK\x1b\\cd", "\x1b[?62c"}, report([](TerminalReport& r) {
         // The letters typed before, between and after are skipped without spoiling the answers
         // around them.
         r.kitty_graphics = true;
         r.device_attributes_seen = 1;
       })},
      {"kitty error is no kitty", {"\x1b_Gi=31;ENOTSUPPORTED:x\x1b\\"}, TerminalReport{}},
      {"cell size and modes", {"\x1b[6;20;10t\x1b[?25;2$y\x1b[?7;1$y"}, report([](TerminalReport& r) {
         // The height comes first in this answer: 6;20;10 is a cell 20 high and 10 wide. In the
         // mode answers 1 means set and 2 reset, so mode 25 gives a hidden cursor and mode 7 gives
         // autowrap on.
         r.cell_height_px = 20;
         r.cell_width_px = 10;
         r.cursor_visible = 0;
         r.autowrap = 1;
       })},
      {"absurd cell size ignored", {"\x1b[6;0;99999t"}, TerminalReport{}},
      {"largest sixel image, split over reads", {"\x1b[?2;0;10", "00;1000S"}, report([](TerminalReport& r) {
         // The break falls inside the number 1000, so digits too must carry over between reads.
         r.graphics_answers = 1;
         r.sixel_max_width_px = 1000;
         r.sixel_max_height_px = 1000;
       })},
      {"a failed graphics query says nothing", {"\x1b[?2;3;0S\x1b[?1;0;256S"}, report([](TerminalReport& r) {
         // The failed answer about item 2 is counted but sets no size; the answer about item 1 is
         // not about sixel size and is not counted.
         r.graphics_answers = 1;
       })},
      {"text area, as xterm counts it: without the border",
       {"\x1b[4;800;1200t"},
       report([](TerminalReport& r) {
         r.text_height_px = 800;
         r.text_width_px = 1200;
       })},
      // Asked for the current sixel area, then the largest image.
      {"current sixel area, then the largest",
       {"\x1b[?2;0;1000;800S\x1b[?2;0;1000;1000S"},
       report([](TerminalReport& r) {
         // Both answers look alike, so their order tells them apart: of two, the first is the
         // current area and the second the largest image. A single answer, as in the earlier case,
         // is taken as the largest.
         r.graphics_answers = 2;
         r.graphics_width_px = 1000;
         r.graphics_height_px = 800;
         r.sixel_max_width_px = 1000;
         r.sixel_max_height_px = 1000;
       })},
      {"a failed current area keeps the largest in step",
       {"\x1b[?2;3;0S\x1b[?2;0;1000;1000S"},
       report([](TerminalReport& r) {
         // The failure still counts as the first answer, which leaves the current area unset and
         // the 1000x1000 in its place as the largest.
         r.graphics_answers = 2;
         r.sixel_max_width_px = 1000;
         r.sixel_max_height_px = 1000;
       })},
      {"arrow keys and a lone Esc are not answers", {"\x1b[A\x1bOB\x1b"}, TerminalReport{}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One parser serves all reads of a case, because it carries unfinished sequences from one feed
    // to the next, while the report gathers the results.
    ReplyParser parser;
    TerminalReport r;
    for (const std::string& read : c.reads) parser.feed(read, r);
    // The fields are compared one by one, so a field added to TerminalReport needs a line of its
    // own here.
    EXPECT_EQ(r.device_attributes_seen, c.expected.device_attributes_seen);
    EXPECT_EQ(r.sixel, c.expected.sixel);
    EXPECT_EQ(r.kitty_graphics, c.expected.kitty_graphics);
    EXPECT_EQ(r.version, c.expected.version);
    EXPECT_EQ(r.cell_width_px, c.expected.cell_width_px);
    EXPECT_EQ(r.cell_height_px, c.expected.cell_height_px);
    EXPECT_EQ(r.cursor_visible, c.expected.cursor_visible);
    EXPECT_EQ(r.autowrap, c.expected.autowrap);
    EXPECT_EQ(r.sixel_max_width_px, c.expected.sixel_max_width_px);
    EXPECT_EQ(r.sixel_max_height_px, c.expected.sixel_max_height_px);
    EXPECT_EQ(r.text_width_px, c.expected.text_width_px);
    EXPECT_EQ(r.text_height_px, c.expected.text_height_px);
    EXPECT_EQ(r.graphics_answers, c.expected.graphics_answers);
    EXPECT_EQ(r.graphics_width_px, c.expected.graphics_width_px);
    EXPECT_EQ(r.graphics_height_px, c.expected.graphics_height_px);
  }
}

// The cell size from the best source: the terminal's text area over the
// pty's pixel size (which xterm counts with its border and a gateway may
// get wrong), fractions kept; each side on its own.
TEST(CellSize, TrustsTheTerminalsTextAreaOverThePty) {
  auto report = [](auto&& edit) {
    TerminalReport r;
    edit(r);
    return r;
  };
  struct Case {
    const char* name;
    TerminalReport report;
    bool passthrough;
    int cols, rows, ws_x, ws_y;
    double want_w, want_h;  // 0: unknown
  };
  // In the first case 1200 / 120 and 800 / 40 give 10 by 20, where the pty's 1204 by 804 would
  // give about 10.03 by 20.1.
  const std::vector<Case> cases = {
      {"xterm: text area without its border",
       report([](TerminalReport& r) { r.text_width_px = 1200, r.text_height_px = 800; }), false, 120, 40,
       1204, 804, 10, 20},
      {"xterm.js: fractional cells, its CSI 16 t rounded", report([](TerminalReport& r) {
         // 771 / 80 is 9.6375, which wins over the rounded cell width of 10; 475 / 25 is 19 either
         // way.
         r.text_width_px = 771, r.text_height_px = 475, r.cell_width_px = 10, r.cell_height_px = 19;
       }),
       false, 80, 25, 800, 475, 9.6375, 19},
      {"a wrong pty size gives way to the terminal's cell",
       report([](TerminalReport& r) { r.cell_width_px = 10, r.cell_height_px = 19; }), false, 80, 25, 540,
       408, 10, 19},
      {"current sixel area, clipped in width by the largest", report([](TerminalReport& r) {
         // The width equals the largest image's 1000, so it may be cut off and the pty's 1204 /
         // 120 is used instead. The height of 800 is below its limit and still counts: 800 / 40 is
         // 20, not the pty's 20.1.
         r.graphics_width_px = 1000, r.graphics_height_px = 800;
         r.sixel_max_width_px = 1000, r.sixel_max_height_px = 1000;
       }),
       false, 120, 40, 1204, 804, 1204.0 / 120, 20},
      {"through tmux the outer terminal's cell, not its text area", report([](TerminalReport& r) {
         // The text area must not be divided by these columns: 1900 / 100 would make a cell 19
         // wide instead of 6.
         r.text_width_px = 1900, r.text_height_px = 1000;
         r.outer_cell_width_px = 6, r.outer_cell_height_px = 13;
       }),
       true, 100, 29, 0, 0, 6, 13},
      {"nothing but the pty", TerminalReport{}, false, 80, 25, 800, 500, 10, 20},
      {"nothing at all", TerminalReport{}, false, 80, 25, 0, 0, 0, 0},
      {"absurd answers ignored",
       report([](TerminalReport& r) { r.text_width_px = 80, r.text_height_px = 999999; }), false, 80, 25, 0,
       0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CellSize cell = cell_size(c.report, c.passthrough, c.cols, c.rows, c.ws_x, c.ws_y);
    EXPECT_EQ(cell.known, c.want_w > 0);
    if (c.want_w > 0) {
      // The tolerance is far below a pixel, so rounding a width such as 9.6375 to a whole number
      // fails.
      EXPECT_NEAR(cell.width_px, c.want_w, 1e-9);
      EXPECT_NEAR(cell.height_px, c.want_h, 1e-9);
    }
  }
}

TEST(TerminalAnswers, LateAnswersAreNotKeys) {
  // The bytes must consist of complete answers from start to end: a q typed after one, or an
  // answer still missing its last letter, makes the result false. An arrow key begins like an
  // answer but is a key.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"\x1b[?1;2c", true},    {"\x1b_Gi=31;OK\x1b\\\x1b[?62c", true},
      {"\x1b[6;20;10t", true}, {"x", false},
      {"\x1b", false},         {"\x1b[A", false},
      {"\x1b[?1;2cq", false},  {"\x1b[?1;2", false},
  };
  for (const auto& [bytes, answers_only] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(is_only_terminal_reports(bytes), answers_only);
  }
}

TEST(TmuxPassthrough, WrapsEachSequenceWithEscDoubled) {
  // Both sequences get a wrapper of their own. Inside it each ESC is doubled, even the one in the
  // closing ESC backslash; left single, that one would end tmux's wrapper too early.
  EXPECT_EQ(wrap_for_tmux("\x1b_Gm=1;AB\x1b\\\x1b_Gm=0;\x1b\\"),
            "\x1bPtmux;\x1b\x1b_Gm=1;AB\x1b\x1b\\\x1b\\"
            "\x1bPtmux;\x1b\x1b_Gm=0;\x1b\x1b\\\x1b\\");
  EXPECT_EQ(wrap_for_tmux(""), "");
}

// A terminal in a pty that answers the probe's questions by a script.
struct ScriptedTerminal {
  const char* name;
  std::vector<std::string> env;
  std::string version;         // XTVERSION text, empty: not answered
  std::string attributes;      // DA1 body after "?", empty: silent terminal
  bool kitty_plain = false;    // answers the kitty query sent directly
  bool kitty_wrapped = false;  // answers it when it came through tmux passthrough
  PixelMode expected_mode;
  bool expected_passthrough;
  // The terminal around tmux: its DA1 body for a DA1 that came through
  // passthrough; empty: passthrough is off and nothing comes back.
  std::string outer_attributes;
};

struct Exchange {
  OutputChoice choice;
  TerminalReport report;
  std::string questions;  // every byte the probe sent
  // Covers probe_terminal alone, not the choice or the shutdown of the thread.
  long elapsed_ms = 0;
};

Exchange run_probe(const ScriptedTerminal& t, int timeout_ms) {
  int master = -1, slave = -1;
  EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // A new pty echoes input and holds it until a newline. Raw mode stops both, so the scripted
  // replies reach the probe at once and do not come back to the master as if they were questions.
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);

  Exchange ex;
  // Set by the test's thread and read by the terminal's, hence atomic.
  std::atomic<bool> stop{false};
  std::thread terminal([&] {
    std::string seen;
    // Offsets into seen from which the next search starts. As seen keeps everything received, a
    // question split over two reads is found once its rest arrives.
    std::size_t answered_da = 0, answered_kitty = 0;
    while (!stop) {
      pollfd p{master, POLLIN, 0};
      // The short wait lets the loop notice stop within about 10 ms when nothing is being asked.
      if (::poll(&p, 1, 10) <= 0) continue;
      char buf[1024];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
      std::string reply;
      // Answer in the order asked: any kitty query before its DA1.
      for (;;) {
        const std::size_t da = seen.find("\x1b[c", answered_da);
        const std::size_t kitty = seen.find("_Gi=31", answered_kitty);
        if (kitty != std::string::npos && (da == std::string::npos || kitty < da)) {
          // The match starts at the underscore, after its ESC. Passthrough doubles that ESC, so
          // two of them in front mean wrapped and one means sent directly.
          const bool wrapped = kitty >= 2 && seen.compare(kitty - 2, 2, "\x1b\x1b") == 0;
          if ((wrapped && t.kitty_wrapped) || (!wrapped && t.kitty_plain)) reply += "\x1b_Gi=31;OK\x1b\\";
          // Moves on even when no reply was added; otherwise the same query would be found again
          // without end.
          answered_kitty = kitty + 1;
          continue;
        }
        if (da == std::string::npos) break;
        // Here the match starts at the ESC itself, so a single byte before it tells whether it was
        // doubled.
        const bool wrapped = da >= 1 && seen[da - 1] == '\x1b';
        // The version goes out ahead of the reply to the first DA1, without looking for the
        // question that asks for it.
        if (answered_da == 0 && !t.version.empty()) reply += "\x1bP>|" + t.version + "\x1b\\";
        const std::string& attributes = wrapped ? t.outer_attributes : t.attributes;
        if (!attributes.empty()) reply += "\x1b[?" + attributes + "c";
        answered_da = da + 1;
      }
      if (!reply.empty()) {
        EXPECT_EQ(::write(master, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
      }
    }
    // Written by this thread while the other one fills in different members; it may be read once
    // join() has returned.
    ex.questions = seen;
  });

  TerminalEnv env;
  env.entries = t.env;
  const auto start = std::chrono::steady_clock::now();
  ex.report = probe_terminal(slave, slave, env, timeout_ms);
  ex.elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  ex.choice = choose_output(env, ex.report);
  ::usleep(20 * 1000);  // let the terminal thread read the last question
  // The thread has to be finished before the descriptors are closed, as it may still be polling
  // master.
  stop = true;
  terminal.join();
  ::close(slave);
  ::close(master);
  return ex;
}

TEST(TerminalProbe, ChoosesTheBestOutputEachTerminalHas) {
  // clang-format off
  const std::vector<ScriptedTerminal> terminals = {
      {"xterm with sixel", {"TERM=xterm-256color"}, "XTerm(388)", "64;1;2;4;6;9;15;22", false, false,
       PixelMode::kSixels, false, ""},
      {"kitty", {"TERM=xterm-kitty"}, "kitty(0.26.5)", "62", true, false, PixelMode::kKitty, false, ""},
      {"kitty with TERM saying xterm", {"TERM=xterm-256color"}, "", "62", true, false,
       PixelMode::kKitty, false, ""},
      {"tmux without passthrough", {"TERM=tmux-256color", "TMUX=/tmp/tmux-0/default,1,0"},
       "tmux 3.3a", "1;2", false, false, PixelMode::kSymbols, false, ""},
      {"tmux passing through to kitty", {"TERM=tmux-256color", "TMUX=/tmp/tmux-0/default,1,0"},
       "tmux 3.3a", "1;2", false, true, PixelMode::kKitty, true, "62"},
      {"tmux over ssh, known only by its answer", {"TERM=xterm-256color"}, "tmux 3.4", "1;2", false,
       true, PixelMode::kKitty, true, "62"},
      {"tmux passing through to xterm with sixel", {"TERM=tmux-256color", "TMUX=/tmp/tmux-0/default,1,0"},
       "tmux 3.3a", "1;2", false, false, PixelMode::kSixels, true, "63;1;2;4;6;9;15;16;22;28"},
      {"the web page gets the GIF itself", {"TERM=xterm-256color", "TERM_PROGRAM=kelmarith-web"}, "",
       "62;4;9;22", false, false, PixelMode::kInlineGif, false, ""},
      {"the web page inside tmux does not", {"TERM=tmux-256color", "TMUX=x", "TERM_PROGRAM=kelmarith-web"},
       "tmux 3.3a", "1;2", false, false, PixelMode::kSixels, true, "62;4;9;22"},
      {"tmux built with sixel draws them itself", {"TERM=tmux-256color", "TMUX=x"}, "tmux 3.4",
       "1;2;4", false, false, PixelMode::kSixels, false, ""},
      {"GNU screen in xterm: cells, no kitty query", {"TERM=screen", "STY=4242.pts-3.host"}, "", "1;2", true,
       true, PixelMode::kSymbols, false, "63;1;2;4;6"},
      {"plain VT220, no images", {"TERM=vt220"}, "", "62;1;6", false, false, PixelMode::kSymbols,
       false, ""},
      {"silent terminal", {"TERM=xterm-kitty", "KITTY_WINDOW_ID=1"}, "", "", true, false,
       PixelMode::kSymbols, false, ""},
  };
  // clang-format on
  for (const ScriptedTerminal& t : terminals) {
    SCOPED_TRACE(t.name);
    // Without passthrough nothing answers the questions tmux passes on.
    const bool tmux = t.version.starts_with("tmux");
    // Counts tmux without an outer terminal as silent: tmux answers for itself, but the wrapped
    // questions bring nothing back and the probe waits out its time.
    const bool silent = t.attributes.empty() || (tmux && t.outer_attributes.empty());
    // Silent cases cost the full timeout, so theirs is short. The others get 2000 ms and must be
    // done within half of it, which shows that they did not wait for the timeout.
    const int timeout_ms = silent ? 150 : 2000;
    const Exchange ex = run_probe(t, timeout_ms);
    EXPECT_EQ(protocol_of(ex.choice.mode).name, std::string(protocol_of(t.expected_mode).name));
    EXPECT_EQ(ex.choice.tmux_passthrough, t.expected_passthrough);
    // Never longer than the timeout: an answering terminal costs round
    // trips only, a silent one the timeout and nothing more.
    if (silent) {
      // The elapsed time is cut to whole milliseconds, so a few are allowed below the timeout.
      EXPECT_GE(ex.elapsed_ms, timeout_ms - 5);
      EXPECT_LT(ex.elapsed_ms, timeout_ms + 400);  // scheduling slack on a busy machine
      if (!tmux) {
        EXPECT_EQ(ex.questions.find("_G"), std::string::npos) << "asked a silent terminal twice";
      }
    } else {
      EXPECT_LT(ex.elapsed_ms, timeout_ms / 2);
    }
    // GNU screen would take a kitty query for its status line.
    if (t.name == std::string("GNU screen in xterm: cells, no kitty query")) {
      EXPECT_EQ(ex.questions.find("_G"), std::string::npos);
    }
    // Inside tmux the kitty query only ever goes wrapped: tmux would take
    // a bare APC for a window title.
    if (ex.choice.in_tmux) {
      for (std::size_t at = ex.questions.find("\x1b_G"); at != std::string::npos;
           at = ex.questions.find("\x1b_G", at + 1))
        EXPECT_TRUE(at > 0 && ex.questions[at - 1] == '\x1b') << "bare kitty query to tmux";
    }
  }
}

TEST(TerminalProbe, EnvironmentCanForceAnOutput) {
  TerminalEnv env;
  TerminalReport kitty;
  kitty.device_attributes_seen = 2;
  kitty.kitty_graphics = true;
  env.entries = {"KEL_VIEWER_OUTPUT=symbols"};
  // The variable wins even though the report says that kitty graphics work.
  EXPECT_EQ(choose_output(env, kitty).mode, PixelMode::kSymbols);
  env.entries = {"KEL_VIEWER_OUTPUT=sixels"};
  // A forced mode needs no answers at all: this report is empty.
  EXPECT_EQ(choose_output(env, TerminalReport{}).mode, PixelMode::kSixels);
  env.entries = {"TERM_PROGRAM=iTerm.app"};
  TerminalReport answered;
  answered.device_attributes_seen = 2;
  EXPECT_EQ(choose_output(env, answered).mode, PixelMode::kIterm2);
  // The same environment gave kIterm2 above. The program's name counts once the terminal has
  // answered DA1, and this report holds no answer.
  EXPECT_EQ(choose_output(env, TerminalReport{}).mode, PixelMode::kSymbols) << "silent: no images";
  env.entries = {"KEL_VIEWER_OUTPUT=gif"};
  EXPECT_EQ(choose_output(env, TerminalReport{}).mode, PixelMode::kInlineGif);
  // Sixels forced inside tmux go through to the outer terminal unless tmux
  // draws them itself.
  env.entries = {"KEL_VIEWER_OUTPUT=sixels", "TMUX=x"};
  // TMUX is set and the report has no sixel, so the image has to be passed on; with sixel set,
  // below, tmux draws it and the flag stays false.
  EXPECT_TRUE(choose_output(env, TerminalReport{}).tmux_passthrough);
  TerminalReport tmux_sixel;
  tmux_sixel.sixel = true;
  EXPECT_FALSE(choose_output(env, tmux_sixel).tmux_passthrough);
}

}  // namespace
}  // namespace kel::viewer
