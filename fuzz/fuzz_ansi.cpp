// Fuzz target: the standard-output interpreter, fed an art page's bytes.
//
// Art pages reach the ANSI driver one byte at a time, the dialogue and the
// resets in whole strings, so the same bytes must draw the same screen
// however they are cut. Each input is played twice on fresh headless
// consoles: once in one write, once cut at places chosen by the input's
// first byte and interleaved with conio writes that share the cursor. Both
// runs must keep the cursor on the screen after every write, and the two
// cut-free halves must agree cell for cell, cursor and bells included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "console/console.h"
#include "console/headless.h"
#include "console/screen.h"

namespace {

void check_cursor() {
  const console::Screen& s = console::screen();
  if (s.cursor_col < 1 || s.cursor_col > console::Screen::kCols || s.cursor_row < 1 ||
      s.cursor_row > console::Screen::kRows)
    std::abort();
}

struct Snapshot {
  console::Screen screen;
  int bells = 0;
};

Snapshot whole(std::string_view bytes) {
  console::HeadlessFrontend& fe = console::install_headless();
  console::out_write(bytes);
  check_cursor();
  return {console::screen(), fe.bells};
}

Snapshot in_pieces(std::string_view bytes, std::uint8_t seed) {
  console::HeadlessFrontend& fe = console::install_headless();
  // Piece lengths 1..16 from a small generator seeded by the input, so the
  // fuzzer can steer the cuts.
  std::uint32_t state = seed * 2654435761u + 1;
  while (!bytes.empty()) {
    state = state * 1103515245u + 12345u;
    const std::size_t len = std::min<std::size_t>(bytes.size(), 1 + ((state >> 16) & 15));
    if (len == 1) {
      console::out_putc(static_cast<unsigned char>(bytes[0]));
    } else {
      console::out_write(bytes.substr(0, len));
    }
    bytes.remove_prefix(len);
    check_cursor();
  }
  return {console::screen(), fe.bells};
}

bool same(const Snapshot& a, const Snapshot& b) {
  return a.screen.memory == b.screen.memory && a.screen.cursor_col == b.screen.cursor_col &&
         a.screen.cursor_row == b.screen.cursor_row && a.bells == b.bells;
}

// Conio and standard output share one cursor: after conio moved it (in a
// narrow window, with wrapping and scrolling), the driver must still keep
// it on the screen.
void with_conio(std::string_view bytes) {
  console::install_headless();
  console::window(20, 5, 40, 10);
  console::gotoxy(21, 6);
  console::cprintf("%s", "conio text that wraps in its window and scrolls it");
  console::out_write(bytes);
  check_cursor();
  console::gotoxy(1, 1);
  console::cprintf("\r\n\a\b");
  check_cursor();
  console::sync();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t seed = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!same(whole(bytes), in_pieces(bytes, seed))) std::abort();
  with_conio(bytes);
  return 0;
}
