// A fresh headless console and the magazine's state back at its start-up
// values for each test, plus readers for the screen.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "articles/articles.h"
#include "console/console.h"
#include "console/headless.h"
#include "menus/menus.h"
#include "pictures/pictures.h"
#include "shell/kmain.h"
#include "tests/support/helpers.h"

class MagazineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Characters of `length` cells from (col,row) as CP437 bytes.
  static std::string Text(int col, int row, int length);
  static std::uint8_t Attr(int col, int row);
  static std::uint8_t Char(int col, int row);
  static std::string Row(int row) { return Text(1, row, 80); }

  // A data file holding `bytes`, opened into dfp.
  void OpenDataFile(std::string_view bytes);

  console::HeadlessFrontend* fe = nullptr;
  std::filesystem::path dir;  // a fresh temporary folder, the current directory

 private:
  std::int32_t saved_textoff_[16];
  std::filesystem::path saved_cwd_;
  std::unique_ptr<harness::TempDir> scratch_;
};
