// A fresh headless console per test and a look at the screen it holds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/headless.h"

// An expected cell of a case table.
struct Cell {
  int col, row;
  char ch;
  int attr;  // -1: not checked
};

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fe = &console::install_headless();
    fe->keep_frames = true;
  }
  void TearDown() override { console::install(nullptr); }

  // The screen as the frontend sees it at a sync point.
  const console::Screen& Shown() {
    console::sync();
    return fe->frames.back().screen;
  }
  std::uint8_t Char(int col, int row) { return console::video_memory()[console::Screen::index(col, row)]; }
  std::uint8_t Attr(int col, int row) {
    return console::video_memory()[console::Screen::index(col, row) + 1];
  }
  // The cursor stands at (col,row) and every listed cell holds its character
  // (and attribute, where one is given).
  void ExpectScreen(int col, int row, const std::vector<Cell>& cells) {
    EXPECT_EQ(console::screen().cursor_col, col);
    EXPECT_EQ(console::screen().cursor_row, row);
    for (const Cell& cell : cells) {
      EXPECT_EQ(Char(cell.col, cell.row), static_cast<std::uint8_t>(cell.ch))
          << "at " << cell.col << "," << cell.row;
      if (cell.attr >= 0) {
        EXPECT_EQ(Attr(cell.col, cell.row), cell.attr) << "at " << cell.col << "," << cell.row;
      }
    }
  }
  std::string Text(int col, int row, int length) {
    std::string out;
    for (int i = 0; i < length; ++i) out += static_cast<char>(Char(col + i, row));
    return out;
  }

  console::HeadlessFrontend* fe = nullptr;
};
