// A fresh headless console per test and a look at the screen it holds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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
  std::string Text(int col, int row, int length) {
    std::string out;
    for (int i = 0; i < length; ++i) out += static_cast<char>(Char(col + i, row));
    return out;
  }

  console::HeadlessFrontend* fe = nullptr;
};
