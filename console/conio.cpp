// The conio-style operations, keys, time and standard output over the
// installed Console. Conio draws in its window with its own colours; standard
// output goes through the ANSI driver (art_stream.cpp, ansi_parser.cpp,
// ansi_state.cpp) on the whole screen. Both move the one cursor of the
// screen model.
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
      case '\n': window_line_feed(c); break;
      case '\r': s.cursor_col = c.win_left; break;
      case 7: c.frontend->bell(); break;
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

int kbhit() { return state().out.key_hit() ? 1 : 0; }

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

void out_write(std::string_view bytes) { state().out.write(bytes); }

bool out_write_until_key(std::string_view bytes) { return state().out.write_until_key(bytes); }

void out_putc(int byte) {
  const char ch = static_cast<char>(byte);
  state().out.write(std::string_view(&ch, 1));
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

void on_scrolled_off(Screen::ScrolledOff callback, void* context) {
  state().screen.on_scrolled_off(callback, context);
}

void sync() {
  Console::State& c = state();
  c.frontend->present(c.screen);
}

}  // namespace console
