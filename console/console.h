// The text console: the one door to the screen, the keyboard, time, standard
// output and other programs.
//
// The magazine's code draws on an 80x25 text screen of cells the way a DOS
// program does: conio-style calls (window, gotoxy, colours, cprintf), direct
// writes into display memory, and standard output through an ANSI.SYS-style
// driver. All of them act on one model (screen.h) owned by the installed
// Console; a Frontend (frontend.h) shows that model on a real terminal or
// records it for tests, and hands keys and time back.
//
// Positions are 1-based (column, row). Colours are the 16 text colours of the
// PC (0 black ... 7 light grey, 8 dark grey ... 15 white); a foreground plus
// 128 blinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string_view>

namespace console {

class Frontend;
struct Screen;

// The console behind the calls below. What it holds (screen model, conio
// window and colours, ANSI driver, frontend) is internal to the console layer.
class Console {
 public:
  struct State;
  explicit Console(std::unique_ptr<State> state);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// Installs the console that the calls below act on, with its frontend, and
// gives the previous one back. Tests install a fresh console per test.
std::unique_ptr<Console> install(std::unique_ptr<Console> console);

// Makes a console over a frontend: blank light grey on black screen, full
// window, cursor at (1,1), normal cursor shape.
std::unique_ptr<Console> make_console(std::unique_ptr<Frontend> frontend);
Frontend& frontend();

// --- conio ----------------------------------------------------------------

constexpr int C80 = 3;        // textmode: 80x25 colour text
constexpr int _NOCURSOR = 0;  // _setcursortype shapes
constexpr int _NORMALCURSOR = 2;
constexpr int BLINK = 128;

void textmode(int mode);
void window(int left, int top, int right, int bottom);
void clrscr();
void gotoxy(int x, int y);
int wherex();  // relative to the window
int wherey();
void textcolor(int color);
void textbackground(int color);
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void _setcursortype(int type);

// Keyboard: kbhit() is cheap (no system call per call) and reads nothing;
// getch() waits (drawing the screen first) and gives one byte; an extended
// key gives 0 and then its scan code.
int kbhit();
int getch();
// Reads one key whole: an extended key's scan code is read with its 0, so a
// scan code that happens to equal a letter ("Y" is Shift+F6's) never counts
// as that letter. Gives the key byte, 0 for an extended key.
int getkey();

// Waits ms milliseconds (drawing the screen first).
void delay(unsigned ms);

// Display memory at B800:0000: 25 rows of 80 cells, two bytes a cell
// (character, attribute), 160 bytes a row. Writes show at the next sync point
// and change neither the cursor nor the current colours.
constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;
constexpr std::size_t kVideoBytes = kScreenCols * kScreenRows * 2;
std::uint8_t* video_memory();

// --- standard output through the ANSI driver --------------------------------
// Bytes go into the same screen and cursor as cprintf, with the driver's own
// colour state. Nothing here reaches the real terminal raw.

int out_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void out_puts(const char* text);  // like puts: the text, then "\n"
void out_putc(int byte);          // one byte, unbuffered
void out_write(std::string_view bytes);
// Writes `bytes` as out_putc would one at a time with a kbhit() after each,
// and stops after the byte whose key test finds a key: true then. The bytes
// between two tests that cannot find one (kbhit asks the terminal only now
// and then) go to the driver in one write.
bool out_write_until_key(std::string_view bytes);

// --- programs and memory ----------------------------------------------------

constexpr int P_WAIT = 0;
// Runs the program file `path` as named (no PATH search) with exactly `argv`
// (argv[0] first), hands the terminal to it, waits for its end and takes the
// terminal back (redrawing everything). Gives its exit status, or -1 when it
// cannot run at all (missing, not executable, not a program).
int spawnl(int mode, const char* path, std::initializer_list<const char*> argv);

// Free memory of the machine in bytes (MemAvailable), untruncated.
unsigned long farcoreleft();
unsigned long coreleft();

// --- files and signals ------------------------------------------------------

// Opens `path` for reading as std::fopen does, but only a regular file: a FIFO, a
// device, a socket or a directory counts as a file that cannot be opened
// (null, errno EINVAL), and the open never waits for a FIFO's writer.
std::FILE* fopen_regular(const char* path, const char* mode);

// Ends the program at once, the terminal given back, when a terminating
// signal has come in, as every wait of the console does. No system call:
// a loop over outside data may call it for every byte it reads.
void end_if_signalled();

// Draws the screen now (a sync point outside the calls above, e.g. at exit).
void sync();

// The screen model as it is now, cursor included (e.g. for release_terminal).
const Screen& screen();
// Calls `callback` with each row that scrolls off the top of the screen,
// just before it goes (see Screen::on_scrolled_off); nullptr for none.
void on_scrolled_off(void (*callback)(void* context, const std::uint8_t* row), void* context);

}  // namespace console
