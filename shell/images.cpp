// The three full-screen text images: each show function puts 80x25 colour
// text back (whatever mode a picture left), blanks the screen and copies its
// image into display memory in one pass, so the whole screen changes at
// once. The images are compiled from issue/art/ at build time.
#include "shell/images.h"

#include "console/console.h"

using namespace console;

namespace {

void ShowImage(const PicBuf& image) {
  textmode(C80);
  clrscr();
  std::uint8_t* cells = video_memory();
  for (int i = 0; i < kScreenCols * kScreenRows; ++i) {
    cells[2 * i] = static_cast<std::uint8_t>(image[i] & 0xFF);
    cells[2 * i + 1] = static_cast<std::uint8_t>(image[i] >> 8);
  }
}

}  // namespace

void ShowReader() { ShowImage(images::kReader); }
void Closer() { ShowImage(images::kCloser); }
void MainMenu() { ShowImage(images::kMainMenu); }
