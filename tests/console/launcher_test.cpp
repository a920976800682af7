// spawnl: the child gets exactly its path and argument list, its exit status
// comes back, and everything that cannot run gives -1.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "console_fixture.h"
#include "tests/support/helpers.h"

namespace {

namespace fs = std::filesystem;

// Runs real child processes through console::spawnl and checks what reaches them and what comes
// back. Setup exports the path of a record file in a scratch folder as KEL_ARGV_FILE; the recorder
// child writes its arguments there and Recorded() reads them back. Other tests write small scripts
// with File() and compare the returned status, and the last one checks the free-memory figures
// without a child.
class LauncherTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    scratch_ = std::make_unique<harness::TempDir>("kel-launcher");
    dir_ = scratch_->path();
    argv_file_ = (dir_ / "argv").string();
    setenv("KEL_ARGV_FILE", argv_file_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KEL_ARGV_FILE");
    scratch_.reset();
    ConsoleTest::TearDown();
  }
  std::string File(const std::string& name, const std::string& text, fs::perms perms) {
    const fs::path path = dir_ / name;
    // The temporary stream closes at the end of this statement, so no writer holds the file when
    // it is spawned; Linux refuses to execute a file open for writing.
    std::ofstream(path) << text;
    fs::permissions(path, perms);
    return path.string();
  }
  std::string Recorded() {
    std::ifstream in(argv_file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::unique_ptr<harness::TempDir> scratch_;
  fs::path dir_;
  std::string argv_file_;
};

TEST_F(LauncherTest, ChildGetsExactArgvAndItsStatusComesBack) {
  console::cprintf("before");
  const int status = console::spawnl(console::P_WAIT, KEL_ARGV_RECORDER,
                                     {"KEL0.DAT", "-SUPPRESS", "-Q", "-M", "640x480x256", "two words", ""});
  EXPECT_EQ(status, 3);
  // Each argument is followed by one newline: "two words" stays a single argument, and the blank
  // line at the end is the empty one.
  EXPECT_EQ(Recorded(), "KEL0.DAT\n-SUPPRESS\n-Q\n-M\n640x480x256\ntwo words\n\n");
  // The terminal is handed over around the run, and the screen drawn first.
  EXPECT_EQ(fe->suspends, 1);
  EXPECT_EQ(fe->resumes, 1);
  ASSERT_EQ(fe->presents, 1);
  EXPECT_EQ(fe->frames.back().screen.row_text(1), "before");
}

TEST_F(LauncherTest, WhatCannotRunGivesMinusOne) {
  const fs::perms exec = fs::perms::owner_all;
  const fs::perms no_exec = fs::perms::owner_read | fs::perms::owner_write;
  // The text file has its execute bit but no #! line; execvp would hand it to a shell, so -1 also
  // rules out that fallback. The bare name "true" would run only if PATH were searched.
  const struct {
    const char* name;
    std::string path;
  } cases[]{
      {"missing file", (dir_ / "KEL0.DAT").string()},
      {"not executable", File("plain.sh", "#!/bin/sh\nexit 0\n", no_exec)},
      {"not a program (text without #!)", File("text.dat", "just some words\n", exec)},
      {"not a program (binary junk)", File("junk.dat",
                                           std::string("\x7f"
                                                       "ELF\x01\x02garbage",
                                                       13),
                                           exec)},
      {"a directory", dir_.string()},
      {"no PATH search", "true"},
      {"empty path", ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(console::spawnl(console::P_WAIT, row.path.c_str(), {"KEL0.DAT"}), -1);
  }
}

TEST_F(LauncherTest, ExitStatusesPassThrough) {
  const struct {
    const char* name;
    const char* script;
    int status;
  } cases[]{
      {"success", "exit 0", 0},
      {"failure code", "exit 42", 42},
      {"killed by a signal", "kill -9 $$", 128 + 9},
      {"terminated", "kill -TERM $$", 128 + 15},
  };
  // Death by a signal is reported as 128 plus its number, so kill -9 gives 137; $$ is the shell's
  // own pid, so the spawned process itself dies.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string path =
        File("s.sh", std::string("#!/bin/sh\n") + row.script + "\n", fs::perms::owner_all);
    EXPECT_EQ(console::spawnl(console::P_WAIT, path.c_str(), {"s.sh"}), row.status);
  }
}

TEST_F(LauncherTest, RelativePathFromTheCurrentDirectory) {
  const fs::path saved = fs::current_path();
  fs::copy_file(KEL_ARGV_RECORDER, dir_ / "KEL0.DAT");
  fs::current_path(dir_);
  // Not fatal on failure, so the working directory, which the whole process shares, is restored
  // before the scratch folder goes.
  EXPECT_EQ(console::spawnl(console::P_WAIT, "KEL0.DAT", {"KEL0.DAT", "x"}), 3);
  fs::current_path(saved);
  EXPECT_EQ(Recorded(), "KEL0.DAT\nx\n");
}

TEST_F(LauncherTest, FreeMemoryIsTheMachinesAvailableMemory) {
  const unsigned long bytes = console::farcoreleft();
  EXPECT_GT(bytes, 1UL << 20);
  EXPECT_EQ(bytes % 1024, 0u);
  const unsigned long again = console::coreleft();
  EXPECT_NEAR(static_cast<double>(again), static_cast<double>(bytes), static_cast<double>(bytes) * 0.2);
}

}  // namespace
