/*
 * Gives each test a fresh headless console, the magazine's globals at their start values and a
 * scratch folder as current directory, then undoes the lasting changes. OpenDataFile writes the
 * data file into that folder and leaves it open in dfp, which TearDown closes if the test has not.
 * The screen readers look straight into video memory.
 */
#include "tests/magazine/magazine_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

void MagazineTest::SetUp() {
  fe = &console::install_headless();
  // Tests overwrite these offsets, so they are put back in TearDown; TextOff must not outgrow the
  // 16 entries of the copy.
  std::memcpy(saved_textoff_, TextOff, sizeof TextOff);
  currentmenu = 1;
  currentselect = 1;
  done = 0;
  VGA = 0;
  SB = 0;
  pic = 1;
  dfp = nullptr;
  InitVars();

  saved_cwd_ = std::filesystem::current_path();
  // A death test's child runs the test again from its start, SetUp
  // included, and ends without TearDown: it works in the folder of the test
  // that started it, which that test removes.
  const char* parents = std::getenv("KEL_MAGAZINE_TEST_DIR");
  if (!GTEST_FLAG_GET(internal_run_death_test).empty() && parents != nullptr) {
    dir = parents;
  } else {
    scratch_ = std::make_unique<harness::TempDir>("kel-magazine");
    dir = scratch_->path();
    ::setenv("KEL_MAGAZINE_TEST_DIR", dir.c_str(), 1);
  }
  std::filesystem::current_path(dir);
}

void MagazineTest::TearDown() {
  if (dfp != nullptr) std::fclose(dfp);
  dfp = nullptr;
  std::memcpy(TextOff, saved_textoff_, sizeof TextOff);
  // Leave the scratch folder before the reset below deletes it.
  std::filesystem::current_path(saved_cwd_);
  scratch_.reset();
}

std::string MagazineTest::Text(int col, int row, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>(Char(col + i, row));
  return text;
}

std::uint8_t MagazineTest::Char(int col, int row) {
  // Each cell is a character byte followed by its attribute byte: (59,3) is cell 2 * 80 + 58 =
  // 218, so its character is at 436 and its attribute at 437.
  return console::video_memory()[((row - 1) * 80 + (col - 1)) * 2];
}

std::uint8_t MagazineTest::Attr(int col, int row) {
  return console::video_memory()[((row - 1) * 80 + (col - 1)) * 2 + 1];
}

void MagazineTest::OpenDataFile(std::string_view bytes) {
  const auto path = dir / "KEL2.DAT";
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  dfp = std::fopen(path.c_str(), "rb");
  ASSERT_NE(dfp, nullptr);
}
