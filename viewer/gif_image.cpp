// GIF reading with giflib's record-level calls. DGifSlurp is not used: it
// allocates every image's raster at the size the file claims before reading
// a byte of it, so a 65535x65535 header would ask for 4 GiB. Here the
// logical screen and every image block are checked against GifLimits before
// any pixel memory exists, and rows are decoded one at a time into a buffer
// of one row.
#include "viewer/gif_image.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace kel::viewer {
namespace {

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

std::string describe_gif_error(int code) {
  switch (code) {
    case D_GIF_ERR_NOT_GIF_FILE: return "not a GIF picture";
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_EOF_TOO_SOON: return "the GIF is cut short";
    case D_GIF_ERR_WRONG_RECORD:
    case D_GIF_ERR_IMAGE_DEFECT:
    case D_GIF_ERR_DATA_TOO_BIG: return "the GIF's picture data is damaged";
    case D_GIF_ERR_NOT_ENOUGH_MEM: return "not enough memory for the GIF";
    default: {
      const char* text = GifErrorString(code);
      return text != nullptr ? std::string("unreadable GIF: ") + text : "unreadable GIF";
    }
  }
}

GifResult fail(std::string text) {
  GifResult result;
  result.error = std::move(text);
  return result;
}

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
};

// Fills the part of `r` that lies on the canvas with `rgba`.
void fill_rect(RgbaImage& canvas, const Rect& r, const std::uint8_t rgba[4]) {
  const int x0 = std::clamp(r.left, 0, canvas.width_px);
  const int x1 = std::clamp(r.left + r.width, 0, canvas.width_px);
  const int y0 = std::clamp(r.top, 0, canvas.height_px);
  const int y1 = std::clamp(r.top + r.height, 0, canvas.height_px);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      std::memcpy(&canvas.pixels[(static_cast<std::size_t>(y) * canvas.width_px + x) * 4], rgba, 4);
}

// Rows of an interlaced image arrive in four passes: every 8th row from 0,
// every 8th from 4, every 4th from 2, every 2nd from 1.
std::vector<int> row_order(int height, bool interlaced) {
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  constexpr int kStart[4] = {0, 4, 2, 1};
  constexpr int kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
  return order;
}

bool is_loop_extension(const GifByteType* block) {
  return block != nullptr && block[0] == 11 &&
         (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
}

}  // namespace

GifResult load_first_frame(const std::string& path, const GifLimits& limits) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(std::string("cannot open: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("not a picture file (not a regular file)");
  }
  // Reads from a regular file never block; the flag only kept open() from
  // hanging on a FIFO.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  // The signature is checked here: giflib 5.2 returns no error code at all
  // when the file ends inside its header.
  char signature[6] = {};
  if (::pread(fd, signature, sizeof signature, 0) != static_cast<ssize_t>(sizeof signature) ||
      (std::memcmp(signature, "GIF87a", 6) != 0 && std::memcmp(signature, "GIF89a", 6) != 0)) {
    ::close(fd);
    return fail("not a GIF picture");
  }
  int open_error = 0;
  GifHandle gif(DGifOpenFileHandle(fd, &open_error));
  if (!gif) return fail(open_error == 0 ? "the GIF is cut short" : describe_gif_error(open_error));

  const int width = gif->SWidth;
  const int height = gif->SHeight;
  if (width <= 0 || height <= 0) return fail("the GIF has an empty picture area");
  if (width > limits.max_side_px || height > limits.max_side_px)
    return fail("the GIF is too large (" + std::to_string(width) + "x" + std::to_string(height) +
                ", at most " + std::to_string(limits.max_side_px) + " a side)");

  std::uint8_t background[4] = {0, 0, 0, 255};
  if (gif->SColorMap != nullptr && gif->SBackGroundColor < gif->SColorMap->ColorCount) {
    const GifColorType& c = gif->SColorMap->Colors[gif->SBackGroundColor];
    background[0] = c.Red;
    background[1] = c.Green;
    background[2] = c.Blue;
  }

  GifResult result;
  RgbaImage& canvas = result.image;
  canvas.width_px = width;
  canvas.height_px = height;
  canvas.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  fill_rect(canvas, Rect{0, 0, width, height}, background);

  GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  int pending_disposal = DISPOSAL_UNSPECIFIED;  // of the block drawn last
  Rect pending_rect;
  std::vector<std::uint8_t> before_last;  // canvas kept for DISPOSE_PREVIOUS
  bool animation = false;
  int images = 0;
  std::int64_t decoded_px = 0;
  std::vector<GifPixelType> line;

  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
      if (images > 0) break;  // the first frame is whole; later damage is not ours
      return fail(describe_gif_error(gif->Error));
    }
    if (type == TERMINATE_RECORD_TYPE) break;

    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      bool damaged = DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR;
      if (!damaged && code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4)
        DGifExtensionToGCB(block[0], block + 1, &control);
      if (!damaged && code == APPLICATION_EXT_FUNC_CODE && is_loop_extension(block)) animation = true;
      while (!damaged && block != nullptr) damaged = DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR;
      if (!damaged) continue;
      if (images > 0) break;  // as above: what is composed so far is shown
      return fail(describe_gif_error(gif->Error));
    }

    if (type != IMAGE_DESC_RECORD_TYPE) return fail("the GIF's picture data is damaged");
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return fail(describe_gif_error(gif->Error));
    const GifImageDesc& desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Width > limits.max_side_px ||
        desc.Height > limits.max_side_px)
      return fail("the GIF holds an image block of impossible size");
    decoded_px += static_cast<std::int64_t>(desc.Width) * desc.Height;
    if (++images > limits.max_images || decoded_px > limits.max_decoded_px)
      return fail("the GIF's first frame is too large to compose");
    const ColorMapObject* colours = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (colours == nullptr) return fail("the GIF has no colour map");

    // The disposal of the block before this one takes effect now.
    if (pending_disposal == DISPOSE_BACKGROUND) fill_rect(canvas, pending_rect, background);
    if (pending_disposal == DISPOSE_PREVIOUS && !before_last.empty()) canvas.pixels = before_last;
    if (control.DisposalMode == DISPOSE_PREVIOUS) before_last = canvas.pixels;

    line.resize(static_cast<std::size_t>(desc.Width));
    for (int row : row_order(desc.Height, desc.Interlace)) {
      if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR)
        return fail(describe_gif_error(gif->Error));
      const int y = desc.Top + row;
      if (y < 0 || y >= height) continue;
      for (int i = 0; i < desc.Width; ++i) {
        const int x = desc.Left + i;
        if (x < 0 || x >= width) continue;
        const int index = line[static_cast<std::size_t>(i)];
        if (index == control.TransparentColor) continue;
        std::uint8_t* px = &canvas.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
        if (index < colours->ColorCount) {
          px[0] = colours->Colors[index].Red;
          px[1] = colours->Colors[index].Green;
          px[2] = colours->Colors[index].Blue;
        } else {
          px[0] = px[1] = px[2] = 0;  // an index past the colour map shows black
        }
        px[3] = 255;
      }
    }

    if (control.DelayTime > 0 || animation) break;  // the first frame is complete
    pending_disposal = control.DisposalMode;
    pending_rect = Rect{desc.Left, desc.Top, desc.Width, desc.Height};
    control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  }

  if (images == 0) return fail("the GIF holds no picture");
  result.ok = true;
  result.image_blocks = images;
  return result;
}

}  // namespace kel::viewer
