// The animated GIF writer over giflib's encoder.
//
// Frames stay on the screen until they are painted over (disposal "do not
// dispose"), so each frame after the first carries only the bounding box of
// the pixels that changed: a menu pass of a few cells costs a few hundred
// bytes, not a whole 720x400 screen.
#include "shot/gif_writer.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <unordered_map>

namespace shot {
namespace {

constexpr unsigned kMaxDelayCs = 0xFFFF;  // the field is 16 bits wide

struct Box {
  int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; empty when right < left
  bool empty() const { return right < left; }
};

Box changed_box(const Image& before, const Image& after) {
  Box box{after.width, after.height, -1, -1};
  for (int y = 0; y < after.height; ++y) {
    for (int x = 0; x < after.width; ++x) {
      if (before.at(x, y) == after.at(x, y)) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

// The colours of all frames in order of first use, with their indices.
struct Palette {
  std::vector<std::uint32_t> colors;
  std::unordered_map<std::uint32_t, GifPixelType> index;
};

Palette collect_palette(const std::vector<GifFrame>& frames) {
  Palette palette;
  for (const GifFrame& frame : frames) {
    for (const std::uint32_t pixel : frame.image.pixels) {
      if (palette.index.contains(pixel)) continue;
      if (palette.colors.size() == 256) throw std::runtime_error("GIF: the frames use more than 256 colours");
      palette.index.emplace(pixel, static_cast<GifPixelType>(palette.colors.size()));
      palette.colors.push_back(pixel);
    }
  }
  return palette;
}

void check(int result, GifFileType* gif, const char* what) {
  if (result != GIF_ERROR) return;
  throw std::runtime_error(std::string("GIF: ") + what + ": " + GifErrorString(gif->Error));
}

}  // namespace

unsigned gif_delay_cs(unsigned long long delay_ms) {
  const unsigned long long cs = (delay_ms + 5) / 10;
  return static_cast<unsigned>(std::clamp<unsigned long long>(cs, 1, kMaxDelayCs));
}

void write_gif(const std::filesystem::path& path, const std::vector<GifFrame>& frames) {
  if (frames.empty()) throw std::runtime_error("GIF: no frames");
  const int width = frames.front().image.width;
  const int height = frames.front().image.height;
  for (const GifFrame& frame : frames) {
    if (frame.image.width != width || frame.image.height != height) {
      throw std::runtime_error("GIF: frames differ in size");
    }
  }

  const Palette palette = collect_palette(frames);
  // giflib wants a colour table of a power-of-two size; the rest is unused.
  int table_size = 2;
  while (table_size < static_cast<int>(palette.colors.size())) table_size *= 2;
  std::vector<GifColorType> table(table_size, GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < palette.colors.size(); ++i) {
    const std::uint32_t c = palette.colors[i];
    table[i] = GifColorType{static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8),
                            static_cast<GifByteType>(c)};
  }

  // Written beside the target and renamed over it, so a failed run leaves
  // no half-written picture under the final name.
  std::filesystem::path partial = path;
  partial += ".part";
  // Opened here rather than by giflib, which would make the file readable
  // by its owner only; this way the umask decides, as for any new file.
  const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  int error = 0;
  GifFileType* gif = EGifOpenFileHandle(fd, &error);
  if (gif == nullptr) {
    close(fd);
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    throw std::runtime_error("cannot write " + path.string() + ": " + GifErrorString(error));
  }
  try {
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = GifMakeMapObject(table_size, table.data());
    if (map == nullptr) throw std::runtime_error("GIF: out of memory");
    const int screen_result = EGifPutScreenDesc(gif, width, height, 8, 0, map);
    GifFreeMapObject(map);
    check(screen_result, gif, "screen");

    // Loop for ever (the application extension browsers read).
    static constexpr GifByteType kLoopApp[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static constexpr GifByteType kLoopForever[] = {1, 0, 0};
    check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE), gif, "loop");
    check(EGifPutExtensionBlock(gif, sizeof kLoopApp, kLoopApp), gif, "loop");
    check(EGifPutExtensionBlock(gif, sizeof kLoopForever, kLoopForever), gif, "loop");
    check(EGifPutExtensionTrailer(gif), gif, "loop");

    std::vector<GifPixelType> line(width);
    for (std::size_t f = 0; f < frames.size(); ++f) {
      const Image& image = frames[f].image;
      Box box{0, 0, width - 1, height - 1};
      if (f > 0) {
        box = changed_box(frames[f - 1].image, image);
        // Two equal pictures in a row still hold their time on the screen.
        if (box.empty()) box = Box{0, 0, 0, 0};
      }

      GraphicsControlBlock control{};
      control.DisposalMode = DISPOSE_DO_NOT;
      control.UserInputFlag = false;
      control.DelayTime = static_cast<int>(std::min(frames[f].delay_cs, kMaxDelayCs));
      control.TransparentColor = NO_TRANSPARENT_COLOR;
      GifByteType extension[4];
      const std::size_t extension_size = EGifGCBToExtension(&control, extension);
      check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(extension_size), extension), gif,
            "frame timing");

      const int box_width = box.right - box.left + 1;
      check(EGifPutImageDesc(gif, box.left, box.top, box_width, box.bottom - box.top + 1, false, nullptr), gif,
            "frame");
      for (int y = box.top; y <= box.bottom; ++y) {
        for (int x = 0; x < box_width; ++x) line[x] = palette.index.at(image.at(box.left + x, y));
        check(EGifPutLine(gif, line.data(), box_width), gif, "pixels");
      }
    }
    // giflib frees the handle whatever the result.
    GifFileType* closing = gif;
    gif = nullptr;
    if (EGifCloseFile(closing, &error) == GIF_ERROR) {
      throw std::runtime_error("GIF: closing: " + std::string(GifErrorString(error)));
    }
  } catch (...) {
    if (gif != nullptr) EGifCloseFile(gif, nullptr);
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    throw;
  }

  std::error_code rename_error;
  std::filesystem::rename(partial, path, rename_error);
  if (rename_error) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    throw std::runtime_error("cannot write " + path.string() + ": " + rename_error.message());
  }
}

}  // namespace shot
