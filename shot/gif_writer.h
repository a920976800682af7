// Animated GIFs of screen pictures, written with giflib: one global colour
// table, each frame after the first stored as the rectangle that changed,
// looping for ever. Frames are streamed, so a long run costs the memory of
// two pictures, not of all of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "shot/vga_render.h"

struct GifFileType;

namespace shot {

// GIF delays count hundredths of a second, so a delay in milliseconds is
// rounded to the nearest one; it is at least 1, because viewers play a
// delay of 0 as fast as they can (or at 100 ms), which would lose a frame
// that really was on the screen. An 8 ms step plays as 10 ms.
unsigned gif_delay_cs(unsigned long long delay_ms);

// Adds the colours of `image` that `palette` lacks, in order of first use.
void add_colours(const Image& image, std::vector<std::uint32_t>& palette);

class GifWriter {
 public:
  // Starts `path` for frames of width x height in the colours of `palette`
  // (at most 256). The file appears under its name only at finish(); until
  // then it is written beside it. Throws std::runtime_error.
  GifWriter(const std::filesystem::path& path, int width, int height,
            const std::vector<std::uint32_t>& palette);
  ~GifWriter();  // without finish(): the partial file is removed
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;

  // Throws std::runtime_error for a frame of another size or colour.
  void add(const Image& image, unsigned delay_cs);
  void finish();

 private:
  std::filesystem::path path_;
  std::filesystem::path partial_;
  int width_;
  int height_;
  std::vector<std::uint32_t> palette_;
  GifFileType* gif_ = nullptr;
  Image previous_;
};

struct GifFrame {
  Image image;
  unsigned delay_cs;
};

// All frames at once: the palette is theirs. Throws std::runtime_error when
// there are none, they differ in size or use more than 256 colours, or the
// file cannot be written.
void write_gif(const std::filesystem::path& path, const std::vector<GifFrame>& frames);

}  // namespace shot
