// The picture maker as the build runs it:
//
//   kel_make_picture SCENE OUTPUT.GIF
#include <cstdio>
#include <exception>

#include "issue/pictures/picture_maker.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SCENE OUTPUT.GIF\n", argv[0]);
    return 2;
  }
  try {
    kel::picture_maker::make_picture(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
