// The article reader: the reader screen with the article's title, author,
// read percentage and a 14-line window onto its text, scrolled by the cursor
// keys until Esc hands the screen back to the main menu.
#include <cstdint>

#include "articles/articles.h"
#include "console/console.h"
#include "console/dos_keys.h"
#include "menus/menus.h"
#include "shell/common.h"
#include "shell/images.h"

using namespace console;

std::int16_t currentline = 0;
std::int32_t percent = 0;

namespace {

constexpr int kWindowLines = 14;  // rows 6 to 19
constexpr int kPageStep = 13;     // one line of overlap
constexpr int kFirstTextRow = 6;
constexpr std::uint8_t kTextAttr = 9;  // light blue on black

// 0 while a longer article's first window is in view, else how far down the
// bottom row is.
std::int32_t Percentage() {
  if (lastline > kWindowLines && currentline == kWindowLines) return 0;
  return static_cast<std::int32_t>(currentline) * 100 / lastline;
}

// Lower-case letters light grey, every other byte white.
int CharColor(char c) { return (c >= 'a' && c <= 'z') ? 7 : 15; }

void DrawField(const char (&field)[31], int row) {
  for (int i = 0; i < 31; ++i) {
    textcolor(CharColor(field[i]));
    gotoxy(15 + i, row);
    cprintf("%c", field[i]);
  }
}

void Redraw() {
  percent = Percentage();
  DrawPercent();
  DrawText();
}

// Acts on one extended key by the scrolling table.
void Scroll(int scan) {
  switch (scan) {
    case scan::kUp:
      if (--currentline < kWindowLines)
        currentline = kWindowLines;
      else
        Redraw();
      break;
    case scan::kDown:
      if (++currentline > lastline)
        currentline = lastline;
      else
        Redraw();
      break;
    case scan::kPgUp:
      if (currentline > kWindowLines + 3) {
        currentline = static_cast<std::int16_t>(currentline - kPageStep);
        if (currentline < kWindowLines) currentline = kWindowLines;
        Redraw();
      }
      break;
    case scan::kPgDn:
      if (currentline < lastline) {
        currentline = static_cast<std::int16_t>(currentline + kPageStep);
        if (currentline > lastline) currentline = lastline;
        Redraw();
      }
      break;
    case scan::kHome:
      if (currentline > kWindowLines) {
        currentline = kWindowLines;
        Redraw();
      }
      break;
    case scan::kEnd:
      if (currentline < lastline) {
        currentline = lastline;
        Redraw();
      }
      break;
    default: break;
  }
}

}  // namespace

void DrawPercent() {
  _setcursortype(_NOCURSOR);
  textcolor(15);
  textbackground(0);
  gotoxy(71, 23);
  cprintf("%3d", static_cast<int>(percent));
}

void DrawText() {
  textcolor(kTextAttr);
  textbackground(0);
  int first = currentline - (kWindowLines - 1);
  if (first < 1) first = 1;
  // 81 cells a line straight into display memory: the 81st lands on column
  // 1 of the next row, where the next line then overwrites it.
  std::uint8_t* cell = video_memory() + (kFirstTextRow - 1) * kScreenCols * 2;
  for (int n = first; n <= currentline; ++n) {
    std::uint8_t* line = cell + (n - first) * kScreenCols * 2;
    for (int c = 0; c < 81; ++c) {
      line[2 * c] = static_cast<std::uint8_t>(Buffer[n - 1][c]);
      line[2 * c + 1] = kTextAttr;
    }
  }
}

void ShowArticle() {
  std::int16_t finished = 0;

  textmode(C80);
  clrscr();
  NormalText();
  ShowReader();

  article = SelectedArticle();
  if (ReadInArticle() < 0) return;  // the main menu and the report stay

  currentline = kWindowLines;
  if (lastline < currentline) currentline = lastline;
  percent = Percentage();

  textbackground(0);
  DrawField(Title, 22);
  DrawField(Author, 23);
  DrawPercent();
  DrawText();

  // Waits for each key instead of polling: a pass without a key does
  // nothing.
  while (finished == 0) {
    const int ch = getch();
    if (ch == key::kEsc)
      finished = 1;
    else if (ch == key::kExtended)
      Scroll(getch());
  }

  clrscr();
  DrawMainMenu();
}
