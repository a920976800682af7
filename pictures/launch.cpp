// Full-screen pictures: the viewer program KEL0.DAT is run on a picture file
// in a video mode and the magazine waits for it. The magazine relies only on
// the argument list, the wait, and -1 for a viewer that cannot run.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "console/console.h"
#include "menus/menus.h"
#include "pictures/pictures.h"
#include "shell/common.h"

using namespace console;

std::int16_t pic = 1;

namespace {
constexpr int kPictureMenu = 6;  // the menu whose entries pick pictures 1..8
}

int LaunchViewer(const char* mode, const char* file) {
  // By its absolute path in the issue folder (the current folder since the
  // start), never looked up anywhere else; its argv[0] stays its name.
  std::error_code ec;
  const std::string path = (std::filesystem::current_path(ec) / kViewerProgram).string();
  return spawnl(P_WAIT, ec ? kViewerProgram : path.c_str(),
                {kViewerProgram, "-SUPPRESS", "-Q", "-M", mode, file});
}

void ShowVGA() {
  const PictureFile& picture = kPictures[pic - 1];
  if (LaunchViewer(picture.mode, picture.file) == -1) {
    gotoxy(1, 1);
    ReportError(
        "KEL0.DAT does not exist, or not enough memory!\r\n"
        "Free Memory: %lu bytes free\r\n"
        "Free Near Memory: %lu bytes free\r\n"
        "press any key to continue\r\n",
        farcoreleft(), coreleft());
    getkey();
  }
  _setcursortype(_NOCURSOR);
}

void ShowAPic() {
  if (currentmenu == kPictureMenu && currentselect >= 1 && currentselect <= 8) pic = currentselect;
  ShowVGA();
  NormalText();
  DrawMainMenu();
}
