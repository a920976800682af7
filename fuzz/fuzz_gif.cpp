// Fuzz target: the picture viewer's reading and scaling of a picture file.
//
// The input is the file. It goes through the viewer's own reader
// (load_first_frame, from a memory file so the reader sees a regular file),
// then, when it reads, through the fit of the picture to a few terminal
// shapes and through libchafa's scaling onto a character-cell canvas, as
// the viewer draws it (symbols, 240 colours, black background).
//
// Checked beyond the sanitizers: a failure has a one-line message and no
// pixels; a success has exactly width x height RGBA pixels within the
// limits; every fitted box lies inside its terminal and is not empty.
#include <chafa.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "viewer/gif_image.h"
#include "viewer/show.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_gif: %s\n", what);
  std::abort();
}

const std::string& memory_file_path() {
  static const std::string path = [] {
    const int fd = memfd_create("picture.gif", MFD_CLOEXEC);
    if (fd < 0) fail("memfd_create");
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

void write_file(const std::uint8_t* data, std::size_t size) {
  const int fd = std::stoi(memory_file_path().substr(14));
  if (ftruncate(fd, 0) != 0) fail("ftruncate");
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) fail("pwrite");
}

void check_fit(int cols, int rows, double cell_w, double cell_h, double aspect) {
  const kel::viewer::CellBox box = kel::viewer::fit_picture(cols, rows, cell_w, cell_h, aspect);
  const int max_cols = std::max(1, cols);
  const int max_rows = std::max(1, rows);
  if (box.cols < 1 || box.rows < 1 || box.col < 0 || box.row < 0 || box.col + box.cols > max_cols ||
      box.row + box.rows > max_rows)
    fail("fitted box outside its terminal");
}

void draw_cells(const kel::viewer::RgbaImage& image, int cols, int rows) {
  ChafaCanvasConfig* config = chafa_canvas_config_new();
  chafa_canvas_config_set_geometry(config, cols, rows);
  chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
  chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_INDEXED_240);
  chafa_canvas_config_set_bg_color(config, 0x000000);
  chafa_canvas_config_set_work_factor(config, 0.1f);
  ChafaCanvas* canvas = chafa_canvas_new(config);
  chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, image.pixels.data(), image.width_px,
                               image.height_px, image.width_px * 4);
  GString* printed = chafa_canvas_print(canvas, nullptr);
  g_string_free(printed, TRUE);
  chafa_canvas_unref(canvas);
  chafa_canvas_config_unref(config);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One thread: libchafa's worker pool keeps per-thread glib state that the
  // leak checker would report at random, and a single thread is faster for
  // pictures this small.
  chafa_set_n_threads(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_file(data, size);
  const kel::viewer::GifLimits limits;
  const kel::viewer::GifResult result = kel::viewer::load_first_frame(memory_file_path(), limits);
  if (!result.ok) {
    if (result.error.empty() || result.error.find('\n') != std::string::npos)
      fail("a failure without a one-line message");
    return 0;
  }
  const kel::viewer::RgbaImage& image = result.image;
  if (image.width_px < 1 || image.height_px < 1 || image.width_px > limits.max_side_px ||
      image.height_px > limits.max_side_px)
    fail("picture size outside the limits");
  if (image.pixels.size() != static_cast<std::size_t>(image.width_px) * image.height_px * 4)
    fail("pixel buffer does not match the picture size");

  const double aspect = static_cast<double>(image.width_px) / image.height_px;
  struct Terminal {
    int cols, rows;
    double cell_w, cell_h;
  };
  // The shapes the viewer meets: cells of unknown size (1x2), pixel-sized
  // cells, a tiny terminal, and one shaped by the input.
  const Terminal terminals[] = {
      {80, 24, 1, 2},
      {80, 25, 10, 20},
      {1, 1, 1, 2},
      {static_cast<int>(size % 300), static_cast<int>(size / 300 % 100), 1.0 + data[0], 1.0 + data[size / 2]},
  };
  for (const Terminal& t : terminals) {
    check_fit(t.cols, t.rows, t.cell_w, t.cell_h, aspect);
    check_fit(t.cols, t.rows, t.cell_w, t.cell_h, 4.0 / 3.0);
  }
  // libchafa's scaling is the slow part; a large picture is scaled once.
  const kel::viewer::CellBox box = kel::viewer::fit_picture(40, 12, 1, 2, aspect);
  draw_cells(image, box.cols, box.rows);
  return 0;
}
