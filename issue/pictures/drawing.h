// Drawn pictures: a PNG or GIF from any paint program made into one of the
// issue's pictures for a video mode. The drawing is scaled to fill as much
// of the 4:3 screen as it can with its own shape kept (square pixels in the
// drawing; bars of black above and below, or left and right, where the
// shapes differ), then reduced to at most 256 colours with libimagequant,
// dithered or not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "issue/pictures/gif_output.h"
#include "issue/pictures/scene.h"

namespace kel::picture_maker {

// What a drawing may be: a file of at most kMaxDrawingBytes whose picture is
// at most kMaxDrawingSide pixels each way.
inline constexpr std::int64_t kMaxDrawingBytes = 64 << 20;
inline constexpr int kMaxDrawingSide = 4096;

struct RgbaDrawing {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4, rows top down
};

// Reads a PNG (any colour type and depth libpng reads) or the first frame of
// a GIF. Throws std::runtime_error with the reason alone (no file name):
// unreadable, empty, not a PNG or GIF, or over the limits above.
RgbaDrawing read_drawing(const std::string& path);

// Scales the drawing into the mode's 4:3 screen, centred on black; a
// transparent drawing is seen over black. Averages in linear light.
RgbImage fit_to_screen(const RgbaDrawing& drawing, PictureSize mode);

// "640x480", "320x200" (a trailing "x256" allowed) or one of the issue's
// picture files ("KEL7.DAT"), whose mode the picture table gives. Throws
// std::runtime_error naming what it cannot use.
PictureSize parse_mode(const std::string& text);

// DRAWING file in, GIF file out, with the magazine's comment. Throws
// std::runtime_error with one line, "DRAWING: why"; on any failure nothing
// is left at `gif_path`.
void import_drawing(const std::string& drawing_path, PictureSize mode, bool dither,
                    const std::string& gif_path);

}  // namespace kel::picture_maker
