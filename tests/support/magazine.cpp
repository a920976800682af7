/*
 * Starts the magazine in a PtyTerminal and checks what it draws, prints and leaves behind, for
 * suites built on gtest. Free functions state what a screen must look like, and the waiting steps
 * poll them until they hold or time runs out. IssueCopy makes a folder a test may damage;
 * MagazineRun starts the program in an issue folder, sends keys or signals, and given_back
 * examines the run once it has ended. Screen state comes from the emulated terminal, while
 * pictures and stray library output are looked for in the raw transcript, which keeps what the
 * screen has since lost.
 */
#include "tests/support/magazine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/helpers.h"

namespace harness {

namespace fs = std::filesystem;

const std::string kIssueDir = KEL_ISSUE_DIR;
const std::string kFarewell = "KELMARITH Magazine · Blowing you past the future, into cyberspace!";

Launch magazine(const std::string& term) {
  Launch launch;
  // argv[0] has to be a path, because the harness starts programs with execve, which does not
  // search PATH.
  launch.argv = {kIssueDir + "/kelmarith"};
  launch.cwd = kIssueDir;
  launch.term = term;
  launch.env = {"KEL_SOUNDCARD=none", "SDL_AUDIODRIVER=dummy"};
  return launch;
}

std::vector<std::string> dialogue_rows(int stage) {
  // Index 0 is screen row 1, so the first question at index 4 stands on row 5. Stages build on one
  // another: a later one keeps the earlier rows and rewrites the answered Choice: row. Rows left
  // unset are empty strings, which is what row_text gives for a blank row.
  std::vector<std::string> rows(25);
  rows[1] = "──· Kelmarith Magazine";
  rows[2] = "──· Issue Number Nine";
  rows[4] = "Can you support 640x480x256 and 320x200x256 pictures?";
  rows[6] = "        Y ■ Yes";
  rows[7] = "        N ■ No";
  rows[8] = "Choice:";
  if (stage < 2) return rows;
  rows[8] = "Choice: N";
  rows[10] = "Opening/Closing VGA turned OFF!";
  rows[13] = "Do you have a soundcard you wish to use?";
  rows[15] = "        Y ■ Yes";
  rows[16] = "        N ■ No";
  rows[17] = "Choice:";
  if (stage < 3) return rows;
  rows[17] = "Choice: N";
  rows[19] = "No sound card set.";
  rows[20] = "Loading KELMARITH...";
  return rows;
}

std::vector<std::string> screen_rows(const PtyTerminal& t) {
  std::vector<std::string> rows;
  for (int row = 1; row <= t.rows(); ++row) rows.push_back(t.row_text(row));
  return rows;
}

// The whole screen is compared, so one stray character, or a terminal that is not 25 rows high,
// makes this false.
bool dialogue_at(const PtyTerminal& t, int stage) { return screen_rows(t) == dialogue_rows(stage); }

// clang-format off
const Entry kEntries[2][5] = {
    {{"About this issue!", 51, 9}, {"Submission Information", 48, 11}, {"Sites and Members", 51, 13},
     {"Hello ∙ Goodbye", 52, 15}, {"Last Remarks", 53, 17}},
    {{"KELMARITH", 55, 9}, {"Kelmarith Theme", 52, 11}, {"Kelmarith Prognosis", 50, 13},
     {"Kelmarith", 55, 15}, {"Love not Lost", 53, 17}},
};
// clang-format on

// The menu screen shows `menu` open with `entry` highlighted: its title
// white, the other light grey, the entry white on light grey and the rest
// black on light grey.
bool menu_state_is(const PtyTerminal& t, int menu, int entry) {
  // Row 3 holds the titles, sampled at one cell each. With menu 1 open, column 44 must be 15 and
  // column 63 must be 7; with menu 2 the two swap.
  if (t.cell(menu == 1 ? 44 : 63, 3).fg != 15 || t.cell(menu == 1 ? 63 : 44, 3).fg != 7) return false;
  for (int i = 1; i <= 5; ++i) {
    const Entry& e = kEntries[menu - 1][i - 1];
    int chars = 0;
    // UTF-8 continuation bytes (10xxxxxx) are not counted, since text_at wants cells. "Hello ∙
    // Goodbye" is 17 bytes but 15 characters.
    for (unsigned char c : std::string(e.label)) chars += (c & 0xC0) != 0x80;
    if (t.text_at(e.col, e.row, chars) != e.label) return false;
    // The label's first cell stands for its colours. With entry 2 of menu 1 highlighted, (48, 11)
    // must be 15 on 7 and the other four entries 0 on 7.
    const Cell c = t.cell(e.col, e.row);
    if (c.fg != (i == entry ? 15 : 0) || c.bg != 7) return false;
  }
  return true;
}

// The main menu as it first stands. A frame reaches the terminal in several
// pieces, so readiness is the whole state, not the first label drawn.
bool main_menu_ready(const PtyTerminal& t) { return menu_state_is(t, 1, 1); }

bool closing_prompt_shown(const PtyTerminal& t) { return t.text_at(29, 24, 22) == "Press ESC to continue!"; }

// Answers no and no and waits for the main menu.
void start_to_main_menu(PtyTerminal& t) {
  // Waiting for the full question screen keeps a key from being typed ahead of its question. A
  // failed ASSERT_TRUE returns from this function alone, so a caller that cannot go on must check
  // for the fatal failure itself.
  ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, kStep)) << t.dump();
  t.type("n");
  ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 2); }, kStep)) << t.dump();
  t.type("n");
  ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, kStart)) << t.dump();
}

void link_issue_without(const fs::path& dir, const std::string& without) {
  // The links lead into the assembled issue, so writing through one changes the real file; a run
  // that damages files needs an IssueCopy. `dir` must exist, and a name already taken in it makes
  // create_symlink throw.
  for (const auto& entry : fs::directory_iterator(kIssueDir))
    if (entry.path().filename() != without) fs::create_symlink(entry.path(), dir / entry.path().filename());
}

std::string first_title() {
  for (const auto& entry : fs::directory_iterator(fs::path(KEL_SOURCE_DIR) / "issue/articles")) {
    // Directory order is unspecified, so the article is picked by its "01-" prefix. Without such a
    // file the result is empty.
    if (!entry.path().filename().string().starts_with("01-")) continue;
    const std::string text = read_file(entry.path());
    // Six is the length of "Title:". From a line "Title:  Some words" the cut takes "  Some
    // words", and the erase below drops the leading blanks.
    const std::size_t start = text.find("Title:") + 6;
    const std::size_t end = text.find('\n', start);
    std::string title = text.substr(start, end - start);
    title.erase(0, title.find_first_not_of(' '));
    return title;
  }
  return {};
}

// The search resumes one byte after each hit, so overlapping matches count: "aa" stands twice in
// "aaa".
std::size_t count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

std::string tail_of(std::string_view transcript, std::size_t n) {
  // The limit applies to raw bytes, before control bytes grow: ESC [ 0 m and a newline come out as
  // \e[0m\x0a. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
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

namespace {

// A file under /proc: its process may end between the open and the read
// (the read then fails with ESRCH), which reads as empty, not as an error.
std::string read_proc_file(const fs::path& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    // A failed read gives n = 0 and so an empty string. At most the first 4096 bytes are returned.
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
    text.assign(buffer, n);
    std::fclose(f);
  }
  return text;
}

}  // namespace

std::vector<std::string> session_processes(pid_t sid) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process folders in /proc have purely numeric names; "self" or "meminfo" is skipped here.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_proc_file(entry.path() / "stat");
    // The command name stands in parentheses and may itself hold blanks or a ')'. Parsing from the
    // last ')' keeps "12 (a) b) S 1 12 12" from shifting the fields. A process that has gone reads
    // as empty and is skipped below.
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0, session = 0;
    if (std::sscanf(stat.c_str() + paren + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4) continue;
    // Zombies have ended and merely wait for their parent, so they do not count as running.
    if (session == sid && state != 'Z') found.push_back(name + " " + stat.substr(0, paren + 1));
  }
  return found;
}

// --- a copy of the issue ----------------------------------------------------

IssueCopy::IssueCopy() {
  // mkdtemp replaces the six X's in place, so after the call `pattern` holds the real folder name.
  std::string pattern = (fs::temp_directory_path() / "kel-matrix-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  dir_ = pattern;
  for (const auto& entry : fs::directory_iterator(kIssueDir))
    if (entry.is_regular_file()) fs::copy_file(entry.path(), dir_ / entry.path().filename());
}

IssueCopy::~IssueCopy() {
  // The error_code overload reports trouble without throwing, as a destructor must not let an
  // exception out.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

// Removing a file that is not there is no error: fs::remove then just returns false.
void IssueCopy::remove(const char* file) { fs::remove(dir_ / file); }
void IssueCopy::write(const char* file, std::string_view bytes) { write_file(dir_ / file, bytes); }
void IssueCopy::cut(const char* file, std::uintmax_t size) { fs::resize_file(dir_ / file, size); }
void IssueCopy::sparse(const char* file, std::uintmax_t size) {
  // resize_file needs an existing file. The length it adds reads as zero bytes.
  write(file, "");
  fs::resize_file(dir_ / file, size);
}
void IssueCopy::script(const char* file, const std::string& body) {
  // The core limit is inherited by whatever the body starts, so a script that kills itself leaves
  // no core file behind.
  write(file, "#!/bin/sh\nulimit -c 0\n" + body);
  fs::permissions(dir_ / file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}
void IssueCopy::not_executable(const char* file) {
  // With no execute bit set for anyone, execve refuses the file even for root.
  fs::permissions(dir_ / file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read);
}

// --- a run and its steps ------------------------------------------------------

MagazineRun::MagazineRun(const fs::path& issue_dir, int cols, int rows, std::vector<std::string> extra_env)
    : log_(issue_dir / "kel.log"), tmpdir_(issue_dir / "tmp") {
  // The folder has to exist before the program starts, since TMPDIR already names it.
  fs::create_directory(tmpdir_);
  Launch launch;
  launch.argv = {(issue_dir / "kelmarith").string()};
  launch.cwd = issue_dir.string();
  launch.cols = cols;
  launch.rows = rows;
  // No sound card in a test machine: SDL's silent driver, the default
  // card family. The viewer draws character cells, whatever libvterm says.
  launch.env = {"KEL_LOG=" + log_.string(), "KEL_SOUNDCARD=6", "SDL_AUDIODRIVER=dummy",
                "KEL_VIEWER_OUTPUT=symbols", "TMPDIR=" + tmpdir_.string()};
  // The child's environment is built from scratch, so the sanitizer settings of the test run reach
  // it only by being copied here.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) launch.env.push_back(std::string(name) + "=" + value);
  launch.env.insert(launch.env.end(), extra_env.begin(), extra_env.end());
  t_ = std::make_unique<PtyTerminal>(launch);
}

std::string MagazineRun::left_in_tmpdir() const {
  std::string names;
  // A folder that cannot be opened yields an end iterator and thus an empty result.
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(tmpdir_, ignored))
    names += entry.path().filename().string() + "\n";
  return names;
}

void MagazineRun::see(std::string_view text, Millis within) {
  ASSERT_TRUE(t_->wait_for_screen_text(text, within)) << "waiting for \"" << text << "\"\n" << t_->dump();
}

void MagazineRun::answer(char pictures, char sound) {
  see("Can you support 640x480x256 and 320x200x256 pictures?");
  t_->type(std::string(1, pictures));
  see("Do you have a soundcard you wish to use?");
  t_->type(std::string(1, sound));
}

void MagazineRun::picture_shown(std::size_t nth) {
  // The sequence leaves no text on the screen, so it is counted in the transcript. `nth` counts
  // from the start of the run, not from this call.
  ASSERT_TRUE(t_->wait_until([&] { return count(t_->transcript(), kViewerEnters) >= nth; }, kScreen))
      << "waiting for picture " << nth << "\n"
      << t_->dump();
  // The sequence marks the beginning of a picture; 300 ms without output is taken as its end.
  t_->settle(Millis(300), kScreen);
}

void MagazineRun::main_menu() {
  see("INFORMATION");
  see("LITERATURE");
}

void MagazineRun::open_article() {
  t_->press("Enter");
  ASSERT_TRUE(t_->wait_for_text(15, 22, first_title(), kScreen)) << t_->dump();
}

void MagazineRun::quit(bool closing_picture) {
  t_->press("Esc");
  if (closing_picture) {
    // Typing Esc reads no output, so the count still covers just the earlier pictures. After two
    // pictures this waits for the third.
    picture_shown(count(t_->transcript(), kViewerEnters) + 1);
    t_->press("Space");
  }
  see("Press ESC to continue!", Millis(30000));
  t_->press("Esc");
  ASSERT_TRUE(t_->wait_for_exit(kScreen)) << t_->dump();
  EXPECT_TRUE(t_->screen_contains(kFarewell)) << t_->dump();
}

void MagazineRun::signal(int sig, Millis within) {
  if (sig == SIGINT)
    t_->signal_group(sig);
  else
    t_->send_signal(sig);
  ASSERT_TRUE(t_->wait_for_exit(within))
      << "still running " << within.count() << " ms after signal " << sig << "\n"
      << t_->dump();
  // exit_code() gives 128 + sig both for a program that exits with that number and for one killed
  // by the signal: SIGTERM, 15, gives 143 either way. given_back tells them apart through
  // WIFEXITED.
  EXPECT_EQ(t_->exit_code(), 128 + sig);
}

void MagazineRun::given_back(int exit_code) {
  if (!t_->exited()) {
    ASSERT_TRUE(t_->wait_for_exit(kScreen)) << t_->dump();
  }
  const int status = t_->wait_status();
  EXPECT_FALSE(WIFSIGNALED(status) && WCOREDUMP(status)) << "core dump";
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(t_->exit_code(), exit_code);
  EXPECT_TRUE(t_->cursor_visible()) << "cursor left hidden; last bytes: " << tail_of(t_->transcript());
  EXPECT_FALSE(t_->alt_screen()) << "left in the alternate screen; last bytes: " << tail_of(t_->transcript());
  EXPECT_TRUE(t_->pen_is_default()) << "colours or attributes left set; last bytes: "
                                    << tail_of(t_->transcript());
  std::vector<std::string> left;
  // The predicate refills `left` on each try, so the message below names what the last look found.
  // The streamed part is evaluated on failure alone, when front() has an element.
  t_->wait_until([&] { return (left = session_processes(t_->pid())).empty(); }, Millis(2000));
  EXPECT_TRUE(left.empty()) << "left running: " << left.front();
  // What the libraries, the sanitizers and a dying process print, spelled
  // so that no article's words match.
  for (const char* chatter :
       {"SDL_", "ALSA lib", "libxmp", "chafa", "GLib", "PulseAudio", "pipewire", "Sanitizer",
        "runtime error:", "Segmentation fault", "Aborted", "core dumped"}) {
    // Searching the transcript also finds messages that were overwritten or scrolled away.
    EXPECT_EQ(t_->transcript().find(chatter), std::string::npos) << "\"" << chatter << "\" on the screen";
  }
  const std::string log = read_file(log_);
  for (const char* report : {"Sanitizer", "runtime error"})
    EXPECT_EQ(log.find(report), std::string::npos) << log;
  EXPECT_EQ(left_in_tmpdir(), "") << "left in $TMPDIR";
}

}  // namespace harness
