/*
 * Turns a paint program's file into a GIF for a given video mode. import_drawing drives the work:
 * the file is read under a size limit, told apart by its first bytes and decoded to RGBA, then
 * resampled in linear light onto a black 4:3 screen and passed to the quantizer and the GIF
 * writer. The helpers throw bare reasons; import_drawing puts the drawing's path in front of them
 * and removes the output. Nothing is shared between calls.
 */
#include "issue/pictures/drawing.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "viewer/gif_image.h"

namespace kel::picture_maker {
namespace {

using Error = std::runtime_error;

// The whole file, read in steps so that a file over the limit (or a pipe
// that never ends) is refused without holding more than the limit.
std::string read_limited(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw Error("is a folder, not a picture");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(std::string("cannot be read: ") + std::strerror(errno));
  std::string bytes;
  std::vector<char> chunk(1 << 20);
  // The last chunk usually comes up short, which makes read() report failure although bytes
  // arrived; gcount() keeps them, and the next round reads nothing and ends the loop.
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    if (static_cast<std::int64_t>(bytes.size()) > kMaxDrawingBytes)
      throw Error("is larger than " + std::to_string(kMaxDrawingBytes >> 20) + " MiB");
  }
  if (in.bad()) throw Error("cannot be read");
  if (bytes.empty()) throw Error("is empty");
  return bytes;
}

// Bounds what the later buffers can take: at 4096 pixels each way the RGBA data is 4096 * 4096 * 4
// bytes, or 64 MiB.
void check_size(int width, int height) {
  if (width <= 0 || height <= 0) throw Error("has no pixels");
  if (width > kMaxDrawingSide || height > kMaxDrawingSide)
    throw Error("is " + std::to_string(width) + "x" + std::to_string(height) + " pixels; at most " +
                std::to_string(kMaxDrawingSide) + " each way");
}

RgbaDrawing read_png(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    throw Error(std::string("is not a readable PNG (") + image.message + ")");
  // Frees libpng's read state on every way out from here, a throw from check_size included.
  const auto release = std::unique_ptr<png_image, void (*)(png_image*)>(&image, png_image_free);
  check_size(static_cast<int>(image.width), static_cast<int>(image.height));
  // Must be set before PNG_IMAGE_SIZE, which works the buffer size out from it; libpng then
  // converts whatever the file holds to four 8-bit channels.
  image.format = PNG_FORMAT_RGBA;
  RgbaDrawing drawing;
  drawing.width = static_cast<int>(image.width);
  drawing.height = static_cast<int>(image.height);
  drawing.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, drawing.rgba.data(), 0, nullptr))
    throw Error(std::string("is not a readable PNG (") + image.message + ")");
  return drawing;
}

RgbaDrawing read_gif(const std::string& path) {
  viewer::GifLimits limits;
  limits.max_side_px = kMaxDrawingSide;
  const viewer::GifResult gif = viewer::load_first_frame(path, limits);
  if (!gif.ok) throw Error("is not a readable GIF (" + gif.error + ")");
  check_size(gif.image.width_px, gif.image.height_px);
  return {gif.image.width_px, gif.image.height_px, gif.image.pixels};
}

// sRGB <-> linear light, so that averaging many pixels into one keeps the
// brightness the eye sees.
double to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double to_srgb(double l) { return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055; }

// Weights of a tent filter from `from` samples onto `to`, as wide as a
// source pixel when enlarging and as a target pixel when reducing.
struct Taps {
  // Target pixel i is the sum of weights[i][k] times source sample first[i] + k.
  std::vector<int> first;
  std::vector<std::vector<double>> weights;
};

// Reducing 4 samples to 2 gives scale 2 and support 2. Target 0 is centred on 0.5, so samples 0 to
// 3 get 0.75, 0.75, 0.25 and 0, which become 3/7, 3/7, 1/7 and 0 after division by their sum of
// 1.75.
Taps make_taps(int from, int to) {
  Taps taps;
  const double scale = static_cast<double>(from) / to;
  const double support = std::max(1.0, scale);
  for (int i = 0; i < to; ++i) {
    const double centre = (i + 0.5) * scale - 0.5;
    const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int hi = std::min(from - 1, static_cast<int>(std::ceil(centre + support)));
    std::vector<double> w;
    double sum = 0;
    for (int s = lo; s <= hi; ++s) {
      const double k = std::max(0.0, 1 - std::abs(s - centre) / support);
      w.push_back(k);
      sum += k;
    }
    if (sum <= 0) {  // a single source pixel
      w.assign(w.size(), 0);
      w[std::clamp(static_cast<int>(std::lround(centre)) - lo, 0, static_cast<int>(w.size()) - 1)] = 1;
      sum = 1;
    }
    // The tent is cut off at the picture's edges, so its raw sum varies; without this division the
    // borders would change in brightness.
    for (double& k : w) k /= sum;
    taps.first.push_back(lo);
    taps.weights.push_back(std::move(w));
  }
  return taps;
}

}  // namespace

RgbaDrawing read_drawing(const std::string& path) {
  const std::string bytes = read_limited(path);
  if (bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0) return read_png(bytes);
  if (bytes.rfind("GIF87a", 0) == 0 || bytes.rfind("GIF89a", 0) == 0) {
    // The logical screen's size, checked before the reader allocates it.
    if (bytes.size() < 10) throw Error("is not a readable GIF (no logical screen)");
    // GIF stores sizes low byte first: 0x80 0x02 is 640. The unsigned casts stop a byte of 0x80 or
    // more from turning negative where char is signed.
    const auto le16 = [&](std::size_t at) {
      return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
    };
    check_size(le16(6), le16(8));
    return read_gif(path);
  }
  throw Error("is not a PNG or GIF picture");
}

RgbImage fit_to_screen(const RgbaDrawing& drawing, PictureSize mode) {
  // The drawing's pixels are square; the screen is 4:3 whatever its mode.
  const double shape = static_cast<double>(drawing.width) / drawing.height;
  const double screen = 4.0 / 3.0;
  // The side that limits the fit takes the mode's full size. A 1000x1000 drawing in 320x200
  // becomes 320 * 1 / (4/3) = 240 wide and 200 high, with left = 40. At least 1 pixel is kept
  // because make_taps divides by the target size.
  const int width =
      shape >= screen ? mode.width : std::max(1, static_cast<int>(std::lround(mode.width * shape / screen)));
  const int height = shape >= screen
                         ? std::max(1, static_cast<int>(std::lround(mode.height * screen / shape)))
                         : mode.height;
  const int left = (mode.width - width) / 2, top = (mode.height - height) / 2;

  std::array<double, 256> linear{};
  for (int i = 0; i < 256; ++i) linear[i] = to_linear(i / 255.0);
  // Over black: premultiplied linear colour.
  std::vector<std::array<double, 3>> source(static_cast<std::size_t>(drawing.width) * drawing.height);
  for (std::size_t i = 0; i < source.size(); ++i) {
    // Alpha is a coverage, not a brightness, so it skips the linear table; a fully transparent
    // pixel adds nothing, whatever colour it hides.
    const double alpha = drawing.rgba[i * 4 + 3] / 255.0;
    for (int c = 0; c < 3; ++c) source[i][c] = linear[drawing.rgba[i * 4 + c]] * alpha;
  }
  const Taps across = make_taps(drawing.width, width), down = make_taps(drawing.height, height);
  // Resampling runs in two passes, across and then down. This buffer already has the target width
  // but still the drawing's height, so the second pass indexes it by source row.
  std::vector<std::array<double, 3>> rows(static_cast<std::size_t>(width) * drawing.height);
  for (int y = 0; y < drawing.height; ++y)
    for (int x = 0; x < width; ++x) {
      std::array<double, 3> sum{};
      for (std::size_t k = 0; k < across.weights[x].size(); ++k) {
        const auto& p = source[static_cast<std::size_t>(y) * drawing.width + across.first[x] + k];
        for (int c = 0; c < 3; ++c) sum[c] += p[c] * across.weights[x][k];
      }
      rows[static_cast<std::size_t>(y) * width + x] = sum;
    }
  RgbImage out;
  out.width = mode.width;
  out.height = mode.height;
  out.px.assign(static_cast<std::size_t>(mode.width) * mode.height, {0, 0, 0});
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::array<double, 3> sum{};
      for (std::size_t k = 0; k < down.weights[y].size(); ++k) {
        const auto& p = rows[static_cast<std::size_t>(down.first[y] + k) * width + x];
        for (int c = 0; c < 3; ++c) sum[c] += p[c] * down.weights[y][k];
      }
      auto& px = out.px[static_cast<std::size_t>(top + y) * mode.width + left + x];
      for (int c = 0; c < 3; ++c)
        px[c] = static_cast<std::uint8_t>(
            std::lround(std::clamp(to_srgb(std::clamp(sum[c], 0.0, 1.0)), 0.0, 1.0) * 255));
    }
  return out;
}

PictureSize parse_mode(const std::string& text) {
  PictureSize size;
  int colours = 256, used = 0;
  // %n is not counted in the result, so 2 means both numbers were read, and `used` is where the
  // rest of the text starts: 7 for "320x200x256".
  const bool numeric = std::sscanf(text.c_str(), "%dx%d%n", &size.width, &size.height, &used) == 2;
  if (numeric) {
    const std::string rest = text.substr(static_cast<std::size_t>(used));
    // The second scan must use up the whole remainder: "x256" sets `used` to 4 and passes, while
    // "x256b" leaves a character over and is refused through colours = 0.
    if (!rest.empty() &&
        !(std::sscanf(rest.c_str(), "x%d%n", &colours, &used) == 1 && used == static_cast<int>(rest.size())))
      colours = 0;
    if (colours == 256 &&
        ((size.width == 640 && size.height == 480) || (size.width == 320 && size.height == 200)))
      return size;
    throw Error("mode " + text + " is not 640x480x256 or 320x200x256");
  }
  try {
    return picture_size(text);
  } catch (const SceneError&) {
    throw Error("mode " + text + " is not 640x480x256, 320x200x256 or one of the issue's pictures");
  }
}

void import_drawing(const std::string& drawing_path, PictureSize mode, bool dither,
                    const std::string& gif_path) {
  try {
    const RgbImage screen = fit_to_screen(read_drawing(drawing_path), mode);
    write_gif(gif_path, quantize(screen, dither), screen.width, screen.height);
  } catch (const std::exception& e) {
    // Runs for a failure at any step, so a picture already at gif_path is removed even when the
    // drawing could not be read.
    std::remove(gif_path.c_str());
    throw Error(drawing_path + ": " + e.what());
  }
}

}  // namespace kel::picture_maker
