// Art pages: a screen of ANSI art stored in the article data file in the
// place of an article, streamed to standard output, where the console's
// ANSI driver turns it into the picture. A key stops the stream; a prompt
// line then waits for Esc.
#include <cstdio>
#include <string_view>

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
  // The page is read in blocks and goes to standard output up to its marker
  // (or the end of the file, which ends it as a marker does) as if byte by
  // byte with the key test after each: a key stops it after the byte whose
  // test found the key. A page has no bound but its marker, so a
  // terminating signal is looked for between blocks.
  char block[4096];
  for (;;) {
    end_if_signalled();
    const std::size_t got = std::fread(block, 1, sizeof block, dfp);
    const std::size_t page = record::page_bytes(block, got);
    if (out_write_until_key(std::string_view(block, page)) || page < sizeof block) break;
  }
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
