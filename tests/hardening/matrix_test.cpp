// The bad-input matrix: every way a reader's machine can hand the magazine
// broken files, an odd terminal or a signal, end to end.
//
// Each row copies the assembled issue into a fresh folder, applies its
// damage, runs the real program there in a pty (read through libvterm),
// drives it to its stage and checks what the reader must see. Every row
// then checks the same promises: the program ends (at once after a
// terminating signal) without a core dump and with the exit status it
// should have, the terminal is given back (cursor visible, default colours,
// the normal screen), no process of the run is left, nothing a library or a
// sanitizer says reached the screen, and the log file the program sends
// library messages to holds no sanitizer report either.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/helpers.h"
#include "tests/support/magazine.h"
#include "tests/support/pty_terminal.h"

namespace {

namespace fs = std::filesystem;
using harness::count;
using harness::first_title;
using harness::IssueCopy;
using harness::kPrompt;
using harness::kScreen;
using harness::MagazineRun;
using harness::Millis;
using harness::PtyTerminal;
using harness::read_file;
using Issue = IssueCopy;

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// --- the rows ------------------------------------------------------------

struct Row {
  std::string name;      // the damage, as a test name
  const char* stage;     // where in the run it bites
  const char* must_see;  // what the reader must see
  std::function<void(Issue&)> damage;
  std::function<void(MagazineRun&)> play;  // drives the run and checks the stage
  int cols = 80;
  int rows = 25;
};

void nothing(Issue&) {}

// A whole run without pictures or sound: menu, article 1, back, quit.
void plain_run(MagazineRun& run) {
  run.answer('N', 'N');
  run.main_menu();
  run.see("About this issue!");
  run.open_article();
  run.t().press("Esc");
  run.main_menu();
  run.quit(false);
  run.given_back(0);
}

// With sound: the music starts (or fails to) without a word.
void run_with_sound(MagazineRun& run) {
  run.answer('N', 'Y');
  run.main_menu();
  run.open_article();
  run.t().press("Esc");
  run.main_menu();
  run.quit(false);
  run.given_back(0);
}

// The viewer cannot show the opening picture: it fails at once and the
// magazine goes on without a word. The closing picture fails the same way,
// unless only the opening one is damaged.
std::function<void(MagazineRun&)> pictures_fail_silently(bool closing_picture_shows) {
  return [closing_picture_shows](MagazineRun& run) {
    run.answer('Y', 'N');
    run.main_menu();
    EXPECT_FALSE(run.t().screen_contains("GIF")) << run.t().dump();
    run.quit(closing_picture_shows);
    run.given_back(0);
  };
}

// Every article opens without a message; the reader keeps working. Each
// step waits for the whole next screen (a frame reaches the terminal in
// pieces), so the keys never run more than the keyboard buffer's 15 ahead.
void every_article_opens(MagazineRun& run) {
  PtyTerminal& t = run.t();
  run.answer('N', 'N');
  run.main_menu();
  for (int menu = 0; menu < 2; ++menu) {
    for (int entry = 0; entry < 5; ++entry) {
      t.press("Enter");
      ASSERT_TRUE(t.wait_until([&] { return t.row_text(25).find("Up & Down Scrolls") != std::string::npos; },
                               kScreen))
          << t.dump();
      t.press("End");
      t.press("PgUp");
      t.press("Esc");
      ASSERT_TRUE(t.wait_until([&] { return harness::menu_state_is(t, menu + 1, entry + 1); }, kScreen))
          << t.dump();
      EXPECT_FALSE(t.screen_contains("ERROR")) << t.dump();
      t.press("Down");
    }
    t.press("Right");
  }
  run.quit(false);
  run.given_back(0);
}

// Damage inside the article data file, then the article opens.
std::function<void(MagazineRun&)> article_shows(std::function<void(PtyTerminal&)> check) {
  return [check](MagazineRun& run) {
    run.answer('N', 'N');
    run.main_menu();
    run.t().press("Enter");
    run.see("%");
    run.t().settle(Millis(200), kScreen);
    check(run.t());
    run.t().press("Esc");
    run.main_menu();
    run.quit(false);
    run.given_back(0);
  };
}

std::function<void(MagazineRun&)> blank_article() {
  return article_shows([](PtyTerminal& t) {
    EXPECT_EQ(t.text_at(15, 22, 31), std::string(31, ' ')) << t.dump();
    EXPECT_EQ(t.text_at(15, 23, 31), std::string(31, ' ')) << t.dump();
    EXPECT_EQ(t.text_at(71, 23, 3), "100") << t.dump();
    EXPECT_FALSE(t.screen_contains("ERROR")) << t.dump();
  });
}

// The signal rows: drive to the stage, send the signal, expect the end.
std::function<void(MagazineRun&)> signal_at(const char* stage, int sig) {
  const std::string where = stage;
  return [where, sig](MagazineRun& run) {
    if (where == "dialogue") {
      run.see("Can you support 640x480x256 and 320x200x256 pictures?");
    } else if (where == "picture") {
      run.answer('Y', 'N');
      run.picture_shown(1);
    } else if (where == "fade-out") {
      run.answer('N', 'Y');
      run.main_menu();
      run.t().press("Esc");
      run.t().settle(Millis(500), kScreen);
      ASSERT_FALSE(run.t().screen_contains("Press ESC to continue!")) << "no fade-out to interrupt\n"
                                                                      << run.t().dump();
    } else {
      run.answer('N', 'N');
      run.main_menu();
      if (where == "article") run.open_article();
      if (where == "closing prompt") {
        run.t().press("Esc");
        run.see("Press ESC to continue!");
      }
    }
    run.signal(sig);
    run.given_back(128 + sig);
  };
}

const char* kSignalStages[] = {"dialogue", "main menu", "article", "picture", "fade-out", "closing prompt"};

std::string amf_header_only() {
  // The signature and name of a DSMI module, then nothing.
  std::string bytes = "AMF\x0E";
  bytes += std::string(32, 'x');
  return bytes;
}

// A ProTracker module with one empty pattern: a real module, of another
// format than the issue's.
std::string protracker_module() {
  std::string mod(20, '\0');
  mod.replace(0, 5, "other");
  for (int i = 0; i < 31; ++i) mod += std::string(30, '\0');
  mod += '\x01';
  mod += '\x7F';
  mod += std::string(128, '\0');
  mod += "M.K.";
  mod += std::string(1024, '\0');
  return mod;
}

// The other family that calls its files AMF (the ASYLUM format).
std::string asylum_module() {
  std::string bytes = "ASYLUM Music Format V1.0";
  bytes += std::string(8, '\0');
  bytes += random_bytes(4096, 17);
  return bytes;
}

// What the crashed, the noisy and the endless viewer do.
constexpr const char* kCrashingViewer = "kill -SEGV $$\n";
constexpr const char* kNoisyViewer =
    "printf "
    "'\\033[?1049h\\033[?25l\\033[1;5;31;44m\\033[2J\\033(0lqqk\\033[5;10r\\033[?6h\\033[4h\\033[?7l'\n"
    "cat garbage.bin\n";
constexpr const char* kEndlessViewer = "while :; do sleep 1; done\n";
constexpr const char* kStubbornViewer = "trap '' INT TERM HUP\nwhile :; do sleep 1; done\n";

// --- special files, endless reads, a terminal that stops reading ---------

using Clock = std::chrono::steady_clock;

// Ctrl-C, timed from the key to the end of the program.
Millis ctrl_c_time(PtyTerminal& t) {
  const auto sent = Clock::now();
  t.signal_group(SIGINT);
  EXPECT_TRUE(t.wait_for_exit(kPrompt)) << t.dump();
  return std::chrono::duration_cast<Millis>(Clock::now() - sent);
}

// A data file that is no regular file cannot be read: the start goes on
// (its report is cleared before the screen is drawn), an article reports
// "cannot find article!", and Ctrl-C there ends the program within half a
// second.
void data_file_cannot_be_read(MagazineRun& run) {
  run.answer('N', 'N');
  run.main_menu();
  run.t().press("Enter");
  ASSERT_TRUE(run.t().wait_for_text(1, 1, "ERROR: cannot find article!", kScreen)) << run.t().dump();
  EXPECT_LE(ctrl_c_time(run.t()), Millis(500));
  run.given_back(128 + SIGINT);
}

// Whether the main thread of `pid` is inside a write to its terminal.
bool blocked_in_write(pid_t pid) {
  const std::string syscall = read_file("/proc/" + std::to_string(pid) + "/syscall");
  const long number = std::strtol(syscall.c_str(), nullptr, 10);
  return syscall.find_first_not_of("0123456789") != 0 && (number == SYS_write || number == SYS_writev);
}

// Redraws, one for each resize, while the terminal reads nothing, until
// its buffer is full and the program waits in a write; false when it never
// does within 10 s.
bool fill_until_blocked(PtyTerminal& t) {
  const auto deadline = Clock::now() + Millis(10000);
  for (int i = 0; !blocked_in_write(t.pid()); ++i) {
    if (Clock::now() >= deadline) return false;
    t.resize(80 + i % 2, 25);
    std::this_thread::sleep_for(Millis(5));
  }
  return true;
}

// After a run whose terminal took nothing at the end: nothing could be
// drawn, but the line modes are the shell's again and nothing of the run is
// left running.
void modes_given_back_nothing_left(PtyTerminal& t) {
  EXPECT_NE(t.tty_modes().c_lflag & ECHO, 0u);
  EXPECT_NE(t.tty_modes().c_lflag & ICANON, 0u);
  std::vector<std::string> left;
  EXPECT_TRUE(
      t.wait_until([&] { return (left = harness::session_processes(t.pid())).empty(); }, Millis(2000)))
      << "left running: " << left.front();
}

std::vector<Row> rows() {
  std::vector<Row> table = {
      {"Intact", "whole run", "menus, article, closing screen, farewell line", nothing, plain_run},
      {"Intact_PicturesAndSound", "whole run", "as intact, with the pictures and the music", nothing,
       [](MagazineRun& run) {
         run.answer('Y', 'Y');
         run.picture_shown(1);
         run.t().press("Space");
         run.main_menu();
         run.quit(true);
         run.given_back(0);
       }},

      // --- the issue's files missing ---
      {"Kel0Missing", "opening and closing", "the pictures skipped without a word",
       [](Issue& i) { i.remove("KEL0.DAT"); }, pictures_fail_silently(false)},
      {"Kel1Missing", "sound start-up", "a silent run, nothing said", [](Issue& i) { i.remove("KEL1.DAT"); },
       run_with_sound},
      {"Kel2Missing", "article", "\"ERROR: cannot find article!\" over the main menu",
       [](Issue& i) { i.remove("KEL2.DAT"); },
       [](MagazineRun& run) {
         run.answer('N', 'N');
         run.main_menu();
         run.t().press("Enter");
         ASSERT_TRUE(run.t().wait_for_text(1, 1, "ERROR: cannot find article!", kScreen)) << run.t().dump();
         EXPECT_TRUE(run.t().screen_contains("LITERATURE"));
         run.quit(false);
         run.given_back(0);
       }},
      {"Kel3Missing", "opening picture", "no opening picture, the menu",
       [](Issue& i) { i.remove("KEL3.DAT"); }, pictures_fail_silently(true)},
      {"Kel4Missing", "closing picture", "no closing picture, the closing screen",
       [](Issue& i) { i.remove("KEL4.DAT"); },
       [](MagazineRun& run) {
         run.answer('Y', 'N');
         run.picture_shown(1);
         run.t().press("Space");
         run.main_menu();
         run.quit(false);
         run.given_back(0);
       }},

      // --- the article data file damaged ---
      {"Kel2Empty", "article", "a blank article at 100%, no message",
       [](Issue& i) { i.write("KEL2.DAT", ""); }, blank_article()},
      {"Kel2CutInsideRecord", "article", "the article up to the cut, the rest blank",
       [](Issue& i) { i.cut("KEL2.DAT", 3198 + 40); }, article_shows([](PtyTerminal& t) {
         EXPECT_EQ(t.text_at(15, 22, static_cast<int>(first_title().size())), first_title()) << t.dump();
         EXPECT_FALSE(t.screen_contains("ERROR")) << t.dump();
       })},
      {"Kel2OneGigabyteSparse", "article", "a blank title (the zeros), the article ends with the file",
       [](Issue& i) { i.sparse("KEL2.DAT", std::uintmax_t{1} << 30); }, article_shows([](PtyTerminal& t) {
         EXPECT_EQ(t.text_at(15, 23, 31), std::string(31, ' ')) << t.dump();
         EXPECT_FALSE(t.screen_contains("ERROR")) << t.dump();
       })},
      {"Kel2AllMarkers", "article", "a blank article at 100%",
       [](Issue& i) { i.write("KEL2.DAT", std::string(20000, '\xFA')); }, blank_article()},
      {"Kel2Random", "every article", "whatever the bytes draw, inside the reader",
       [](Issue& i) { i.write("KEL2.DAT", random_bytes(20000, 1)); }, every_article_opens},

      // --- the music damaged (the run goes on silent) ---
      {"Kel1Empty", "sound start-up", "a silent run", [](Issue& i) { i.write("KEL1.DAT", ""); },
       run_with_sound},
      {"Kel1CutInsideSamples", "sound start-up", "a silent run or the music up to the cut",
       [](Issue& i) {
         const auto size = fs::file_size(i / "KEL1.DAT");
         i.cut("KEL1.DAT", size - size / 4);
       },
       run_with_sound},
      {"Kel1HeaderOnly", "sound start-up", "a silent run",
       [](Issue& i) { i.write("KEL1.DAT", amf_header_only()); }, run_with_sound},
      {"Kel1Random", "sound start-up", "a silent run",
       [](Issue& i) { i.write("KEL1.DAT", random_bytes(30000, 2)); }, run_with_sound},
      {"Kel1OtherFormat", "sound start-up", "a silent run: only DSMI modules are music here",
       [](Issue& i) { i.write("KEL1.DAT", protracker_module()); }, run_with_sound},
      {"Kel1OtherAmfFamily", "sound start-up", "a silent run",
       [](Issue& i) { i.write("KEL1.DAT", asylum_module()); }, run_with_sound},

      // --- the pictures damaged (the viewer fails, the magazine says nothing) ---
      {"Kel3NotGif", "opening picture", "the menu, no message",
       [](Issue& i) { i.write("KEL3.DAT", "This is not a picture.\n"); }, pictures_fail_silently(true)},
      {"Kel3CutShort", "opening picture", "the menu, no message", [](Issue& i) { i.cut("KEL3.DAT", 300); },
       pictures_fail_silently(true)},
      {"Kel3Claims65535Square", "opening picture", "the menu, no message",
       [](Issue& i) {
         std::string gif = read_file(i / "KEL3.DAT");
         gif[6] = gif[7] = gif[8] = gif[9] = '\xFF';  // logical screen 65535x65535
         i.write("KEL3.DAT", gif);
       },
       pictures_fail_silently(true)},

      // --- the viewer program misbehaving ---
      {"Kel0NotExecutable", "opening and closing", "the pictures skipped without a word",
       [](Issue& i) { i.not_executable("KEL0.DAT"); }, pictures_fail_silently(false)},
      {"Kel0Crashes", "opening and closing", "the menu redrawn whole after each crash",
       [](Issue& i) { i.script("KEL0.DAT", kCrashingViewer); }, pictures_fail_silently(false)},
      {"Kel0WritesEscapesAndGarbage", "opening picture", "the menu redrawn whole and readable",
       [](Issue& i) {
         i.script("KEL0.DAT", kNoisyViewer);
         i.write("garbage.bin", random_bytes(3000, 3));
       },
       [](MagazineRun& run) {
         run.answer('Y', 'N');
         run.main_menu();
         run.t().settle(Millis(300), kScreen);
         EXPECT_TRUE(run.t().screen_contains("Submission Information")) << run.t().dump();
         run.open_article();
         run.t().press("Esc");
         run.main_menu();
         run.quit(false);
         run.given_back(0);
       }},
      {"Kel0NeverExitsUntilCtrlC", "opening picture", "Ctrl-C ends viewer and magazine at once",
       [](Issue& i) { i.script("KEL0.DAT", kEndlessViewer); },
       [](MagazineRun& run) {
         run.answer('Y', 'N');
         run.t().settle(Millis(500), kScreen);
         ASSERT_FALSE(run.t().screen_contains("INFORMATION")) << "the viewer did not run\n" << run.t().dump();
         run.t().type("\x03");
         ASSERT_TRUE(run.t().wait_for_exit(kPrompt)) << run.t().dump();
         run.given_back(128 + SIGINT);
       }},

      {"Kel0IgnoresTerminationSignals", "opening picture",
       "a signal still ends the magazine, the viewer killed after a grace period",
       [](Issue& i) { i.script("KEL0.DAT", kStubbornViewer); },
       [](MagazineRun& run) {
         run.answer('Y', 'N');
         run.t().settle(Millis(500), kScreen);
         ASSERT_FALSE(run.t().screen_contains("INFORMATION")) << "the viewer did not run\n" << run.t().dump();
         run.signal(SIGTERM, Millis(6000));
         run.given_back(128 + SIGTERM);
       }},

      // --- the terminal ---
      {"Terminal40x10AtStart", "dialogue", "a notice to enlarge, then the dialogue once enlarged", nothing,
       [](MagazineRun& run) {
         run.see("Enlarge to 80x25 (now 40x10)");  // the whole notice fits 40 columns
         run.t().resize(80, 25);
         plain_run(run);
       },
       40, 10},
      {"ResizedDuringMenuUnfolding", "main menu", "the second menu whole after the resizes", nothing,
       [](MagazineRun& run) {
         run.answer('N', 'N');
         run.main_menu();
         run.t().press("Right");
         run.t().resize(100, 30);
         run.t().resize(70, 20);
         run.t().resize(80, 25);
         run.see("Love not Lost");
         run.t().settle(Millis(300), kScreen);
         EXPECT_TRUE(run.t().screen_contains("Kelmarith Prognosis")) << run.t().dump();
         EXPECT_FALSE(run.t().screen_contains("About this issue!")) << run.t().dump();
         EXPECT_FALSE(run.t().screen_contains("Please enlarge")) << run.t().dump();
         run.quit(false);
         run.given_back(0);
       }},
      {"ResizedDuringArticle", "article", "the notice while small, the article whole again", nothing,
       [](MagazineRun& run) {
         run.answer('N', 'N');
         run.main_menu();
         run.open_article();
         const std::string line = run.t().row_text(6);
         run.t().resize(60, 20);
         run.see("Please enlarge");
         run.t().resize(80, 25);
         ASSERT_TRUE(run.t().wait_for_text(15, 22, first_title(), kScreen)) << run.t().dump();
         EXPECT_EQ(run.t().row_text(6), line);
         run.t().press("Esc");
         run.main_menu();
         run.quit(false);
         run.given_back(0);
       }},
      // Keys the magazine does not know do nothing: a NUL (Ctrl-Space) does
      // not turn the next key into an arrow, an unknown sequence is not Esc.
      {"NulFromTerminalAtMainMenu", "main menu", "the highlight stays; Enter opens article 1", nothing,
       [](MagazineRun& run) {
         run.answer('N', 'N');
         run.main_menu();
         run.t().type(std::string("\0P", 2));
         run.open_article();
         run.t().press("Esc");
         run.main_menu();
         run.quit(false);
         run.given_back(0);
       }},
      {"UnknownKeySequencesAtMainMenu", "main menu", "nothing happens; Enter opens article 1", nothing,
       [](MagazineRun& run) {
         run.answer('N', 'N');
         run.main_menu();
         run.t().type(
             read_file(fs::path(KEL_SOURCE_DIR) / "tests/hardening/fixtures/keys/unknown-sequences"));
         run.t().settle(Millis(200), kScreen);
         run.open_article();
         run.t().press("Esc");
         run.main_menu();
         run.quit(false);
         run.given_back(0);
       }},
      {"StrayBytesFromTerminalAtMainMenu", "main menu", "nothing happens; the magazine stays", nothing,
       [](MagazineRun& run) {
         run.answer('N', 'N');
         run.main_menu();
         for (const char* bytes : {"\x86", "\xff", "\xc3", "\xe5\xa4"}) {
           run.t().type(bytes);
           run.t().settle(Millis(100), kScreen);
         }
         EXPECT_FALSE(run.t().exited()) << "taken for a hung-up terminal";
         run.open_article();
         run.t().press("Esc");
         run.main_menu();
         run.quit(false);
         run.given_back(0);
       }},
      // A paste of binary is bytes that make no key, not a hung-up terminal.
      {"FiveHundredBytes0x80AtMainMenu", "main menu", "the menu stays; Esc leaves through the closing screen",
       nothing,
       [](MagazineRun& run) {
         run.answer('N', 'N');
         run.main_menu();
         run.t().type(std::string(500, '\x80'));
         run.t().settle(Millis(300), kScreen);
         EXPECT_FALSE(run.t().exited()) << "taken for a hung-up terminal";
         run.main_menu();
         run.quit(false);
         run.given_back(0);
       }},
      // The keyboard buffer holds 15 keys: the rest of a burst is dropped,
      // so an Esc typed after it acts within a few menu changes.
      {"TwoHundredRightsThenEscAtMainMenu", "main menu", "the closing prompt within 4 s of the Esc", nothing,
       [](MagazineRun& run) {
         run.answer('N', 'N');
         run.main_menu();
         std::string rights;
         for (int i = 0; i < 200; ++i) rights += harness::key_bytes("xterm-256color", "Right");
         run.t().type(rights);
         // Typed after the burst has been read, as a reader's Esc comes
         // after the key they held.
         run.t().wait_until([] { return false; }, Millis(200));
         run.t().press("Esc");
         run.see("Press ESC to continue!", Millis(4000));
         run.t().press("Esc");
         ASSERT_TRUE(run.t().wait_for_exit(kScreen)) << run.t().dump();
         run.given_back(0);
       }},
      {"CtrlCTypedAtMainMenu", "main menu", "Ctrl-C ends the magazine at once", nothing,
       [](MagazineRun& run) {
         run.answer('N', 'N');
         run.main_menu();
         run.t().type("\x03");
         ASSERT_TRUE(run.t().wait_for_exit(kPrompt)) << run.t().dump();
         run.given_back(128 + SIGINT);
       }},

      // --- special files and endless reads ---
      {"Kel2LinkToDevZero", "article",
       "the start's report, then \"cannot find article!\"; Ctrl-C within 0.5 s",
       [](Issue& i) {
         i.remove("KEL2.DAT");
         fs::create_symlink("/dev/zero", i / "KEL2.DAT");
       },
       data_file_cannot_be_read},
      {"Kel2Fifo", "start and article", "the start goes on; the reports as for a file that cannot be read",
       [](Issue& i) {
         i.remove("KEL2.DAT");
         ASSERT_EQ(::mkfifo((i / "KEL2.DAT").c_str(), 0644), 0);
       },
       data_file_cannot_be_read},
      {"Kel2Directory", "start and article", "the reports as for a file that cannot be read",
       [](Issue& i) {
         i.remove("KEL2.DAT");
         fs::create_directory(i / "KEL2.DAT");
       },
       data_file_cannot_be_read},
      {"Kel1Fifo", "sound start-up", "no hang at \"Loading KELMARITH...\": a silent run",
       [](Issue& i) {
         i.remove("KEL1.DAT");
         ASSERT_EQ(::mkfifo((i / "KEL1.DAT").c_str(), 0644), 0);
       },
       run_with_sound},
      {"Kel1LinkToDevZero", "sound start-up", "a silent run",
       [](Issue& i) {
         i.remove("KEL1.DAT");
         fs::create_symlink("/dev/zero", i / "KEL1.DAT");
       },
       run_with_sound},
      {"Kel2FourGigabyteSparseCtrlCDuringLoad", "article", "Ctrl-C 1 s into the load ends it within 0.5 s",
       [](Issue& i) { i.sparse("KEL2.DAT", std::uintmax_t{4} << 30); },
       [](MagazineRun& run) {
         run.answer('N', 'N');
         run.main_menu();
         run.t().press("Enter");
         run.t().wait_until([] { return false; }, Millis(1000));
         ASSERT_FALSE(run.t().screen_contains("%")) << "the load ended before the signal\n" << run.t().dump();
         EXPECT_LE(ctrl_c_time(run.t()), Millis(500));
         run.given_back(128 + SIGINT);
       }},

      // --- a terminal that stops reading ---
      {"TerminalStopsReadingThenSigterm", "main menu",
       "SIGTERM ends the program within 2 s with the line modes given back; the screen stays as last drawn",
       nothing,
       [](MagazineRun& run) {
         run.answer('N', 'N');
         run.main_menu();
         PtyTerminal& t = run.t();
         ASSERT_TRUE(fill_until_blocked(t)) << "the program never blocked in a write";
         const auto sent = Clock::now();
         t.send_signal(SIGTERM);
         ASSERT_TRUE(t.wait_for_exit_unread(Millis(2000))) << "still running 2 s after SIGTERM";
         EXPECT_LE(Clock::now() - sent, Millis(2000));
         EXPECT_EQ(t.exit_code(), 128 + SIGTERM);
         modes_given_back_nothing_left(t);
         EXPECT_EQ(run.left_in_tmpdir(), "");
       }},

      // A reader who went away without hanging up: the terminal takes no
      // output at all. The program ends kStalledSeconds (30 s) after its
      // write began to wait, as a hung-up one does.
      {"TerminalStopsReadingForGood", "main menu",
       "the end 30 s after the terminal took its last byte, status 128 + SIGHUP, the line modes given back",
       nothing,
       [](MagazineRun& run) {
         run.answer('N', 'N');
         run.main_menu();
         PtyTerminal& t = run.t();
         ASSERT_TRUE(fill_until_blocked(t)) << "the program never blocked in a write";
         const auto blocked = Clock::now();
         ASSERT_TRUE(t.wait_for_exit_unread(Millis(40000)))
             << "still running 40 s after the terminal stopped";
         const auto took = std::chrono::duration_cast<Millis>(Clock::now() - blocked);
         std::printf("ended %lld ms after the program's write began to wait\n",
                     static_cast<long long>(took.count()));
         EXPECT_GE(took, Millis(29000));
         EXPECT_LE(took, Millis(32000));
         EXPECT_EQ(t.exit_code(), 128 + SIGHUP);
         modes_given_back_nothing_left(t);
         EXPECT_NE(read_file(run.log()).find("the terminal took no output for 30 s"), std::string::npos)
             << read_file(run.log());
         EXPECT_EQ(run.left_in_tmpdir(), "");
       }},

  };
  // SIGPIPE is ignored: the run goes on and ends as usual.
  table.push_back({"SigpipeAtMainMenu", "main menu", "nothing happens; the magazine stays", nothing,
                   [](MagazineRun& run) {
                     run.answer('N', 'N');
                     run.main_menu();
                     run.t().send_signal(SIGPIPE);
                     run.t().settle(Millis(300), kScreen);
                     EXPECT_FALSE(run.t().exited());
                     run.main_menu();
                     run.quit(false);
                     run.given_back(0);
                   }});
  table.push_back({"SigpipeAtPicture", "picture", "the picture stays until its key, then the menu", nothing,
                   [](MagazineRun& run) {
                     run.answer('Y', 'N');
                     run.picture_shown(1);
                     run.t().send_signal(SIGPIPE);
                     run.t().settle(Millis(300), kScreen);
                     EXPECT_FALSE(run.t().exited());
                     EXPECT_FALSE(run.t().screen_contains("INFORMATION")) << "the picture is still shown\n"
                                                                          << run.t().dump();
                     run.t().press("Space");
                     run.main_menu();
                     run.quit(true);
                     run.given_back(0);
                   }});
  for (const auto& [sig, name] : {std::pair{SIGINT, "Sigint"}, {SIGTERM, "Sigterm"}, {SIGHUP, "Sighup"}}) {
    for (const char* stage : kSignalStages) {
      std::string test_name = std::string(name) + "At";
      for (const char* c = stage; *c != '\0'; ++c) {
        if (*c == ' ' || *c == '-') continue;
        test_name += (c == stage || c[-1] == ' ' || c[-1] == '-') ? static_cast<char>(std::toupper(*c)) : *c;
      }
      table.push_back(
          {test_name, stage, "the end at once, the terminal given back", nothing, signal_at(stage, sig)});
    }
  }
  // The signals nothing here asks for, and SIGQUIT from outside, end the
  // run as SIGTERM does: the viewer too, the terminal given back.
  for (const auto& [sig, name] :
       {std::pair{SIGUSR1, "Sigusr1"}, {SIGUSR2, "Sigusr2"}, {SIGALRM, "Sigalrm"}, {SIGQUIT, "Sigquit"}}) {
    for (const auto& [stage, at] : {std::pair{"main menu", "AtMainMenu"}, {"picture", "AtPicture"}})
      table.push_back({std::string(name) + at, stage, "the end at once, the terminal given back", nothing,
                       signal_at(stage, sig)});
  }
  return table;
}

// gtest prints a row by its name rather than by its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class Matrix : public ::testing::TestWithParam<Row> {};

TEST_P(Matrix, ReaderSeesWhatTheRowSays) {
  const Row& row = GetParam();
  SCOPED_TRACE(row.name + " at " + row.stage + ": " + row.must_see);
  Issue issue;
  row.damage(issue);
  MagazineRun run(issue.dir(), row.cols, row.rows);
  row.play(run);
}

INSTANTIATE_TEST_SUITE_P(BadInput, Matrix, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// The link drops (the pty's terminal side closes, as when an ssh
// connection dies) at each stage. The kernel hangs the terminal up: the
// program gets SIGHUP and every read and write fails from then on. It must
// end at once, without a core dump, leaving no process behind. The stages
// are reached by watching the raw output, since no terminal is left to read
// the screen from afterwards.
class LinkDrop : public ::testing::TestWithParam<const char*> {};

TEST_P(LinkDrop, ProgramEndsAtOnce) {
  const std::string stage = GetParam();
  Issue issue;
  MagazineRun run(issue.dir());
  PtyTerminal& t = run.t();
  // Stages are read from the raw output: the screen cannot be read after.
  const auto output_shows = [&](std::string_view text, Millis within) {
    return t.wait_until([&] { return t.transcript().find(text) != std::string::npos; }, within);
  };
  const auto answer = [&](const char* pictures, const char* sound) {
    ASSERT_TRUE(output_shows("pictures?", kScreen)) << t.dump();
    t.type(pictures);
    ASSERT_TRUE(output_shows("soundcard", kScreen)) << t.dump();
    t.type(sound);
  };
  if (stage == "dialogue") {
    ASSERT_TRUE(output_shows("pictures?", kScreen)) << t.dump();
  } else if (stage == "picture") {
    answer("Y", "N");
    ASSERT_TRUE(output_shows(harness::kViewerEnters, kScreen)) << t.dump();
  } else {
    answer("N", stage == "fade-out" ? "Y" : "N");
    ASSERT_TRUE(output_shows("INFORMATION", Millis(30000))) << t.dump();
    if (stage == "article") {
      t.type("\r");
      ASSERT_TRUE(output_shows(first_title(), kScreen)) << t.dump();
    } else if (stage == "fade-out" || stage == "closing prompt") {
      t.type("\x1b");
      if (stage == "closing prompt") {
        ASSERT_TRUE(output_shows("continue!", kScreen)) << t.dump();
      }
    }
  }
  t.hang_up();  // the link drops

  if (!t.wait_for_exit(kPrompt)) {
    FAIL() << "still running " << kPrompt.count() << " ms after the link dropped at the " << stage;
  }
  const int status = t.wait_status();
  EXPECT_FALSE(WIFSIGNALED(status) && WCOREDUMP(status)) << "core dump";
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  std::vector<std::string> left;
  t.wait_until([&] { return (left = harness::session_processes(t.pid())).empty(); }, Millis(2000));
  EXPECT_TRUE(left.empty()) << "left running: " << left.front();
  const std::string log = read_file(run.log());
  for (const char* report : {"Sanitizer", "runtime error"})
    EXPECT_EQ(log.find(report), std::string::npos) << log;
  EXPECT_EQ(run.left_in_tmpdir(), "") << "left in $TMPDIR";
}

INSTANTIATE_TEST_SUITE_P(BadInput, LinkDrop, ::testing::ValuesIn(kSignalStages),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c != '\0'; ++c)
                             if (std::isalpha(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// The magazine killed outright while a picture shows. It runs under a
// shell that stays, as from a reader's prompt, so no hang-up of the
// terminal ends the viewer for it: the viewer must end with its parent.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const std::size_t paren = stat.rfind(')');
    char state = 0;
    int ppid = 0;
    if (paren != std::string::npos && std::sscanf(stat.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == parent && state != 'Z')
      found.push_back(std::stoi(name));
  }
  return found;
}

bool running(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] != 'Z';
}

TEST(MatrixKill, ViewerEndsWithTheMagazineKilledDuringAPicture) {
  Issue issue;
  harness::TempDir tmp("kel-matrix-tmp");
  harness::Launch launch;
  // The path goes to the shell as an argument, never into its command.
  launch.argv = {"/bin/sh", "-c", "\"$0\"; exec sleep 60", (issue.dir() / "kelmarith").string()};
  launch.cwd = issue.dir().string();
  launch.env = {"KEL_SOUNDCARD=none", "KEL_VIEWER_OUTPUT=symbols", "TMPDIR=" + tmp.str()};
  PtyTerminal t(launch);
  ASSERT_TRUE(t.wait_for_screen_text("pictures?", kScreen)) << t.dump();
  t.type("y");
  ASSERT_TRUE(t.wait_for_screen_text("soundcard", kScreen)) << t.dump();
  t.type("n");
  ASSERT_TRUE(t.wait_until([&] { return count(t.transcript(), harness::kViewerEnters) >= 1; }, kScreen))
      << t.dump();
  const std::vector<pid_t> magazine = children_of(t.pid());
  ASSERT_EQ(magazine.size(), 1u);
  const std::vector<pid_t> viewer = children_of(magazine[0]);
  ASSERT_EQ(viewer.size(), 1u) << "no viewer running";
  ::kill(magazine[0], SIGKILL);
  EXPECT_TRUE(t.wait_until([&] { return !running(viewer[0]); }, Millis(2000)))
      << "the viewer outlived the magazine";
  if (running(viewer[0])) ::kill(viewer[0], SIGKILL);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// Standard output closed before the program starts: no terminal to draw
// on, so one clear line on standard error and status 2.
TEST(MatrixStdout, ClosedStandardOutputGivesOneLine) {
  Issue issue;
  int err_pipe[2];
  ASSERT_EQ(::pipe(err_pipe), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    ::close(STDOUT_FILENO);
    if (::chdir(issue.dir().c_str()) != 0) ::_exit(126);
    ::execl("./kelmarith", "kelmarith", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  std::string err;
  char buffer[256];
  for (ssize_t n; (n = ::read(err_pipe[0], buffer, sizeof buffer)) > 0;)
    err.append(buffer, static_cast<std::size_t>(n));
  ::close(err_pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(count(err, "\n"), 1u) << err;
  EXPECT_NE(err.find("terminal"), std::string::npos) << err;
}

}  // namespace

// --- the window's size and the memory ----------------------------------

// A process's resident memory now and at its peak, in kB.
struct Resident {
  long now_kb = -1, peak_kb = -1;
};

Resident resident_of(pid_t pid) {
  Resident r;
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string key;
  long value = 0;
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    fields >> key >> value;
    if (key == "VmRSS:") r.now_kb = value;
    if (key == "VmHWM:") r.peak_kb = value;
  }
  return r;
}

// Reads what the program writes, unseen (no emulated screen could be that
// large), until it has been quiet for `quiet`.
std::string drain(PtyTerminal& t, Millis quiet, Millis timeout) {
  std::string out;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    pollfd fd{t.master_fd(), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(quiet.count())) <= 0) break;
    char buffer[65536];
    const ssize_t n = ::read(t.master_fd(), buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// The screen is 80x25 whatever the window: a larger one only surrounds it,
// so the memory stays the same at any size up to the largest a terminal
// can report, and the screen is drawn there (centred). Resident memory at
// most 32 MB throughout, with the music playing.
TEST(MatrixWindow, AnyWindowSizeDrawsTheScreenInBoundedMemory) {
  constexpr long kBoundKb = 32 * 1024;
  Issue issue;
  MagazineRun run(issue.dir());
  run.answer('N', 'Y');
  run.main_menu();
  PtyTerminal& t = run.t();
  t.settle(Millis(500), kScreen);
  std::printf("resident at 80x25: %ld kB\n", resident_of(t.pid()).now_kb);
  for (const int side : {3000, 10000, 65535}) {
    SCOPED_TRACE(side);
    winsize size{};
    size.ws_col = static_cast<unsigned short>(side);
    size.ws_row = static_cast<unsigned short>(side);
    ASSERT_EQ(::ioctl(t.master_fd(), TIOCSWINSZ, &size), 0);  // the kernel sends SIGWINCH
    const std::string drawn = drain(t, Millis(500), kScreen);
    EXPECT_NE(drawn.find("About this issue!"), std::string::npos) << "the menu is not drawn at this size";
    ASSERT_FALSE(t.exited());
    const Resident r = resident_of(t.pid());
    std::printf("resident at %dx%d: %ld kB (peak %ld kB)\n", side, side, r.now_kb, r.peak_kb);
    EXPECT_LE(r.peak_kb, kBoundKb);
  }
  t.resize(80, 25);
  run.main_menu();
  run.quit(false);
  run.given_back(0);

  // Started in the largest window, the dialogue shows there too.
  harness::Launch launch = harness::magazine();
  launch.cwd = issue.dir().string();
  launch.argv = {(issue.dir() / "kelmarith").string()};
  launch.cols = launch.rows = 65535;
  const harness::CapturedRun started = harness::run_captured(launch, true, true, Millis(3000));
  EXPECT_NE(started.tty.find("Can you support 640x480x256 and 320x200x256 pictures?"), std::string::npos)
      << started.err;
  EXPECT_EQ(started.err.find("cannot use this terminal"), std::string::npos) << started.err;
}
