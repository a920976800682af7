// A small program on the terminal frontend for the pty tests
// (terminal_test.cpp): each mode exercises one part of it.
//   keys      shows "ready", then the DOS code of each key until 'q'
//   busy-keys as keys, but busy for 500 ms after each key, as a menu that
//             unfolds is
//   screen    draws CP437 glyphs and colours, then waits for a key
//   farewell  writes a line on stdout and ends, leaving it on the screen
//   sleep     waits 60 s (a signal must end it early)
//   unfold    times 11 delays of 8 ms, one of 150 ms and 9 of 8 ms (in
//             microseconds, as the menus unfold), then waits for a key
//   spawn     runs argv[2] with the rest as its arguments, shows the status
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "console/console.h"
#include "console/terminal.h"

int main(int argc, char** argv) {
  std::string error;
  std::unique_ptr<console::Frontend> terminal = console::make_terminal_frontend(error);
  if (!terminal) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  console::install(console::make_console(std::move(terminal)));
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "keys" || mode == "busy-keys") {
    console::cprintf("ready ");
    for (bool lead = false;;) {
      const int key = console::getch();
      if (key == 'q') break;
      console::cprintf("%d ", key);
      lead = key == 0 && !lead;
      if (mode == "busy-keys" && !lead) console::delay(500);
    }
  } else if (mode == "screen") {
    console::textbackground(1);
    console::textcolor(14);
    console::cprintf("\x01\xc4\xdb\xb0");
    console::textcolor(128 + 12);
    console::textbackground(0);
    console::cprintf("B");
    console::gotoxy(80, 25);
    console::textcolor(7);
    std::fprintf(stderr, "a library message that must not show\n");
    console::video_memory()[console::Screen::index(80, 25)] = 'E';
    console::gotoxy(1, 3);
    console::out_write("\x1b]0;title\a\x1b[31mred");
    console::getch();
  } else if (mode == "farewell") {
    console::clrscr();
    console::out_puts("Goodbye \xfa line");
  } else if (mode == "unfold") {
    std::string times;
    for (const auto& [passes, ms] : {std::pair{11, 8u}, {1, 150u}, {9, 8u}}) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < passes; ++i) console::delay(ms);
      const auto took = std::chrono::steady_clock::now() - start;
      times += std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count()) + " ";
    }
    console::cprintf("%sdone", times.c_str());
    console::getch();
  } else if (mode == "sleep") {
    console::cprintf("sleeping");
    console::delay(60000);
  } else if (mode == "spawn" && argc > 2) {
    const int status = console::spawnl(console::P_WAIT, argv[2], {argv[2], argc > 3 ? argv[3] : nullptr});
    console::cprintf("status %d", status);
    console::getch();
  }
  console::release_terminal(&console::screen());
  return 0;
}
