// Screen memory to PNG through libansilove, PNG back to pixels through
// libpng's simplified reader, and the art-page stream.
#include "shot/vga_render.h"

#include <ansilove.h>
#include <png.h>
#include <sys/mman.h>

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

struct CodePageFont {
  int code_page;
  std::uint8_t font;
};
constexpr CodePageFont kVgaFonts[] = {
    {437, ANSILOVE_FONT_CP437}, {737, ANSILOVE_FONT_CP737}, {775, ANSILOVE_FONT_CP775},
    {850, ANSILOVE_FONT_CP850}, {852, ANSILOVE_FONT_CP852}, {855, ANSILOVE_FONT_CP855},
    {857, ANSILOVE_FONT_CP857}, {860, ANSILOVE_FONT_CP860}, {861, ANSILOVE_FONT_CP861},
    {862, ANSILOVE_FONT_CP862}, {863, ANSILOVE_FONT_CP863}, {865, ANSILOVE_FONT_CP865},
    {866, ANSILOVE_FONT_CP866}, {869, ANSILOVE_FONT_CP869},
};

std::uint8_t font_for(const Look& look) {
  if (look.font_8x8) return look.code_page == 437 ? ANSILOVE_FONT_CP437_80x50 : 0;
  for (const CodePageFont& f : kVgaFonts) {
    if (f.code_page == look.code_page) return f.font;
  }
  return 0;
}

}  // namespace

bool has_vga_font(int code_page, bool font_8x8) {
  return font_for(Look{.code_page = code_page, .font_8x8 = font_8x8}) != 0;
}

std::vector<std::uint8_t> render_cells_png(std::span<const std::uint8_t> cells, const Look& look) {
  const std::size_t row_bytes = static_cast<std::size_t>(look.columns) * 2;
  if (look.columns <= 0 || cells.size() < row_bytes || cells.size() % row_bytes != 0) {
    throw std::runtime_error("a canvas needs whole rows of " + std::to_string(look.columns) + " cells");
  }
  const std::uint8_t font = font_for(look);
  if (font == 0) throw std::runtime_error("no VGA font for code page " + std::to_string(look.code_page));
  // libansilove 1.3.1's binary mode folds only backgrounds 9..15 to 1..7
  // without ice colours, so a blinking cell on black (attribute 0x8n, the
  // magazine's "ERROR: ") would come out on dark grey. Clearing the blink bit
  // gives the visible phase of blink on every background.
  std::vector<std::uint8_t> copy(cells.begin(), cells.end());
  if (!look.ice) {
    for (std::size_t i = 1; i < copy.size(); i += 2)
      copy[i] = static_cast<std::uint8_t>(copy[i] & ~kBlinkBit);
  }

  AnsiloveRun run;
  run.options_.columns = static_cast<std::int16_t>(look.columns);
  run.options_.bits = static_cast<std::uint8_t>(look.cell_width);
  run.options_.font = font;
  run.options_.icecolors = look.ice;
  run.ctx_.buffer = copy.data();
  run.ctx_.length = copy.size();
  if (ansilove_binary(&run.ctx_, &run.options_) != 0 || run.ctx_.png.buffer == nullptr) {
    throw std::runtime_error(std::string("libansilove: ") + ansilove_error(&run.ctx_));
  }
  return {run.ctx_.png.buffer, run.ctx_.png.buffer + run.ctx_.png.length};
}

std::vector<std::uint8_t> render_png(TextMemory memory) { return render_cells_png(memory, Look{}); }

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
