// The magazine as installed: `cmake --install` into a fresh prefix, the
// exact files it puts there, and the installed program run from / by a user
// who cannot write anywhere in the prefix, through a whole reading.
//
// With KEL_TEST_INSTALLED naming an installed program (CI sets it after
// installing the Debian package), the reading runs that program instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/helpers.h"
#include "tests/support/magazine.h"

namespace harness {
namespace {

// A prefix installed once for the suite, readable by everyone, removed after.
class Installed : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = std::make_unique<TempDir>("kel-install");
    ::chmod(scratch_->path().c_str(), 0755);  // for the reader who is not us
    dir_ = scratch_->path();
    prefix_ = dir_ / "prefix";
    install_ = run_program({KEL_CMAKE, "--install", KEL_BUILD_DIR, "--prefix", prefix_.string()});
  }
  static void TearDownTestSuite() { scratch_.reset(); }
  void SetUp() override { ASSERT_EQ(install_.exit_code, 0) << install_.out << install_.err; }

  static std::unique_ptr<TempDir> scratch_;
  static fs::path dir_;
  static fs::path prefix_;
  static ProgramRun install_;
};
std::unique_ptr<TempDir> Installed::scratch_;
fs::path Installed::dir_;
fs::path Installed::prefix_;
ProgramRun Installed::install_;

TEST_F(Installed, HoldsExactlyTheProgramsTheIssueTheManualsAndTheReadme) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
    if (entry.is_directory()) continue;
    found.push_back(fs::relative(entry.path(), prefix_).string());
    // Programs (the viewer KEL0.DAT too) are executable by all, the rest
    // readable by all, nothing writable but by the owner.
    const std::string& file = found.back();
    const bool program = file.starts_with("bin/") || file.starts_with("sbin/") || file.ends_with("KEL0.DAT");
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
  const fs::path installed = prefix_ / "bin" / "kelmarith";
  // A program with no issue beside it and none installed beside its bin/.
  const fs::path lone = dir_ / "lone" / "kelmarith";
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
      {"the installed program", installed, "/", "", prefix_ / "share" / "kelmarith", "the installed issue"},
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
      chosen != nullptr && *chosen != '\0' ? std::string(chosen) : (prefix_ / "bin" / "kelmarith").string();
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

// Every program built with Debian's hardening, as hardening-check sees it:
// a position-independent executable, relocations read-only (RELRO) and
// bound at start-up (BIND_NOW), a stack that is not executable, the stack
// protector and fortified libc calls linked. The installed programs (or
// those KEL_TEST_INSTALLED's prefix holds) and the build's issue tools.
TEST_F(Installed, ProgramsAreHardened) {
  const char* chosen = std::getenv("KEL_TEST_INSTALLED");
  const bool installed = chosen != nullptr && *chosen != '\0';
  if (!installed && !KEL_HARDENED)
    GTEST_SKIP() << "a build without Debian's flags (a sanitizer build or KEL_HARDEN=OFF)";
  const fs::path prefix = installed ? fs::path(chosen).parent_path().parent_path() : prefix_;
  const fs::path tools = fs::path(KEL_BUILD_DIR) / "issue-tools";
  const fs::path programs[] = {
      prefix / "bin" / "kelmarith",
      prefix / "bin" / "kelmarith-shot",
      prefix / "share" / "kelmarith" / "KEL0.DAT",
      tools / "art" / "kel_artc",
      tools / "articles" / "kel_pack_articles",
      tools / "music" / "kel_music",
      tools / "pictures" / "kel_make_picture",
  };
  for (const fs::path& program : programs) {
    // The package's programs against a build folder that is not hardened:
    // only those.
    if (installed && !KEL_HARDENED && program.string().starts_with(tools.string())) continue;
    SCOPED_TRACE(program.string());
    const ProgramRun elf = run_program({"/usr/bin/readelf", "-W", "--file-header", "--program-headers",
                                        "--dynamic", "--dyn-syms", program.string()});
    ASSERT_EQ(elf.exit_code, 0) << elf.err;
    const auto has = [&](const std::string& text) { return elf.out.find(text) != std::string::npos; };
    EXPECT_TRUE(has("Type:                              DYN")) << "not a position-independent executable";
    EXPECT_TRUE(has("GNU_RELRO")) << "no read-only relocations";
    EXPECT_TRUE(has("BIND_NOW") || has("Flags: NOW")) << "relocations not bound at start-up";
    std::istringstream lines(elf.out);
    bool stack_checked = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("GNU_STACK") == std::string::npos) continue;
      stack_checked = true;
      EXPECT_EQ(line.find("RWE"), std::string::npos) << "an executable stack: " << line;
    }
    EXPECT_TRUE(stack_checked) << "no GNU_STACK header";
    EXPECT_TRUE(has("__stack_chk_fail")) << "no stack protector";
    bool fortified = false;
    for (const char* call : {"__memcpy_chk", "__memmove_chk", "__memset_chk", "__printf_chk", "__fprintf_chk",
                             "__snprintf_chk", "__vsnprintf_chk", "__sprintf_chk", "__read_chk",
                             "__strcpy_chk", "__strcat_chk", "__fread_chk", "__poll_chk", "__fdelt_chk"})
      fortified = fortified || has(call);
    EXPECT_TRUE(fortified) << "no fortified libc call";
  }
}

}  // namespace
}  // namespace harness
