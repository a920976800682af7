// Animated GIFs of screen pictures, written with giflib: one global colour
// table built from the colours the frames use, each frame after the first
// stored as the rectangle that changed, looping for ever.
#pragma once

#include <filesystem>
#include <vector>

#include "shot/vga_render.h"

namespace shot {

struct GifFrame {
  Image image;         // every frame has the first frame's size
  unsigned delay_cs;   // how long it shows, in 1/100 s
};

// GIF delays count hundredths of a second, so a delay in milliseconds is
// rounded to the nearest one; it is at least 1, because viewers play a
// delay of 0 as fast as they can (or at 100 ms), which would lose a frame
// that really was on the screen. An 8 ms step plays as 10 ms.
unsigned gif_delay_cs(unsigned long long delay_ms);

// Throws std::runtime_error when the file cannot be written or the frames
// use more than 256 colours.
void write_gif(const std::filesystem::path& path, const std::vector<GifFrame>& frames);

}  // namespace shot
