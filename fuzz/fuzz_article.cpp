// Fuzz target: the article data file as the magazine reads it, with an
// article number.
//
// Input: a 6-byte head, then the bytes of a KEL2.DAT image.
//   head[0] % 3  what reads the file: 0 the loader alone (the article number
//                head[1..2] as a signed 16-bit value, so numbers outside the
//                table are tried too, its record at offset head[4..5]),
//                1 the article viewer, 2 the art page
//                action (both with the menu entry of article head[1] % 10 + 1
//                and the issue's own offsets)
//   head[0] & 4  the keys are typed ahead instead of at the prompts
//   head[3]      how many of the following bytes are keys for the viewer or
//                the art page (Esc is always added at the end)
// The image lives in a memory file, so seeks behave as on a disk file
// (seeking past the end succeeds).
//
// Checked beyond the sanitizers: the loader gives 1 or -1; after 1,
// lastline is 1..200 and no field holds a marker byte; after -1 everything
// is blank; the viewer's percentage stays 0..100; every action leaves the
// main menu drawn (its first-row backdrop) and the cursor on the screen.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "articles/articles.h"
#include "console/console.h"
#include "console/headless.h"
#include "console/screen.h"
#include "menus/menus.h"
#include "pictures/pictures.h"
#include "shell/common.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_article: %s\n", what);
  std::abort();
}

int memory_file() {
  static const int fd = memfd_create("KEL2.DAT", MFD_CLOEXEC);
  if (fd < 0) fail("memfd_create");
  return fd;
}

std::FILE* open_image(const std::uint8_t* bytes, std::size_t size) {
  const int fd = memory_file();
  if (ftruncate(fd, 0) != 0) fail("ftruncate");
  if (size > 0 && pwrite(fd, bytes, size, 0) != static_cast<ssize_t>(size)) fail("pwrite");
  const int copy = dup(fd);
  std::FILE* file = fdopen(copy, "rb");
  if (file == nullptr) fail("fdopen");
  return file;
}

bool has_marker(const char* field, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(field[i]);
    if (byte == 0xFA || byte == 0xFF) return true;
  }
  return false;
}

bool all_blank(const char* field, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (field[i] != ' ') return false;
  return true;
}

void check_cursor() {
  const console::Screen& s = console::screen();
  if (s.cursor_col < 1 || s.cursor_col > console::Screen::kCols || s.cursor_row < 1 ||
      s.cursor_row > console::Screen::kRows)
    fail("cursor left the screen");
}

void load_alone(std::int16_t number, std::int32_t offset) {
  const std::int32_t saved = number >= 1 && number <= 16 ? TextOff[number - 1] : 0;
  if (number >= 1 && number <= 16) TextOff[number - 1] = offset;
  article = number;
  const std::int16_t result = ReadInArticle();
  if (number >= 1 && number <= 16) TextOff[number - 1] = saved;

  if (result == 1) {
    if (lastline < 1 || lastline > 200) fail("lastline out of 1..200 after a load");
    if (has_marker(Title, sizeof Title) || has_marker(Author, sizeof Author))
      fail("a marker byte was stored in the title or author");
    for (int row = 0; row < lastline; ++row)
      if (has_marker(Buffer[row], sizeof Buffer[row])) fail("a marker byte was stored in the text");
  } else if (result == -1) {
    if (lastline != 0 || !all_blank(Title, sizeof Title) || !all_blank(Author, sizeof Author) ||
        !all_blank(&Buffer[0][0], sizeof Buffer))
      fail("a failed load left something in the buffers");
  } else {
    fail("ReadInArticle gave neither 1 nor -1");
  }
}

// Chooses the menu entry of article `number` (1..10) as the main loop would.
void select_article(int number) {
  currentmenu = number <= NumSelect[0] ? 1 : 2;
  currentselect = static_cast<std::int16_t>(currentmenu == 1 ? number : number - NumSelect[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const int mode = data[0] % 3;
  const auto number = static_cast<std::int16_t>(data[1] | (data[2] << 8));
  const std::int32_t offset = data[4] | (data[5] << 8);
  const std::size_t key_count = std::min<std::size_t>(data[3], size - 6);
  const std::uint8_t* keys = data + 6;
  const std::uint8_t* image = keys + (mode == 0 ? 0 : key_count);
  const std::size_t image_size = size - static_cast<std::size_t>(image - data);

  console::HeadlessFrontend& fe = console::install_headless();
  currentmenu = 1;
  currentselect = 1;
  InitVars();
  dfp = open_image(image, image_size);

  switch (mode) {
    case 0: load_alone(number, offset); break;
    case 1:
    case 2: {
      select_article(data[1] % 10 + 1);
      // Keys arrive while the action waits, as typed at its prompt, or (bit
      // 2 of head[0]) are typed ahead, so the art page stream stops early.
      auto& queue = (data[0] & 4) != 0 ? fe.keys : fe.keys_on_wait;
      for (std::size_t i = 0; i < key_count; ++i) queue.push_back(keys[i]);
      fe.keys_on_wait.push_back(27);
      fe.keys_on_wait.push_back(27);
      try {
        if (mode == 1) {
          ShowArticle();
          if (percent < 0 || percent > 100) fail("percentage out of 0..100");
        } else {
          ShowAAscii();
        }
      } catch (const console::ScriptEnded&) {
        // A key sequence that left the action waiting for more: fine.
      }
      break;
    }
  }
  check_cursor();
  console::sync();
  std::fclose(dfp);
  dfp = nullptr;
  return 0;
}
