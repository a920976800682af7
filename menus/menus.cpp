// The main menu screen: the two-title menu bar, the pull-down box that
// unfolds from its centre, the entry labels with the highlight, and the
// action table that binds each entry to what it opens.
//
// The key loop (shell/kmain.cpp) changes currentmenu and currentselect and
// calls the drawing operations here; every operation leaves the window at the
// full screen.
#include "menus/menus.h"

#include <cstring>

#include "articles/articles.h"
#include "console/console.h"
#include "shell/common.h"
#include "shell/images.h"

using namespace console;

std::int16_t CENTERX = 59;
std::int16_t CENTERY = 13;
std::int16_t TBLOCY = 3;
std::int16_t TBLOCX[2] = {40, 59};
std::int16_t TBNormF = 7, TBNormB = 0;
std::int16_t TBHighF = 15, TBHighB = 0;
std::int16_t SELNorm = 0;
std::int16_t SELHighF = 15, SELHighB = 7;

std::int16_t currentmenu = 1;
std::int16_t currentselect = 1;

std::int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;

ActionFn Action[2][8] = {};

namespace {

constexpr int kBoxBackground = 7;  // light grey panel
constexpr unsigned kPopUpStepMs = 8;
constexpr unsigned kEraseSettleMs = 150;

// Half blocks of the raised frame.
constexpr int kLowerHalf = 220;
constexpr int kLeftHalf = 221;
constexpr int kRightHalf = 222;
constexpr int kUpperHalf = 223;

int LabelLength(int menu, int entry) {
  return static_cast<int>(std::strlen(SELStrings[menu - 1][entry - 1]));
}

}  // namespace

void InitVars() {
  for (auto& menu : Action)
    for (ActionFn& slot : menu) slot = nullptr;
  ClearBuffer();
  for (int entry = 0; entry < 5; ++entry) {
    Action[0][entry] = ShowArticle;
    Action[1][entry] = ShowArticle;
  }
}

void DrawMainMenu() {
  clrscr();
  MainMenu();
  DrawToolBar();
  DrawMenu();
}

void DrawToolBar() {
  for (int i = 1; i <= 2; ++i) {
    gotoxy(TBLOCX[i - 1], TBLOCY);
    if (i == currentmenu) {
      textcolor(TBHighF);
      textbackground(TBHighB);
    } else {
      textcolor(TBNormF);
      textbackground(TBNormB);
    }
    cprintf("%s", TBStrings[i - 1]);
  }
  NormalText();
}

void DrawMenu() {
  int length = 0;
  for (int i = 1; i <= NumSelect[currentmenu - 1]; ++i)
    if (LabelLength(currentmenu, i) > length) length = LabelLength(currentmenu, i);
  length /= 2;
  const int height = NumSelect[currentmenu - 1] - 1;

  x1 = static_cast<std::int16_t>(CENTERX - length - 2);
  x2 = static_cast<std::int16_t>(CENTERX + length + 2);
  y1 = static_cast<std::int16_t>(CENTERY - height - 2);
  y2 = static_cast<std::int16_t>(CENTERY + height + 2);

  PopUp();

  window(x1 + 1, y1 + 1, x2 - 1, y2 - 1);
  textbackground(kBoxBackground);
  clrscr();

  // One row taller than the box: writing the bottom-right frame cell moves
  // the cursor into that spare row instead of scrolling the box.
  window(x1, y1, x2, y2 + 1);
  for (int i = 2; i <= y2 - y1; ++i) {
    gotoxy(1, i);
    textcolor(15);
    cprintf("%c", kLeftHalf);
    gotoxy(x2 - x1 + 1, i);
    textcolor(8);
    cprintf("%c", kRightHalf);
  }
  textbackground(0);
  for (int i = 1; i <= x2 - x1 + 1; ++i) {
    gotoxy(i, 1);
    textcolor(15);
    cprintf("%c", kLowerHalf);
    gotoxy(i, y2 - y1 + 1);
    textcolor(8);
    cprintf("%c", kUpperHalf);
  }
  window(1, 1, 80, 25);

  DrawMenuSelects();
}

void PopUp() {
  int a1 = CENTERX - 1, a2 = CENTERX + 1;
  int b1 = CENTERY - 1, b2 = CENTERY + 1;
  textbackground(kBoxBackground);
  // Each bound moves outwards one step a pass until it reaches its limit; the
  // area cleared lies one cell inside the bounds.
  do {
    window(a1 + 1, b1 + 1, a2 - 1, b2 - 1);
    clrscr();
    if (x1 + 1 < a1) --a1;
    if (y1 + 1 < b1) --b1;
    if (x2 - 1 > a2) ++a2;
    if (y2 - 1 > b2) ++b2;
    delay(kPopUpStepMs);
  } while (x1 + 1 < a1 || y1 + 1 < b1 || x2 - 1 > a2 || y2 - 1 > b2);
  window(1, 1, 80, 25);
}

void DrawMenuSelects() {
  int y = y1 + 2;
  for (int i = 1; i <= NumSelect[currentmenu - 1]; ++i) {
    const int length = LabelLength(currentmenu, i) / 2;
    if (i == currentselect) {
      textcolor(SELHighF);
      textbackground(SELHighB);
    } else {
      textcolor(SELNorm);
      textbackground(kBoxBackground);
    }
    gotoxy(CENTERX - length, y);
    cprintf("%s", SELStrings[currentmenu - 1][i - 1]);
    y += 2;
  }
}

void EraseMenu() {
  NormalText();
  window(x1, y1, x2, y2);
  clrscr();
  window(1, 1, 80, 25);
  delay(kEraseSettleMs);
}

void QuitMenu() { done = 1; }

std::int16_t SelectedArticle() {
  int number = currentselect;
  for (int m = 1; m < currentmenu; ++m) number += NumSelect[m - 1];
  return static_cast<std::int16_t>(number);
}
