// What a Console holds: the screen model, conio's window and colours, the
// ANSI driver with standard output's fast path, and the frontend. Internal to the console layer.
#pragma once

#include <cstdint>
#include <memory>

#include "console/ansi_parser.h"
#include "console/ansi_state.h"
#include "console/art_stream.h"
#include "console/console.h"
#include "console/frontend.h"
#include "console/screen.h"

namespace console {

struct Console::State {
  explicit State(std::unique_ptr<Frontend> fe)
      : frontend(std::move(fe)),
        ansi_state(screen, *frontend),
        out(screen, ansi_parser, ansi_state, *frontend) {}

  std::unique_ptr<Frontend> frontend;  // first: the driver below refers to it
  Screen screen;
  // conio's window, in screen columns and rows, inclusive.
  int win_left = 1;
  int win_top = 1;
  int win_right = Screen::kCols;
  int win_bottom = Screen::kRows;
  std::uint8_t attr = 0x07;     // conio's current colours
  bool scan_code_next = false;  // getch gave the 0 of an extended key
  AnsiParser ansi_parser;
  AnsiState ansi_state;
  ArtStream out;  // standard output and kbhit()
};

}  // namespace console
