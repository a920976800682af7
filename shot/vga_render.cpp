// Screen memory to PNG through libansilove, PNG back to pixels through
// libpng's simplified reader, and the art-page stream.
#include "shot/vga_render.h"

#include <ansilove.h>
#include <png.h>
#include <sys/mman.h>

#include <array>
#include <stdexcept>
#include <string>

namespace shot {
namespace {

constexpr std::uint8_t kBlinkBit = 0x80;

// Owns a libansilove context whose input is our own buffer, not a mapped
// file: ansilove_clean unmaps whatever `buffer` points at unless it is
// MAP_FAILED, so the pointer is put back before cleaning.
class AnsiloveRun {
 public:
  AnsiloveRun() { ansilove_init(&ctx_, &options_); }
  ~AnsiloveRun() {
    ctx_.buffer = static_cast<std::uint8_t*>(MAP_FAILED);
    ansilove_clean(&ctx_);
  }
  AnsiloveRun(const AnsiloveRun&) = delete;
  AnsiloveRun& operator=(const AnsiloveRun&) = delete;

  ansilove_ctx ctx_{};
  ansilove_options options_{};
};

}  // namespace

std::vector<std::uint8_t> render_png(TextMemory memory) {
  // libansilove 1.3.1's binary mode folds only backgrounds 9..15 to 1..7
  // without ice colours, so a blinking cell on black (attribute 0x8n, the
  // magazine's "ERROR: ") would come out on dark grey. Clearing the blink bit
  // gives the visible phase of blink on every background.
  std::array<std::uint8_t, console::kVideoBytes> cells;
  for (std::size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = memory[i];
    cells[i + 1] = static_cast<std::uint8_t>(memory[i + 1] & ~kBlinkBit);
  }

  AnsiloveRun run;
  run.options_.columns = console::kScreenCols;
  run.options_.bits = kCellWidth;
  run.options_.font = ANSILOVE_FONT_CP437;
  run.options_.icecolors = false;
  run.ctx_.buffer = cells.data();
  run.ctx_.length = cells.size();
  if (ansilove_binary(&run.ctx_, &run.options_) != 0 || run.ctx_.png.buffer == nullptr) {
    throw std::runtime_error(std::string("libansilove: ") + ansilove_error(&run.ctx_));
  }
  return {run.ctx_.png.buffer, run.ctx_.png.buffer + run.ctx_.png.length};
}

Image decode_png(std::span<const std::uint8_t> png) {
  png_image reader{};
  reader.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&reader, png.data(), png.size()) == 0) {
    throw std::runtime_error(std::string("PNG: ") + reader.message);
  }
  reader.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(reader));
  if (png_image_finish_read(&reader, nullptr, rgb.data(), 0, nullptr) == 0) {
    const std::string message = reader.message;
    png_image_free(&reader);
    throw std::runtime_error("PNG: " + message);
  }

  Image image;
  image.width = static_cast<int>(reader.width);
  image.height = static_cast<int>(reader.height);
  image.pixels.resize(rgb.size() / 3);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = static_cast<std::uint32_t>(rgb[3 * i]) << 16 |
                      static_cast<std::uint32_t>(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
  }
  return image;
}

std::size_t stream_art_page(std::string_view bytes) {
  const std::size_t end = bytes.find_first_of("\xFA\xFF");
  const std::size_t length = end == std::string_view::npos ? bytes.size() : end;
  console::out_write(bytes.substr(0, length));
  return length;
}

}  // namespace shot
