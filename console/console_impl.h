// What a Console holds: the screen model, conio's window and colours, the
// ANSI driver and the frontend. Internal to the console layer.
#pragma once

#include <cstdint>
#include <memory>

#include "console/ansi_parser.h"
#include "console/ansi_state.h"
#include "console/console.h"
#include "console/frontend.h"
#include "console/screen.h"

namespace console {

struct Console::State {
  explicit State(std::unique_ptr<Frontend> fe)
      : frontend(std::move(fe)),
        records_stdout(frontend->records_stdout()),
        key_read_ahead(frontend->key_read_ahead_flag()),
        ansi_state(screen, *frontend) {}

  std::unique_ptr<Frontend> frontend;  // first: the driver below refers to it
  bool records_stdout;
  const bool& key_read_ahead;    // the frontend's flag, read by every kbhit
  unsigned kbhit_countdown = 1;  // kbhit calls until the frontend is asked
  Screen screen;
  // conio's window, in screen columns and rows, inclusive.
  int win_left = 1;
  int win_top = 1;
  int win_right = Screen::kCols;
  int win_bottom = Screen::kRows;
  std::uint8_t attr = 0x07;  // conio's current colours
  bool scan_code_next = false;  // getch gave the 0 of an extended key
  AnsiParser ansi_parser;
  AnsiState ansi_state;
};

}  // namespace console
