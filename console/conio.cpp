// The conio-style operations, keys, time and standard output over the
// installed Console. Conio draws in its window with its own colours; standard
// output goes through the ANSI driver (ansi_parser.cpp, ansi_state.cpp) on
// the whole screen. Both move the one cursor of the screen model.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console_impl.h"
#include "console/dos_keys.h"

namespace console {
namespace {

std::unique_ptr<Console> g_console;
Console::State* g_state = nullptr;  // g_console's state: one load per call

[[noreturn]] void no_console() {
  std::fputs("kelmarith: the console was used before one was installed\n", stderr);
  std::abort();
}

constexpr std::uint8_t kNormalAttr = 0x07;  // light grey on black

// Formats into a string of whatever length the result needs.
std::string format_v(const char* format, std::va_list args) {
  char small[512];
  std::va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, args);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

// One row down inside the window; below its bottom the window scrolls.
void window_line_feed(Console::State& c) {
  Screen& s = c.screen;
  if (s.cursor_row < c.win_bottom) {
    ++s.cursor_row;
  } else {
    s.cursor_row = c.win_bottom;
    s.scroll_up(c.win_left, c.win_top, c.win_right, c.win_bottom, c.attr);
  }
}

inline Console::State& state() {
  if (g_state == nullptr) no_console();
  return *g_state;
}

}  // namespace

Console::Console(std::unique_ptr<State> state) : state_(std::move(state)) {}
Console::~Console() = default;

std::unique_ptr<Console> install(std::unique_ptr<Console> console) {
  std::unique_ptr<Console> previous = std::move(g_console);
  g_console = std::move(console);
  g_state = g_console ? &g_console->state() : nullptr;
  return previous;
}

std::unique_ptr<Console> make_console(std::unique_ptr<Frontend> frontend) {
  return std::make_unique<Console>(std::make_unique<Console::State>(std::move(frontend)));
}

Frontend& frontend() { return *state().frontend; }

void textmode(int mode) {
  (void)mode;  // the screen is always 80x25 colour text
  Console::State& c = state();
  c.win_left = 1;
  c.win_top = 1;
  c.win_right = Screen::kCols;
  c.win_bottom = Screen::kRows;
  c.attr = kNormalAttr;
}

void window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > Screen::kCols || bottom > Screen::kRows || left > right ||
      top > bottom) {
    return;
  }
  Console::State& c = state();
  c.win_left = left;
  c.win_top = top;
  c.win_right = right;
  c.win_bottom = bottom;
  c.screen.cursor_col = left;
  c.screen.cursor_row = top;
}

void clrscr() {
  Console::State& c = state();
  c.screen.fill(c.win_left, c.win_top, c.win_right, c.win_bottom, ' ', c.attr);
  c.screen.cursor_col = c.win_left;
  c.screen.cursor_row = c.win_top;
}

void gotoxy(int x, int y) {
  Console::State& c = state();
  if (x < 1 || y < 1 || x > c.win_right - c.win_left + 1 || y > c.win_bottom - c.win_top + 1) return;
  c.screen.cursor_col = c.win_left + x - 1;
  c.screen.cursor_row = c.win_top + y - 1;
}

int wherex() {
  Console::State& c = state();
  return c.screen.cursor_col - c.win_left + 1;
}

int wherey() {
  Console::State& c = state();
  return c.screen.cursor_row - c.win_top + 1;
}

void textcolor(int color) {
  Console::State& c = state();
  c.attr = static_cast<std::uint8_t>((c.attr & 0x70) | (color & 0x8F));
}

void textbackground(int color) {
  Console::State& c = state();
  c.attr = static_cast<std::uint8_t>((c.attr & 0x8F) | ((color & 0x07) << 4));
}

int cprintf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = format_v(format, args);
  va_end(args);

  Console::State& c = state();
  Screen& s = c.screen;
  for (const char ch : text) {
    const auto byte = static_cast<std::uint8_t>(ch);
    switch (byte) {
      case '\n':
        window_line_feed(c);
        break;
      case '\r':
        s.cursor_col = c.win_left;
        break;
      case 7:
        c.frontend->bell();
        break;
      case 8:
        if (s.cursor_col > c.win_left) --s.cursor_col;
        break;
      default:
        s.set(s.cursor_col, s.cursor_row, byte, c.attr);
        if (s.cursor_col < c.win_right) {
          ++s.cursor_col;
        } else {
          s.cursor_col = c.win_left;
          window_line_feed(c);
        }
        break;
    }
  }
  return static_cast<int>(text.size());
}

void _setcursortype(int type) { state().screen.cursor_visible = type != _NOCURSOR; }

int kbhit() {
  Console::State& c = state();
  if (c.key_read_ahead) return 1;
  if (--c.kbhit_countdown != 0) [[likely]] return 0;
  const bool waiting = c.frontend->key_waiting();
  c.kbhit_countdown = std::max(1u, c.frontend->key_check_interval());
  return waiting ? 1 : 0;
}

// Every key read is a sync point, also when the reader typed ahead: the
// screen a key acts on is the one drawn (a frontend sends only what changed).
// The scan code of an extended key belongs to the same key press.
int getch() {
  Console::State& c = state();
  if (!c.scan_code_next) c.frontend->present(c.screen);
  for (;;) {
    const int key = c.frontend->read_key(-1);
    if (key >= 0) {
      c.scan_code_next = (key == 0 && !c.scan_code_next);
      return key;
    }
  }
}

int getkey() {
  const int ch = getch();
  if (ch == key::kExtended) getch();
  return ch;
}

void delay(unsigned ms) {
  Console::State& c = state();
  c.frontend->present(c.screen);
  c.frontend->sleep_ms(ms);
}

std::uint8_t* video_memory() { return state().screen.memory.data(); }

void out_write(std::string_view bytes) {
  Console::State& c = state();
  if (c.records_stdout) c.frontend->stdout_bytes(bytes);
  c.ansi_parser.feed_to(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), c.ansi_state);
}

bool out_write_until_key(std::string_view bytes) {
  Console::State& c = state();
  while (!bytes.empty()) {
    // kbhit() gives 0 without asking for the next kbhit_countdown - 1 calls
    // (unless keys are already read): so many bytes, and the next one whose
    // test asks, go in one write.
    const std::size_t n = c.key_read_ahead ? 1 : std::min<std::size_t>(bytes.size(), c.kbhit_countdown);
    out_write(bytes.substr(0, n));
    bytes.remove_prefix(n);
    c.kbhit_countdown -= static_cast<unsigned>(n - 1);
    if (kbhit()) return true;
  }
  return false;
}

void out_putc(int byte) {
  Console::State& c = state();
  const auto b = static_cast<std::uint8_t>(byte);
  if (c.records_stdout) {
    const char ch = static_cast<char>(b);
    out_write(std::string_view(&ch, 1));
    return;
  }
  // One byte a call (a program writing with putc): a glyph outside any
  // sequence goes straight to the screen, and the bytes of the common
  // sequences take the parser's inline steps.
  AnsiParser& parser = c.ansi_parser;
  if (parser.in_ground()) [[likely]] {
    if (b >= 0x20) [[likely]] {
      c.ansi_state.put_glyph(c.screen, b);
    } else if (b == 0x1B) {
      parser.start_escape();
    } else {
      parser.feed_byte(b, c.ansi_state);
    }
    return;
  }
  parser.sequence_step(b, c.ansi_state);
}

void out_puts(const char* text) {
  out_write(text);
  out_write("\n");
}

int out_printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = format_v(format, args);
  va_end(args);
  out_write(text);
  return static_cast<int>(text.size());
}

const Screen& screen() { return state().screen; }

void sync() {
  Console::State& c = state();
  c.frontend->present(c.screen);
}

}  // namespace console
