// The article loader: reads one record of the article data file (title,
// author, up to 200 lines of text) into the fixed buffers the viewer draws
// from. Records are found only through TextOff; the file has no directory.
//
// Records are laid out as articles/record.h says.
#include <cstdio>
#include <cstring>

#include "articles/articles.h"
#include "articles/record.h"
#include "console/console.h"
#include "menus/menus.h"
#include "shell/common.h"

using namespace console;

std::int16_t article = 1;
char Title[31];
char Author[31];
char Buffer[200][81];
std::int16_t lastline = 0;

namespace {

constexpr int kRows = 200;
constexpr int kLastColumn = 80;  // rows have columns 0..80
constexpr int kTabWidth = 5;

bool IsMarker(int byte) { return byte == EOF || record::is_marker(byte); }

// The next byte of the data file. A field or a text has no bound but its
// marker (a title may run on for gigabytes), so every few thousand bytes
// are also a point where a terminating signal ends the program.
int NextByte() {
  static unsigned count = 0;
  if ((++count & 0xFFF) == 0) end_if_signalled();
  return getc_unlocked(dfp);
}

// Reads a field up to its marker (consumed), keeping the first 31 bytes.
void ReadField(char (&field)[31]) {
  int stored = 0;
  for (int byte = NextByte(); !IsMarker(byte); byte = NextByte())
    if (stored < 31) field[stored++] = static_cast<char>(byte);
}

// Reads the text into Buffer; gives the number of rows ended.
int ReadText() {
  int x = 0, y = 0;
  // CRs alone never end a row: the loop is bounded by the marker only.
  for (int byte = NextByte(); !IsMarker(byte); byte = NextByte()) {
    bool row_ended = false;
    switch (byte) {
      case '\r': x = 0; break;
      case '\n':
        row_ended = true;  // the column stays where it was
        break;
      case '\t':
        x += kTabWidth;  // the columns passed over keep what they held
        if (x > kLastColumn) {
          x = 0;
          row_ended = true;
        }
        break;
      default:
        Buffer[y][x] = static_cast<char>(byte);
        if (++x > kLastColumn) {  // the 81st column was just filled
          x = 0;
          row_ended = true;
        }
        break;
    }
    if (row_ended && ++y == kRows) break;
  }
  return y;
}

}  // namespace

void ClearBuffer() {
  std::memset(Buffer, ' ', sizeof Buffer);
  std::memset(Title, ' ', sizeof Title);
  std::memset(Author, ' ', sizeof Author);
  lastline = 0;
}

std::int16_t ReadInArticle() {
  ClearBuffer();
  if (!record::seek(dfp, article)) {
    DrawMainMenu();
    gotoxy(1, 1);
    ReportError("cannot find article!\n");
    return -1;
  }
  // The file is locked once for the record: with other threads running (the
  // sound kit's), fgetc would take the stream's lock for every byte.
  flockfile(dfp);
  ReadField(Title);
  ReadField(Author);
  lastline = static_cast<std::int16_t>(ReadText());
  funlockfile(dfp);
  if (lastline == 0) lastline = 1;
  NormalText();
  return 1;
}
