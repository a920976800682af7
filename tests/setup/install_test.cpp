// The magazine as installed: `cmake --install` into a fresh prefix, the
// exact files it puts there, and the installed program run from / by a user
// who cannot write anywhere in the prefix, through a whole reading.
//
// With KEL_TEST_INSTALLED naming an installed program (CI sets it after
// installing the Debian package), the reading runs that program instead.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/e2e/magazine_steps.h"

extern char** environ;

namespace e2e {
namespace {
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs argv (no shell, no PATH search) with its output in `log`; gives the
// exit code, -1 when it could not run.
int run(const std::vector<std::string>& argv, const fs::path& log) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A prefix installed once for the suite, readable by everyone, removed after.
class Installed : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string name = (fs::path(testing::TempDir()) / "kel-install-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) return;
    dir_ = new fs::path(name);
    ::chmod(name.c_str(), 0755);
    prefix_ = new fs::path(*dir_ / "prefix");
    install_status_ = run({KEL_CMAKE, "--install", KEL_BUILD_DIR, "--prefix", prefix_->string()}, *dir_ / "install.log");
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    if (dir_ != nullptr) fs::remove_all(*dir_, ignored);
    delete dir_;
    delete prefix_;
    dir_ = prefix_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(prefix_, nullptr) << "no temporary folder";
    ASSERT_EQ(install_status_, 0) << read_file(*dir_ / "install.log");
  }

  static fs::path* dir_;
  static fs::path* prefix_;
  static int install_status_;
};
fs::path* Installed::dir_ = nullptr;
fs::path* Installed::prefix_ = nullptr;
int Installed::install_status_ = -1;

TEST_F(Installed, HoldsExactlyTheProgramsTheIssueTheManualsAndTheReadme) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(*prefix_)) {
    if (entry.is_directory()) continue;
    found.push_back(fs::relative(entry.path(), *prefix_).string());
    // Programs (the viewer KEL0.DAT too) are executable by all, the rest
    // readable by all, nothing writable but by the owner.
    const std::string& file = found.back();
    const bool program = file.starts_with("bin/") || file.ends_with("KEL0.DAT");
    const auto perms = fs::status(entry.path()).permissions();
    EXPECT_EQ(perms, program ? fs::perms(0755) : fs::perms(0644)) << file;
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> expected;
  std::istringstream list(read_file(KEL_INSTALLED_FILES));
  for (std::string line; std::getline(list, line);)
    if (!line.empty()) expected.push_back(line);
  EXPECT_EQ(found, expected);
}

// Where the program looks for its issue, as --help reports it.
TEST_F(Installed, FindsItsIssueInOrder) {
  const fs::path built = fs::path(kIssueDir) / "kelmarith";
  const fs::path installed = *prefix_ / "bin" / "kelmarith";
  // A program with no issue beside it and none installed beside its bin/.
  const fs::path lone = *dir_ / "lone" / "kelmarith";
  fs::create_directories(lone.parent_path());
  fs::copy_file(built, lone, fs::copy_options::overwrite_existing);
  struct Row {
    const char* what;
    fs::path program;
    fs::path cwd;
    std::string env;
    fs::path expected;
    const char* source;
  };
  const Row rows[] = {
      {"the build's program", built, "/", "", kIssueDir, "beside the program"},
      {"the installed program", installed, "/", "", *prefix_ / "share" / "kelmarith", "the installed issue"},
      {"a program alone", lone, kIssueDir, "", kIssueDir, "the current folder"},
      {"KEL_ISSUE_DIR first", installed, "/", "KEL_ISSUE_DIR=" + kIssueDir, kIssueDir, "from KEL_ISSUE_DIR"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Launch launch;
    launch.argv = {row.program.string(), "--help"};
    launch.cwd = row.cwd.string();
    if (!row.env.empty()) launch.env.push_back(row.env);
    const CapturedRun run = run_captured(launch, false, false, kStep);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string line = "Issue folder (KEL0.DAT to KEL12.DAT): " + fs::canonical(row.expected).string() +
                             "\n  (" + row.source + ";";
    EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
  }
}

// A whole reading by someone who owns nothing of the installed tree, started
// from /: the dialogue, an article, back, and out to the farewell line.
TEST_F(Installed, ReadsFromRootAsAnotherUser) {
  const char* chosen = std::getenv("KEL_TEST_INSTALLED");
  const std::string program =
      chosen != nullptr && *chosen != '\0' ? std::string(chosen) : (*prefix_ / "bin" / "kelmarith").string();
  Launch launch;
  launch.cwd = "/";
  launch.env = {"KEL_SOUNDCARD=none", "SDL_AUDIODRIVER=dummy"};
  if (::geteuid() == 0) {
    // nobody: no home, no file of its own, no write access to the prefix.
    launch.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", program};
  } else {
    launch.argv = {program};
  }
  PtyTerminal t(launch);
  start_to_main_menu(t);
  t.press("Enter");  // About this issue!
  ASSERT_TRUE(t.wait_for_text(71, 23, "  0", kStep)) << t.dump();
  t.press("PgDn");
  ASSERT_TRUE(t.wait_until([&] { return t.text_at(71, 23, 3) != "  0"; }, kStep)) << t.dump();
  t.press("Esc");
  ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, kStep)) << t.dump();
  t.press("Esc");
  ASSERT_TRUE(t.wait_until([&] { return closing_prompt_shown(t); }, kStep)) << t.dump();
  t.press("Esc");
  ASSERT_TRUE(t.wait_for_exit(kStep)) << t.dump();
  EXPECT_EQ(t.exit_code(), 0);
  EXPECT_EQ(t.row_text(1), kFarewell);
}

}  // namespace
}  // namespace e2e
