// A reader's session with the magazine, in one vocabulary for every suite
// that runs it: starting the built issue (or a copy of it) in a pty, the
// dialogue's screens, the menu states, the steps a reader takes and the
// promises every run keeps when it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/pty_terminal.h"

namespace harness {

inline constexpr std::chrono::milliseconds kStep{5000};    // one screen change
inline constexpr std::chrono::milliseconds kStart{10000};  // dialogue to main menu (a 2 s wait inside)

extern const std::string kIssueDir;  // the assembled issue of the build
extern const std::string kFarewell;
// What the viewer sends when it takes the screen for a picture.
inline constexpr std::string_view kViewerEnters = "\x1b[?1049h\x1b[?25l\x1b[?7l";

// The magazine in the assembled issue, with no sound card.
Launch magazine(const std::string& term = "xterm-256color");

// The screen, row by row, once the dialogue has reached `stage`:
// 1 first question asked, 2 second question asked, 3 both answered no.
std::vector<std::string> dialogue_rows(int stage);
std::vector<std::string> screen_rows(const PtyTerminal& t);
bool dialogue_at(const PtyTerminal& t, int stage);

struct Entry {
  const char* label;
  int col, row;
};
extern const Entry kEntries[2][5];

// The menu screen shows `menu` open with `entry` highlighted.
bool menu_state_is(const PtyTerminal& t, int menu, int entry);
bool main_menu_ready(const PtyTerminal& t);
bool closing_prompt_shown(const PtyTerminal& t);

// Answers no and no and waits for the main menu (a gtest assertion).
void start_to_main_menu(PtyTerminal& t);

// Fills `dir` with links to the assembled issue's files but `without`.
void link_issue_without(const std::filesystem::path& dir, const std::string& without);

// The title of article 1, as its source names it.
std::string first_title();

// How often `needle` stands in `haystack`.
std::size_t count(std::string_view haystack, std::string_view needle);

// The last bytes of a transcript with control bytes spelled out, for
// failure messages about the terminal's state.
std::string tail_of(std::string_view transcript, std::size_t n = 300);

// Every live process whose session is `sid`. forkpty makes the program a
// session leader, so its session holds everything it started.
std::vector<std::string> session_processes(pid_t sid);

// A copy of the assembled issue in a fresh folder under $TMPDIR, for a run
// to damage; removed with everything in it when the object goes.
class IssueCopy {
 public:
  IssueCopy();
  ~IssueCopy();
  IssueCopy(const IssueCopy&) = delete;
  IssueCopy& operator=(const IssueCopy&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path operator/(const char* file) const { return dir_ / file; }

  void remove(const char* file);
  void write(const char* file, std::string_view bytes);
  void cut(const char* file, std::uintmax_t size);
  void sparse(const char* file, std::uintmax_t size);
  // A shell script standing in for one of the issue's programs.
  void script(const char* file, const std::string& body);
  void not_executable(const char* file);

 private:
  std::filesystem::path dir_;
};

inline constexpr Millis kScreen{15000};  // for a screen to appear
inline constexpr Millis kPrompt{3000};   // for the program to end after a signal

// One run of the magazine in an issue folder, with the steps a reader takes
// and the checks every run ends with. Library messages go to a log in the
// folder; the sound is SDL's silent driver; the viewer draws cells; $TMPDIR
// is a folder of the run's own, which must be empty when the run ends.
class MagazineRun {
 public:
  explicit MagazineRun(const std::filesystem::path& issue_dir, int cols = 80, int rows = 25,
                       std::vector<std::string> extra_env = {});

  PtyTerminal& t() { return *t_; }
  const std::filesystem::path& log() const { return log_; }
  // What the run left in its $TMPDIR, one name a line (empty when nothing).
  std::string left_in_tmpdir() const;

  void see(std::string_view text, Millis within = kScreen);
  // Answers the two questions of the start-up dialogue.
  void answer(char pictures, char sound);
  // Waits until the viewer has shown its `nth` picture of the run.
  void picture_shown(std::size_t nth);
  void main_menu();
  // Enter on the main menu's first entry: article 1 with its title.
  void open_article();
  // Esc from the main menu through the closing prompt to the farewell line.
  void quit(bool closing_picture);
  // Sends `sig` as the system would: SIGINT to the whole foreground group
  // (a Ctrl-C), the others to the program alone (kill, a dropped link), and
  // expects the end within `within` with status 128 + sig.
  void signal(int sig, Millis within = kPrompt);
  // The promises every run keeps: the exit status, no core dump, the
  // terminal given back (cursor, pen, normal screen), no process of the run
  // left, no library or sanitizer chatter on the screen or in the log,
  // nothing left in $TMPDIR.
  void given_back(int exit_code);

 private:
  std::filesystem::path log_;
  std::filesystem::path tmpdir_;
  std::unique_ptr<PtyTerminal> t_;
};

}  // namespace harness
