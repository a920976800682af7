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
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::Millis;
using e2e::PtyTerminal;

constexpr Millis kScreen{15000};  // for a screen to appear
constexpr Millis kPrompt{3000};   // for the program to end after a signal
const std::string kFarewell = "KELMARITH Magazine \u00B7 Blowing you past the future, into cyberspace!";
// What the viewer sends when it takes the screen for a picture.
constexpr std::string_view kViewerEnters = "\x1b[?1049h\x1b[?25l\x1b[?7l";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file under /proc: its process may end between the open and the read
// (the read then fails with ESRCH), which reads as empty, not as an error.
std::string read_proc_file(const fs::path& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
    text.assign(buffer, n);
    std::fclose(f);
  }
  return text;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// The title of article 1, as its source names it.
std::string first_title() {
  for (const auto& entry : fs::directory_iterator(fs::path(KEL_SOURCE_DIR) / "issue/articles")) {
    if (!entry.path().filename().string().starts_with("01-")) continue;
    const std::string text = read_file(entry.path());
    const std::size_t start = text.find("Title:") + 6;
    const std::size_t end = text.find('\n', start);
    std::string title = text.substr(start, end - start);
    title.erase(0, title.find_first_not_of(' '));
    return title;
  }
  return {};
}

// The last bytes the program wrote, with control bytes spelled out, for
// failure messages about the terminal's state.
std::string tail_of(std::string_view transcript, std::size_t n = 300) {
  if (transcript.size() > n) transcript.remove_prefix(transcript.size() - n);
  std::string out;
  char hex[8];
  for (unsigned char c : transcript) {
    if (c == 0x1b) {
      out += "\\e";
    } else if (c < 0x20 || c == 0x7f) {
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::size_t count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// Every live process whose session is `sid`. forkpty makes the program a
// session leader, so its session holds everything it started.
std::vector<std::string> session_processes(pid_t sid) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_proc_file(entry.path() / "stat");
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0, session = 0;
    if (std::sscanf(stat.c_str() + paren + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4) continue;
    if (session == sid && state != 'Z') found.push_back(name + " " + stat.substr(0, paren + 1));
  }
  return found;
}

// The issue folder of one row: a copy of the assembled issue.
class Issue {
 public:
  Issue() {
    char name[] = "/tmp/kel-matrix-XXXXXX";
    dir_ = ::mkdtemp(name);
    for (const auto& entry : fs::directory_iterator(KEL_ISSUE_DIR))
      if (entry.is_regular_file()) fs::copy_file(entry.path(), dir_ / entry.path().filename());
  }
  ~Issue() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const fs::path& dir() const { return dir_; }
  fs::path operator/(const char* file) const { return dir_ / file; }

  void remove(const char* file) { fs::remove(dir_ / file); }
  void write(const char* file, std::string_view bytes) { write_file(dir_ / file, bytes); }
  void cut(const char* file, std::uintmax_t size) { fs::resize_file(dir_ / file, size); }
  void sparse(const char* file, std::uintmax_t size) {
    write(file, "");
    fs::resize_file(dir_ / file, size);
  }
  void script(const char* file, const std::string& body) {
    write(file, "#!/bin/sh\nulimit -c 0\n" + body);
    fs::permissions(dir_ / file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }
  void not_executable(const char* file) {
    fs::permissions(dir_ / file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::others_read);
  }

 private:
  fs::path dir_;
};

// One run of the magazine in a pty, with the steps the rows are made of.
class MagazineRun {
 public:
  MagazineRun(const Issue& issue, int cols = 80, int rows = 25) : log_(issue.dir() / "kel.log") {
    e2e::Launch launch;
    launch.argv = {(issue.dir() / "kelmarith").string()};
    launch.cwd = issue.dir().string();
    launch.cols = cols;
    launch.rows = rows;
    // No sound card in a test machine: SDL's silent driver, the default
    // card family. The viewer draws character cells, whatever libvterm says.
    launch.env = {"KEL_LOG=" + log_.string(), "KEL_SOUNDCARD=6", "SDL_AUDIODRIVER=dummy",
                  "KEL_VIEWER_OUTPUT=symbols"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) launch.env.push_back(std::string(name) + "=" + value);
    t_ = std::make_unique<PtyTerminal>(launch);
  }

  PtyTerminal& t() { return *t_; }

  void see(std::string_view text, Millis within = kScreen) {
    ASSERT_TRUE(t_->wait_for_screen_text(text, within)) << "waiting for \"" << text << "\"\n" << t_->dump();
  }

  // Answers the two questions of the start-up dialogue.
  void answer(char pictures, char sound) {
    see("Can you support 640x480x256 and 320x200x256 pictures?");
    t_->type(std::string(1, pictures));
    see("Do you have a soundcard you wish to use?");
    t_->type(std::string(1, sound));
  }

  // Waits until the viewer has shown its `nth` picture of the run.
  void picture_shown(std::size_t nth) {
    ASSERT_TRUE(t_->wait_until([&] { return count(t_->transcript(), kViewerEnters) >= nth; }, kScreen))
        << "waiting for picture " << nth << "\n" << t_->dump();
    t_->settle(Millis(300), kScreen);
  }

  void main_menu() {
    see("INFORMATION");
    see("LITERATURE");
  }

  void open_article() {
    t_->press("Enter");
    ASSERT_TRUE(t_->wait_for_text(15, 22, first_title(), kScreen)) << t_->dump();
  }

  // Esc from the main menu through the closing prompt to the farewell line.
  void quit(bool closing_picture) {
    t_->press("Esc");
    if (closing_picture) {
      picture_shown(count(t_->transcript(), kViewerEnters) + 1);
      t_->press("Space");
    }
    see("Press ESC to continue!", Millis(30000));
    t_->press("Esc");
    ASSERT_TRUE(t_->wait_for_exit(kScreen)) << t_->dump();
    EXPECT_TRUE(t_->screen_contains(kFarewell)) << t_->dump();
  }

  // Sends `sig` as the system would: SIGINT to the whole foreground group
  // (a Ctrl-C), the others to the program alone (kill, a dropped link).
  void signal(int sig, Millis within = kPrompt) {
    if (sig == SIGINT)
      ::kill(-t_->pid(), sig);
    else
      t_->send_signal(sig);
    ASSERT_TRUE(t_->wait_for_exit(within)) << "still running " << within.count() << " ms after signal " << sig
                                           << "\n" << t_->dump();
    EXPECT_EQ(t_->exit_code(), 128 + sig);
  }

  // The promises every row keeps, whatever its damage.
  void given_back(int exit_code) {
    if (!t_->exited()) {
      ASSERT_TRUE(t_->wait_for_exit(kScreen)) << t_->dump();
    }
    const int status = t_->wait_status();
    EXPECT_FALSE(WIFSIGNALED(status) && WCOREDUMP(status)) << "core dump";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(t_->exit_code(), exit_code);
    EXPECT_TRUE(t_->cursor_visible()) << "cursor left hidden; last bytes: " << tail_of(t_->transcript());
    EXPECT_FALSE(t_->alt_screen()) << "left in the alternate screen; last bytes: " << tail_of(t_->transcript());
    EXPECT_TRUE(t_->pen_is_default()) << "colours or attributes left set; last bytes: " << tail_of(t_->transcript());
    std::vector<std::string> left;
    t_->wait_until([&] { return (left = session_processes(t_->pid())).empty(); }, Millis(2000));
    EXPECT_TRUE(left.empty()) << "left running: " << left.front();
    // What the libraries, the sanitizers and a dying process print, spelled
    // so that no article's words match.
    for (const char* chatter : {"SDL_", "ALSA lib", "libxmp", "chafa", "GLib", "PulseAudio", "pipewire",
                                "Sanitizer", "runtime error:", "Segmentation fault", "Aborted", "core dumped"}) {
      EXPECT_EQ(t_->transcript().find(chatter), std::string::npos) << "\"" << chatter << "\" on the screen";
    }
    const std::string log = read_file(log_);
    for (const char* report : {"Sanitizer", "runtime error"})
      EXPECT_EQ(log.find(report), std::string::npos) << log;
  }

 private:
  fs::path log_;
  std::unique_ptr<PtyTerminal> t_;
};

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

// Every article opens without a message; the reader keeps working.
void every_article_opens(MagazineRun& run) {
  run.answer('N', 'N');
  run.main_menu();
  for (int menu = 0; menu < 2; ++menu) {
    for (int entry = 0; entry < 5; ++entry) {
      run.t().press("Enter");
      run.see("%");
      run.t().press("End");
      run.t().press("PgUp");
      run.t().press("Esc");
      run.main_menu();
      EXPECT_FALSE(run.t().screen_contains("ERROR")) << run.t().dump();
      run.t().press("Down");
    }
    run.t().press("Right");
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
      ASSERT_FALSE(run.t().screen_contains("Press ESC to continue!")) << "no fade-out to interrupt\n" << run.t().dump();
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
    "printf '\\033[?1049h\\033[?25l\\033[1;5;31;44m\\033[2J\\033(0lqqk\\033[5;10r\\033[?6h\\033[4h\\033[?7l'\n"
    "cat garbage.bin\n";
constexpr const char* kEndlessViewer = "while :; do sleep 1; done\n";
constexpr const char* kStubbornViewer = "trap '' INT TERM HUP\nwhile :; do sleep 1; done\n";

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
      {"Kel3Missing", "opening picture", "no opening picture, the menu", [](Issue& i) { i.remove("KEL3.DAT"); },
       pictures_fail_silently(true)},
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
      {"Kel2Empty", "article", "a blank article at 100%, no message", [](Issue& i) { i.write("KEL2.DAT", ""); },
       blank_article()},
      {"Kel2CutInsideRecord", "article", "the article up to the cut, the rest blank",
       [](Issue& i) { i.cut("KEL2.DAT", 3198 + 40); },
       article_shows([](PtyTerminal& t) {
         EXPECT_EQ(t.text_at(15, 22, static_cast<int>(first_title().size())), first_title()) << t.dump();
         EXPECT_FALSE(t.screen_contains("ERROR")) << t.dump();
       })},
      {"Kel2OneGigabyteSparse", "article", "a blank title (the zeros), the article ends with the file",
       [](Issue& i) { i.sparse("KEL2.DAT", std::uintmax_t{1} << 30); },
       article_shows([](PtyTerminal& t) {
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
      {"Kel1HeaderOnly", "sound start-up", "a silent run", [](Issue& i) { i.write("KEL1.DAT", amf_header_only()); },
       run_with_sound},
      {"Kel1Random", "sound start-up", "a silent run",
       [](Issue& i) { i.write("KEL1.DAT", random_bytes(30000, 2)); }, run_with_sound},
      {"Kel1OtherFormat", "sound start-up", "a silent run: only DSMI modules are music here",
       [](Issue& i) { i.write("KEL1.DAT", protracker_module()); }, run_with_sound},
      {"Kel1OtherAmfFamily", "sound start-up", "a silent run",
       [](Issue& i) { i.write("KEL1.DAT", asylum_module()); }, run_with_sound},

      // --- the pictures damaged (the viewer fails, the magazine says nothing) ---
      {"Kel3NotGif", "opening picture", "the menu, no message",
       [](Issue& i) { i.write("KEL3.DAT", "This is not a picture.\n"); }, pictures_fail_silently(true)},
      {"Kel3CutShort", "opening picture", "the menu, no message",
       [](Issue& i) { i.cut("KEL3.DAT", 300); }, pictures_fail_silently(true)},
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
         run.t().type(read_file(fs::path(KEL_SOURCE_DIR) / "tests/hardening/fixtures/keys/unknown-sequences"));
         run.t().settle(Millis(200), kScreen);
         run.open_article();
         run.t().press("Esc");
         run.main_menu();
         run.quit(false);
         run.given_back(0);
       }},
      {"StrayBytesFromTerminalAtMainMenu", "main menu", "nothing happens; the magazine stays",
       nothing,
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
      {"CtrlCTypedAtMainMenu", "main menu", "Ctrl-C ends the magazine at once", nothing,
       [](MagazineRun& run) {
         run.answer('N', 'N');
         run.main_menu();
         run.t().type("\x03");
         ASSERT_TRUE(run.t().wait_for_exit(kPrompt)) << run.t().dump();
         run.given_back(128 + SIGINT);
       }},
  };
  for (const auto& [sig, name] : {std::pair{SIGINT, "Sigint"}, {SIGTERM, "Sigterm"}, {SIGHUP, "Sighup"}}) {
    for (const char* stage : kSignalStages) {
      std::string test_name = std::string(name) + "At";
      for (const char* c = stage; *c != '\0'; ++c) {
        if (*c == ' ' || *c == '-') continue;
        test_name += (c == stage || c[-1] == ' ' || c[-1] == '-') ? static_cast<char>(std::toupper(*c)) : *c;
      }
      table.push_back({test_name, stage, "the end at once, the terminal given back", nothing,
                       signal_at(stage, sig)});
    }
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
  MagazineRun run(issue, row.cols, row.rows);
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

// Reads the program's output until `text` has appeared in it.
bool output_shows(int master, std::string& seen, std::string_view text, Millis within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (seen.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

TEST_P(LinkDrop, ProgramEndsAtOnce) {
  const std::string stage = GetParam();
  Issue issue;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(issue.dir().c_str()) != 0) ::_exit(126);
    const std::string log = "KEL_LOG=" + (issue.dir() / "kel.log").string();
    char* envp[] = {const_cast<char*>("TERM=xterm-256color"), const_cast<char*>("LANG=C.UTF-8"),
                    const_cast<char*>("KEL_SOUNDCARD=6"), const_cast<char*>("SDL_AUDIODRIVER=dummy"),
                    const_cast<char*>("KEL_VIEWER_OUTPUT=symbols"), const_cast<char*>(log.c_str()), nullptr};
    char* argv[] = {const_cast<char*>("./kelmarith"), nullptr};
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  std::string seen;
  const auto answer = [&](const char* pictures, const char* sound) {
    ASSERT_TRUE(output_shows(master, seen, "pictures?", kScreen)) << seen;
    ASSERT_EQ(::write(master, pictures, 1), 1);
    ASSERT_TRUE(output_shows(master, seen, "soundcard", kScreen)) << seen;
    ASSERT_EQ(::write(master, sound, 1), 1);
  };
  if (stage == "dialogue") {
    ASSERT_TRUE(output_shows(master, seen, "pictures?", kScreen)) << seen;
  } else if (stage == "picture") {
    answer("Y", "N");
    ASSERT_TRUE(output_shows(master, seen, kViewerEnters, kScreen)) << seen;
  } else {
    answer("N", stage == "fade-out" ? "Y" : "N");
    ASSERT_TRUE(output_shows(master, seen, "INFORMATION", Millis(30000))) << seen;
    if (stage == "article") {
      ASSERT_EQ(::write(master, "\r", 1), 1);
      ASSERT_TRUE(output_shows(master, seen, first_title(), kScreen)) << seen;
    } else if (stage == "fade-out" || stage == "closing prompt") {
      ASSERT_EQ(::write(master, "", 1), 1);
      if (stage == "closing prompt") {
        ASSERT_TRUE(output_shows(master, seen, "continue!", kScreen)) << seen;
      }
    }
  }
  ::close(master);  // the link drops

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kPrompt;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(Millis(10));  // polling a child's end: there is no fd to wait on
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "still running " << kPrompt.count() << " ms after the link dropped at the " << stage;
  }
  EXPECT_FALSE(WIFSIGNALED(status) && WCOREDUMP(status)) << "core dump";
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  std::vector<std::string> left;
  for (int i = 0; i < 200 && !(left = session_processes(pid)).empty(); ++i) std::this_thread::sleep_for(Millis(10));
  EXPECT_TRUE(left.empty()) << "left running: " << left.front();
  const std::string log = read_file(issue.dir() / "kel.log");
  for (const char* report : {"Sanitizer", "runtime error"}) EXPECT_EQ(log.find(report), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(BadInput, LinkDrop, ::testing::ValuesIn(kSignalStages),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c != '\0'; ++c)
                             if (std::isalpha(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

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
  for (ssize_t n; (n = ::read(err_pipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<std::size_t>(n));
  ::close(err_pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(count(err, "\n"), 1u) << err;
  EXPECT_NE(err.find("terminal"), std::string::npos) << err;
}

}  // namespace
