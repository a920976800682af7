// The main module: the start-up dialogue, the main loop that drives the
// menus, the quit sequence with the closing screen, and NormalText.
//
// It owns the two answers of the dialogue (VGA, SB), the loop flag and the
// open article data file. Everything here runs in the one thread of control;
// the music plays beside it inside the sound kit.
#include "shell/kmain.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "console/console.h"
#include "console/dos_keys.h"
#include "menus/menus.h"
#include "pictures/pictures.h"
#include "shell/images.h"
#include "sound/modcode.h"

using namespace console;

std::int16_t VGA = 0;
std::int16_t SB = 0;
std::int16_t done = 0;
const char* datafile1 = "KEL2.DAT";
std::FILE* dfp = nullptr;

namespace {

// Offers the two answers and reads keys until one is y, Y, n or N; gives 1
// for yes, 0 for no.
int AskYesNo() {
  out_printf("\n\tY \xFE Yes  ");
  out_printf("\n\tN \xFE No   ");
  out_printf("\nChoice: ");
  for (;;) {
    switch (getkey()) {
      case 'y':
      case 'Y': return 1;
      case 'n':
      case 'N': return 0;
      default: break;  // dropped without echo
    }
  }
}

}  // namespace

void NormalText() {
  out_printf("\x1b[0;m");
  textcolor(7);
  textbackground(0);
}

void ReportError(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  std::string message(static_cast<std::size_t>(std::vsnprintf(nullptr, 0, format, args)), '\0');
  std::vsnprintf(message.data(), message.size() + 1, format, again);
  va_end(again);
  va_end(args);

  textcolor(140);
  textbackground(0);
  cprintf("ERROR: ");
  textcolor(12);
  cprintf("%s", message.c_str());
  textcolor(15);
}

int KMS() {
  clrscr();
  textcolor(15);
  textbackground(0);

  out_printf("\n\xC4\xC4\xFA Kelmarith Magazine");
  out_printf("\n\xC4\xC4\xFA Issue Number Nine");
  out_printf("\n\nCan you support 640x480x256 and 320x200x256 pictures?\n");
  if (AskYesNo() == 0) {
    out_printf("N");
    VGA = 0;
    out_printf("\n\nOpening/Closing VGA turned OFF!");
  } else {
    out_printf("Y");
    VGA = 1;
    out_printf("\n\nOpening/Closing VGA turned ON!");
  }

  out_printf("\n\n\nDo you have a soundcard you wish to use?\n");
  if (AskYesNo() == 0) {
    out_printf("N");
    SB = 0;
    out_printf("\n\nNo sound card set.");
    out_printf("\nLoading KELMARITH...\n");
    delay(2000);
  } else {
    out_printf("Y");
    SB = 1;
    out_printf("\n\nRunning soundcard and music init...");
    out_printf("\nLoading KELMARITH...\n");
    delay(2500);
    InitSong();  // a failed start-up only means a silent run
  }

  clrscr();
  return 0;
}

void Closing() {
  if (VGA == 1) LaunchViewer(kClosingPicture.mode, kClosingPicture.file);
  if (SB == 1) EndSong();

  clrscr();
  Closer();

  // Three dots on each side, shading inwards from light magenta to dark grey.
  struct Dot {
    int color, left, right;
  };
  for (const Dot dot : {Dot{13, 25, 54}, Dot{5, 26, 53}, Dot{8, 27, 52}}) {
    textcolor(dot.color);
    gotoxy(dot.left, 24);
    cprintf("\xFA");
    gotoxy(dot.right, 24);
    cprintf("\xFA");
  }
  _setcursortype(_NOCURSOR);
  gotoxy(29, 24);
  textcolor(15);
  cprintf("Press ESC to continue!");

  while (getkey() != key::kEsc) {
  }
}

namespace kmain {

void MainLoopKey(int ch) {
  switch (ch) {
    case key::kEsc: done = 1; break;
    case key::kEnter:
    case key::kSpace: {
      ActionFn action = Action[currentmenu - 1][currentselect - 1];
      if (action != nullptr) action();
      break;
    }
    case key::kExtended:
      switch (getch()) {
        case scan::kLeft:
          if (--currentmenu < 1) currentmenu = 2;
          currentselect = 1;
          EraseMenu();
          DrawToolBar();
          DrawMenu();
          break;
        case scan::kRight:
          if (++currentmenu > 2) currentmenu = 1;
          currentselect = 1;
          EraseMenu();
          DrawToolBar();
          DrawMenu();
          break;
        case scan::kUp:
          if (--currentselect < 1) currentselect = NumSelect[currentmenu - 1];
          DrawMenuSelects();
          break;
        case scan::kDown:
          if (++currentselect > NumSelect[currentmenu - 1]) currentselect = 1;
          DrawMenuSelects();
          break;
        default: break;
      }
      break;
    default: break;
  }
}

int main() {
  KMS();

  if (VGA == 1) LaunchViewer(kOpeningPicture.mode, kOpeningPicture.file);

  dfp = fopen_regular(datafile1, "rb");
  if (dfp == nullptr) {
    out_printf("\n");
    ReportError("%s data file not found or can't read!\n", datafile1);
  }

  clrscr();
  InitVars();
  DrawMainMenu();

  // The loop waits for each key instead of polling: a pass without a key
  // does nothing, so the behaviour is the same and an idle magazine costs
  // no CPU.
  while (done == 0) MainLoopKey(getch());

  if (dfp != nullptr) {
    std::fclose(dfp);
    dfp = nullptr;
  }
  NormalText();
  Closing();
  _setcursortype(_NORMALCURSOR);
  clrscr();
  out_printf("KELMARITH Magazine \xFA Blowing you past the future, into cyberspace!\n");
  return 0;
}

}  // namespace kmain
