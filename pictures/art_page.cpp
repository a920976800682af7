// Art pages: a screen of ANSI art stored in the article data file in the
// place of an article, streamed byte by byte to standard output, where the
// console's ANSI driver turns it into the picture. A key stops the stream;
// a prompt line then waits for Esc.
#include <cstdio>

#include "articles/articles.h"
#include "articles/record.h"
#include "console/console.h"
#include "console/dos_keys.h"
#include "menus/menus.h"
#include "pictures/pictures.h"
#include "shell/common.h"

using namespace console;

int ShowAscii() {
  textbackground(0);
  clrscr();
  if (!record::seek(dfp, article)) {
    DrawMainMenu();
    gotoxy(1, 1);
    ReportError("cannot find ascii!\n");
    return -1;
  }
  // The byte is held in 8 bits, so the end of the file reads as 0xFF and
  // ends the page like a data byte 0xFF. The file is locked once for the
  // page: with the sound kit's threads running, fgetc would take the
  // stream's lock for every byte, which costs more than drawing it.
  flockfile(dfp);
  // A page has no bound but its marker: every few thousand bytes a
  // terminating signal may end the program.
  for (unsigned count = 1;; ++count) {
    if ((count & 0xFFF) == 0) end_if_signalled();
    const auto ch = static_cast<unsigned char>(getc_unlocked(dfp));
    if (!record::is_marker(ch)) out_putc(ch);
    if (kbhit() || record::is_marker(ch)) break;
  }
  funlockfile(dfp);
  while (kbhit()) getch();
  NormalText();
  return 1;
}

void ShowAAscii() {
  article = SelectedArticle();
  if (ShowAscii() < 0) return;

  textbackground(0);
  textcolor(11);
  cprintf("\xFA\xFA");
  textcolor(3);
  cprintf("\xFA\xFA");
  textcolor(8);
  cprintf("\xFA\xFA");
  _setcursortype(_NOCURSOR);
  textcolor(15);
  cprintf("Press ESC to continue!");

  while (getkey() != key::kEsc) {
  }
  DrawMainMenu();
}
