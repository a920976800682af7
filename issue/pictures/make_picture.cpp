// The picture maker as the build and contributors run it:
//
//   kel_make_picture SCENE OUTPUT.GIF
//       paints a scene (see scene.h) at its picture's size
//   kel_make_picture --import DRAWING --mode MODE [--dither | --no-dither] OUTPUT.GIF
//       makes a drawn PNG or GIF into a picture for MODE: 640x480, 320x200
//       or one of the picture files (KEL7.DAT); dithered unless
//       --no-dither
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "issue/pictures/drawing.h"
#include "issue/pictures/picture_maker.h"

namespace {

int usage(const char* program) {
  std::fprintf(
      stderr,
      "usage: %s SCENE OUTPUT.GIF\n"
      "       %s --import DRAWING --mode 640x480|320x200|KELn.DAT [--dither|--no-dither] OUTPUT.GIF\n",
      program, program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace pm = kel::picture_maker;
  try {
    if (argc == 3 && argv[1][0] != '-') {
      pm::make_picture(argv[1], argv[2]);
      return 0;
    }
    std::string drawing, mode, output;
    bool dither = true;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--import" && i + 1 < argc)
        drawing = argv[++i];
      else if (arg == "--mode" && i + 1 < argc)
        mode = argv[++i];
      else if (arg == "--dither")
        dither = true;
      else if (arg == "--no-dither")
        dither = false;
      else if (arg.empty() || arg[0] != '-' || arg == "-") {
        if (!output.empty()) return usage(argv[0]);
        output = arg;
      } else {
        return usage(argv[0]);
      }
    }
    if (drawing.empty() || mode.empty() || output.empty()) return usage(argv[0]);
    pm::import_drawing(drawing, pm::parse_mode(mode), dither, output);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
