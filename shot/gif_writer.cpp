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
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace shot {
namespace {

constexpr unsigned kMaxDelayCs = 0xFFFF;  // the field is 16 bits wide
constexpr std::size_t kMaxColours = 256;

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

void check(int result, GifFileType* gif, const char* what) {
  if (result != GIF_ERROR) return;
  throw std::runtime_error(std::string("GIF: ") + what + ": " + GifErrorString(gif->Error));
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

unsigned gif_delay_cs(unsigned long long delay_ms) {
  const unsigned long long cs = (delay_ms + 5) / 10;
  return static_cast<unsigned>(std::clamp<unsigned long long>(cs, 1, kMaxDelayCs));
}

void add_colours(const Image& image, std::vector<std::uint32_t>& palette) {
  std::uint32_t last = 0;
  bool have_last = false;
  for (const std::uint32_t pixel : image.pixels) {
    // Runs of one colour are the rule in a text screen.
    if (have_last && pixel == last) continue;
    last = pixel;
    have_last = true;
    if (std::find(palette.begin(), palette.end(), pixel) == palette.end()) palette.push_back(pixel);
  }
}

GifWriter::GifWriter(const std::filesystem::path& path, int width, int height,
                     const std::vector<std::uint32_t>& palette)
    : path_(path), width_(width), height_(height), palette_(palette) {
  if (palette_.empty()) palette_.push_back(0);
  if (palette_.size() > kMaxColours) throw std::runtime_error("GIF: the frames use more than 256 colours");
  // giflib wants a colour table of a power-of-two size; the rest is unused.
  int table_size = 2;
  while (table_size < static_cast<int>(palette_.size())) table_size *= 2;
  std::vector<GifColorType> table(table_size, GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < palette_.size(); ++i) {
    const std::uint32_t c = palette_[i];
    table[i] = GifColorType{static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8),
                            static_cast<GifByteType>(c)};
  }

  partial_ = path;
  partial_ += ".part";
  // Opened here rather than by giflib, which would make the file readable
  // by its owner only; this way the umask decides, as for any new file.
  const int fd = open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  int error = 0;
  gif_ = EGifOpenFileHandle(fd, &error);
  if (gif_ == nullptr) {
    close(fd);
    remove_quietly(partial_);
    throw std::runtime_error("cannot write " + path.string() + ": " + GifErrorString(error));
  }
  try {
    EGifSetGifVersion(gif_, true);
    ColorMapObject* map = GifMakeMapObject(table_size, table.data());
    if (map == nullptr) throw std::runtime_error("GIF: out of memory");
    const int result = EGifPutScreenDesc(gif_, width, height, 8, 0, map);
    GifFreeMapObject(map);
    check(result, gif_, "screen");

    // Loop for ever (the application extension browsers read).
    static constexpr GifByteType kLoopApp[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static constexpr GifByteType kLoopForever[] = {1, 0, 0};
    check(EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE), gif_, "loop");
    check(EGifPutExtensionBlock(gif_, sizeof kLoopApp, kLoopApp), gif_, "loop");
    check(EGifPutExtensionBlock(gif_, sizeof kLoopForever, kLoopForever), gif_, "loop");
    check(EGifPutExtensionTrailer(gif_), gif_, "loop");
  } catch (...) {
    EGifCloseFile(gif_, nullptr);
    remove_quietly(partial_);
    throw;
  }
}

GifWriter::~GifWriter() {
  if (gif_ == nullptr) return;
  EGifCloseFile(gif_, nullptr);
  remove_quietly(partial_);
}

void GifWriter::add(const Image& image, unsigned delay_cs) {
  if (gif_ == nullptr) throw std::runtime_error("GIF: already finished");
  if (image.width != width_ || image.height != height_)
    throw std::runtime_error("GIF: frames differ in size");

  Box box{0, 0, width_ - 1, height_ - 1};
  if (!previous_.pixels.empty()) {
    box = changed_box(previous_, image);
    // Two equal pictures in a row still hold their time on the screen.
    if (box.empty()) box = Box{0, 0, 0, 0};
  }

  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  control.DelayTime = static_cast<int>(std::min(delay_cs, kMaxDelayCs));
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  const std::size_t extension_size = EGifGCBToExtension(&control, extension);
  check(EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(extension_size), extension), gif_,
        "frame timing");

  const int box_width = box.right - box.left + 1;
  check(EGifPutImageDesc(gif_, box.left, box.top, box_width, box.bottom - box.top + 1, false, nullptr), gif_,
        "frame");
  std::vector<GifPixelType> line(box_width);
  std::uint32_t last = 0;
  GifPixelType last_index = 0;
  bool have_last = false;
  for (int y = box.top; y <= box.bottom; ++y) {
    for (int x = 0; x < box_width; ++x) {
      const std::uint32_t pixel = image.at(box.left + x, y);
      if (!have_last || pixel != last) {
        const auto found = std::find(palette_.begin(), palette_.end(), pixel);
        if (found == palette_.end())
          throw std::runtime_error("GIF: a frame has a colour outside the palette");
        last = pixel;
        last_index = static_cast<GifPixelType>(found - palette_.begin());
        have_last = true;
      }
      line[x] = last_index;
    }
    check(EGifPutLine(gif_, line.data(), box_width), gif_, "pixels");
  }
  previous_ = image;
}

void GifWriter::finish() {
  if (gif_ == nullptr) throw std::runtime_error("GIF: already finished");
  if (previous_.pixels.empty()) throw std::runtime_error("GIF: no frames");
  // giflib frees the handle whatever the result.
  int error = 0;
  GifFileType* closing = gif_;
  gif_ = nullptr;
  if (EGifCloseFile(closing, &error) == GIF_ERROR) {
    remove_quietly(partial_);
    throw std::runtime_error("cannot write " + path_.string() + ": " + GifErrorString(error));
  }
  std::error_code ec;
  std::filesystem::rename(partial_, path_, ec);
  if (ec) {
    remove_quietly(partial_);
    throw std::runtime_error("cannot write " + path_.string() + ": " + ec.message());
  }
}

void write_gif(const std::filesystem::path& path, const std::vector<GifFrame>& frames) {
  if (frames.empty()) throw std::runtime_error("GIF: no frames");
  std::vector<std::uint32_t> palette;
  for (const GifFrame& frame : frames) {
    add_colours(frame.image, palette);
    if (palette.size() > kMaxColours) throw std::runtime_error("GIF: the frames use more than 256 colours");
  }
  GifWriter writer(path, frames.front().image.width, frames.front().image.height, palette);
  for (const GifFrame& frame : frames) writer.add(frame.image, frame.delay_cs);
  writer.finish();
}

}  // namespace shot
