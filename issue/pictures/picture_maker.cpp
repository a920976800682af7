/*
 * Paints a scene's layers in order onto an enlarged canvas, averages that down to 8-bit pixels and
 * has the result reduced and written as a GIF. make_picture drives the whole path and looks up the
 * size before painting, so an unknown picture name costs no rendering. Failures from any step meet
 * in its one catch block.
 */
#include "issue/pictures/picture_maker.h"

#include <cstdio>
#include <stdexcept>

#include "issue/pictures/layers.h"

namespace kel::picture_maker {
namespace {

// Clamping comes first because a colour outside 0..1 would not fit a byte; 0.5 gives 127.5, which
// rounds to 128.
std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::lround(clamp01(v) * 255)); }

}  // namespace

RgbImage render_scene(const Scene& scene, PictureSize size) {
  Canvas canvas;
  canvas.width = size.width * kSupersample;
  canvas.height = size.height * kSupersample;
  canvas.px.assign(static_cast<std::size_t>(canvas.width) * canvas.height, Rgb{});
  for (const Layer& layer : scene.layers) paint(canvas, layer);

  RgbImage image;
  image.width = size.width;
  image.height = size.height;
  image.px.resize(static_cast<std::size_t>(size.width) * size.height);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      Rgb sum;
      for (int sy = 0; sy < kSupersample; ++sy)
        for (int sx = 0; sx < kSupersample; ++sx)
          sum = sum + canvas.at(x * kSupersample + sx, y * kSupersample + sy);
      sum = sum * (1.0 / (kSupersample * kSupersample));
      image.px[static_cast<std::size_t>(y) * size.width + x] = {to_byte(sum.r), to_byte(sum.g),
                                                                to_byte(sum.b)};
    }
  return image;
}

void make_picture(const std::string& scene_path, const std::string& gif_path) {
  try {
    const Scene scene = read_scene(scene_path);
    const PictureSize size = picture_size(scene.picture);
    const RgbImage image = render_scene(scene, size);
    write_gif(gif_path, reduce_to_256(image), image.width, image.height);
  } catch (const std::exception& e) {
    // Also deletes an older GIF at this path, even when the scene itself could not be read.
    std::remove(gif_path.c_str());
    const auto* scene_error = dynamic_cast<const SceneError*>(&e);
    // Other exception types carry no line, so 0 leaves the number out of the message.
    const int line = scene_error != nullptr ? scene_error->line() : 0;
    throw std::runtime_error(scene_path + (line > 0 ? ":" + std::to_string(line) : "") + ": " + e.what());
  }
}

}  // namespace kel::picture_maker
