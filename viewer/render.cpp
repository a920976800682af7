// The picture's place on the window and the bytes that draw it there. The
// protocol's record (protocols.h) says how it is sized, where the cursor
// ends up and how large it may be; libchafa makes the cells, sixels, kitty
// and iTerm2 images; an inline GIF is the file itself in base64.
#include "viewer/render.h"

#include <chafa.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include "viewer/show.h"

namespace kel::viewer {
namespace {

std::string cup(int row0, int col0) {
  return "\x1b[" + std::to_string(row0 + 1) + ";" + std::to_string(col0 + 1) + "H";
}

struct ChafaDeleter {
  void operator()(ChafaCanvasConfig* p) const { chafa_canvas_config_unref(p); }
  void operator()(ChafaCanvas* p) const { chafa_canvas_unref(p); }
  void operator()(ChafaSymbolMap* p) const { chafa_symbol_map_unref(p); }
  void operator()(GString* p) const { g_string_free(p, TRUE); }
  void operator()(gchar* p) const { g_free(p); }
};
template <class T>
using ChafaPtr = std::unique_ptr<T, ChafaDeleter>;

ChafaCanvasMode colour_mode(ChafaTermInfo* info) {
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT))
    return CHAFA_CANVAS_MODE_TRUECOLOR;
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256))
    return CHAFA_CANVAS_MODE_INDEXED_240;  // leaves the 16 theme colours alone
  return CHAFA_CANVAS_MODE_INDEXED_16;
}

ChafaPixelMode chafa_pixel_mode(Encoder encoder) {
  switch (encoder) {
    case Encoder::kChafaSixels: return CHAFA_PIXEL_MODE_SIXELS;
    case Encoder::kChafaKitty: return CHAFA_PIXEL_MODE_KITTY;
    case Encoder::kChafaIterm2: return CHAFA_PIXEL_MODE_ITERM2;
    case Encoder::kChafaSymbols:
    case Encoder::kOwnGif: break;
  }
  return CHAFA_PIXEL_MODE_SYMBOLS;
}

// The picture drawn onto a canvas of `config`'s cells with `symbols`, on
// black, with libchafa's full effort.
ChafaPtr<ChafaCanvas> draw_canvas(const RgbaImage& frame, ChafaCanvasConfig* config,
                                  ChafaSymbolMap* symbols) {
  chafa_canvas_config_set_symbol_map(config, symbols);
  chafa_canvas_config_set_work_factor(config, 1.0f);
  chafa_canvas_config_set_bg_color(config, 0x000000);
  ChafaPtr<ChafaCanvas> canvas(chafa_canvas_new(config));
  chafa_canvas_draw_all_pixels(canvas.get(), CHAFA_PIXEL_RGBA8_UNASSOCIATED, frame.pixels.data(),
                               frame.width_px, frame.height_px, frame.width_px * 4);
  return canvas;
}

// The block and shade symbols a CP437 terminal has, with their bytes.
struct BlockGlyph {
  gunichar ch;
  char cp437;
};
constexpr BlockGlyph kBlockGlyphs[] = {
    {0x0020, '\x20'}, {0x2588, '\xDB'}, {0x2580, '\xDF'}, {0x2584, '\xDC'}, {0x258C, '\xDD'},
    {0x2590, '\xDE'}, {0x2591, '\xB0'}, {0x2592, '\xB1'}, {0x2593, '\xB2'},
};

// The picture as CP437 cells for a BBS terminal: libchafa picks each cell's
// block or shade and its colours among 16 foregrounds and 8 backgrounds
// (what ANSI-BBS can say: SGR 30-37 with bold for the bright ones, 40-47),
// and the cells are written as bytes, never UTF-8.
std::string cp437_cells(const RgbaImage& frame, const CellBox& box) {
  ChafaPtr<ChafaCanvasConfig> config(chafa_canvas_config_new());
  chafa_canvas_config_set_geometry(config.get(), box.cols, box.rows);
  chafa_canvas_config_set_pixel_mode(config.get(), CHAFA_PIXEL_MODE_SYMBOLS);
  chafa_canvas_config_set_canvas_mode(config.get(), CHAFA_CANVAS_MODE_INDEXED_16_8);
  chafa_canvas_config_set_color_space(config.get(), CHAFA_COLOR_SPACE_DIN99D);
  ChafaPtr<ChafaSymbolMap> symbols(chafa_symbol_map_new());
  for (const BlockGlyph& g : kBlockGlyphs) chafa_symbol_map_add_by_range(symbols.get(), g.ch, g.ch);
  const ChafaPtr<ChafaCanvas> canvas = draw_canvas(frame, config.get(), symbols.get());
  std::string out;
  for (int y = 0; y < box.rows; ++y) {
    out += cup(box.row + y, box.col);
    int pen_fg = -1, pen_bg = -1;
    for (int x = 0; x < box.cols; ++x) {
      const gunichar ch = chafa_canvas_get_char_at(canvas.get(), x, y);
      char byte = '\xDB';
      for (const BlockGlyph& g : kBlockGlyphs)
        if (g.ch == ch) byte = g.cp437;
      gint fg = 0, bg = 0;
      chafa_canvas_get_raw_colors_at(canvas.get(), x, y, &fg, &bg);
      fg = std::clamp(fg, 0, 15);
      bg = std::clamp(bg, 0, 7);
      if (fg != pen_fg || bg != pen_bg) {
        out += "\x1b[0;";
        if (fg >= 8) out += "1;";
        out += std::to_string(30 + (fg & 7)) + ";" + std::to_string(40 + bg) + "m";
        pen_fg = fg;
        pen_bg = bg;
      }
      out.push_back(byte);
    }
  }
  return out;
}

// The picture file itself as an iTerm2 inline image of exactly `width_px`
// x `height_px`: the terminal scales it, so no aspect of its own is kept
// (a 320x200 VGA picture fills its 4:3 screen).
std::string inline_gif(const std::string& file, int width_px, int height_px) {
  const ChafaPtr<gchar> base64(g_base64_encode(reinterpret_cast<const guchar*>(file.data()), file.size()));
  std::string out = "\x1b]1337;File=inline=1;size=" + std::to_string(file.size()) +
                    ";width=" + std::to_string(width_px) + "px;height=" + std::to_string(height_px) +
                    "px;preserveAspectRatio=0:";
  out += base64.get();
  out += '\x07';
  return out;
}

}  // namespace

RgbaImage compose_frame(const RgbaImage& picture, int width_px, int height_px) {
  if (width_px == picture.width_px && height_px == picture.height_px) return picture;
  RgbaImage frame;
  frame.width_px = width_px;
  frame.height_px = height_px;
  frame.pixels.assign(static_cast<std::size_t>(width_px) * height_px * 4, 0);
  for (std::size_t i = 3; i < frame.pixels.size(); i += 4) frame.pixels[i] = 255;
  const int copy_w = std::min(width_px, picture.width_px);
  const int copy_h = std::min(height_px, picture.height_px);
  for (int y = 0; y < copy_h; ++y)
    std::memcpy(&frame.pixels[static_cast<std::size_t>(y) * width_px * 4],
                &picture.pixels[static_cast<std::size_t>(y) * picture.width_px * 4],
                static_cast<std::size_t>(copy_w) * 4);
  return frame;
}

// One drawing of `r`; `placed` receives where the picture went.
static Drawing render_once(const RenderRequest& r, PictureBox& placed) {
  const Protocol& protocol = protocol_of(r.mode);
  Placement how;
  how.mode = r.mode;
  how.tmux_passthrough = r.choice.tmux_passthrough;
  how.sixel_cursor_right = r.sixel_cursor_right >= 0;
  how.caption = !r.caption.empty();
  how.sixel_max_width_px = std::max(0, r.sixel_max_width_px);
  how.sixel_max_height_px = std::max(0, r.sixel_max_height_px);
  // Without a known cell size, images assume 10x20-pixel cells.
  const double cell_w = r.cell.known ? r.cell.width_px : 10;
  const double cell_h = r.cell.known ? r.cell.height_px : 20;
  const PictureBox box = place_picture(r.cols, r.rows, cell_w, cell_h, r.aspect, how);
  placed = box;
  // A sixel image down to the bottom row must leave the cursor beside it:
  // mode 8452 for the image, then as the terminal had it.
  const bool keep_cursor_beside = protocol.cursor == CursorAfter::kBelowUnlessAsked &&
                                  how.sixel_cursor_right && !how.tmux_passthrough &&
                                  box.row + box.rows >= r.rows;
  const RgbaImage& frame = *r.frame;

  if (r.choice.cp437 && protocol.encoder == Encoder::kChafaSymbols) {
    Drawing drawing;
    drawing.lead = "\x1b[0m\x1b[40m\x1b[H\x1b[2J" + cp437_cells(frame, box);
    if (!r.caption.empty()) {
      std::string line = printable(r.caption, static_cast<std::size_t>(r.cols));
      for (char& c : line)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
      const int col = std::max(0, (r.cols - static_cast<int>(line.size())) / 2);
      drawing.lead += "\x1b[0;37;40m" + cup(r.rows - 1, col) + line;
    }
    drawing.lead += "\x1b[0m";
    return drawing;
  }

  // The image's bytes, borrowed from where they were made: a large one is
  // copied once, into what is sent.
  std::string own;
  ChafaPtr<GString> printed;
  std::string_view image;
  if (protocol.encoder == Encoder::kOwnGif) {
    const int w = std::max(1, static_cast<int>(std::lround(box.width_px * r.gif_part_width)));
    const int h = std::max(1, static_cast<int>(std::lround(box.height_px * r.gif_part_height)));
    own = inline_gif(*r.gif_file, w, h);
    image = own;
  } else {
    ChafaPtr<ChafaCanvasConfig> config(chafa_canvas_config_new());
    if (protocol.sizing == Sizing::kPixels) {
      // One cell as large as the picture: libchafa's image is then exactly
      // the size placed, not a whole number of rounded cells.
      chafa_canvas_config_set_geometry(config.get(), 1, 1);
      chafa_canvas_config_set_cell_geometry(config.get(), box.width_px, box.height_px);
    } else {
      chafa_canvas_config_set_geometry(config.get(), box.cols, box.rows);
      int pixel_w = std::max(1, static_cast<int>(std::lround(cell_w)));
      int pixel_h = std::max(1, static_cast<int>(std::lround(cell_h)));
      if (protocol.max_width_px > 0) {
        // The terminal scales the image into its cells: a large box gets
        // the most pixels allowed, not one per pixel of the window.
        pixel_w = std::min(pixel_w, std::max(1, protocol.max_width_px / box.cols));
        pixel_h = std::min(pixel_h, std::max(1, protocol.max_height_px / box.rows));
      }
      if (r.cell.known || protocol.encoder != Encoder::kChafaSymbols)
        chafa_canvas_config_set_cell_geometry(config.get(), pixel_w, pixel_h);
    }
    chafa_canvas_config_set_pixel_mode(config.get(), chafa_pixel_mode(protocol.encoder));
    // An image protocol carries its own colours: a sixel image gets a palette
    // made from the picture (the GIF's own 256 colours fit it exactly), not the
    // fixed 240-colour cube that the terminal's text colours would give, which
    // bands every gradient and greys its hues. The text colours matter only for
    // character cells.
    const bool cells = protocol.encoder == Encoder::kChafaSymbols;
    const ChafaCanvasMode colours = cells ? colour_mode(r.info) : CHAFA_CANVAS_MODE_TRUECOLOR;
    chafa_canvas_config_set_canvas_mode(config.get(), colours);
    if (cells && colours != CHAFA_CANVAS_MODE_TRUECOLOR) {
      // Few colours: match them by eye (DIN99d) rather than by RGB distance,
      // which on the 256-colour cube turns night blues teal and lilac grey.
      // No dithering: at 80x25 its patterns read as noise, not as shades.
      chafa_canvas_config_set_color_space(config.get(), CHAFA_COLOR_SPACE_DIN99D);
    }
    ChafaPtr<ChafaSymbolMap> symbols(chafa_symbol_map_new());
    // The Linux console's font has the half blocks and little else.
    chafa_symbol_map_add_by_tags(
        symbols.get(), r.linux_console
                           ? static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_HALF | CHAFA_SYMBOL_TAG_SOLID |
                                                          CHAFA_SYMBOL_TAG_SPACE)
                           : static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
    chafa_symbol_map_remove_by_tags(symbols.get(), CHAFA_SYMBOL_TAG_WIDE);
    const ChafaPtr<ChafaCanvas> canvas = draw_canvas(frame, config.get(), symbols.get());
    printed.reset(chafa_canvas_print(canvas.get(), r.info));
    image = std::string_view(printed->str, printed->len);
  }

  Drawing drawing;
  std::string out;
  if (!r.choice.tmux_passthrough)
    out.reserve(image.size() + static_cast<std::size_t>(box.rows) * 12 + r.caption.size() + 128);
  out += "\x1b[0m\x1b[40m\x1b[H\x1b[2J";
  if (protocol.encoder == Encoder::kChafaSymbols) {
    // One line of cells per row, each placed where the centred box is.
    const std::string_view text = image;
    std::size_t start = 0;
    for (int row = 0; row < box.rows && start <= text.size(); ++row) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      out += cup(box.row + row, box.col);
      out.append(text.substr(start, end - start));
      start = end + 1;
    }
  } else {
    out += cup(box.row, box.col);
    if (r.choice.tmux_passthrough) {
      drawing.lead = std::move(out);
      out.clear();
      // A sixel image is one sequence and goes in one wrapper. A kitty
      // image is many chunks, each in its own wrapper, and tmux moves the
      // outer cursor after every wrapper it passes on, while kitty places
      // the image where the cursor is when the last chunk arrives: that
      // one goes apart, once tmux has put the cursor back (see show.cpp).
      const std::size_t last = protocol.encoder == Encoder::kChafaKitty ? image.rfind("\x1b_G") : 0;
      if (last != std::string_view::npos && last > 0) {
        drawing.image = wrap_for_tmux(image.substr(0, last));
        drawing.image_end = wrap_for_tmux(image.substr(last));
      } else {
        drawing.image = wrap_whole_for_tmux(image);
      }
    } else {
      if (keep_cursor_beside) out += "\x1b[?8452h";
      out += image;
      if (keep_cursor_beside && r.sixel_cursor_right == 0) out += "\x1b[?8452l";
    }
  }
  printed.reset();
  own = std::string();
  if (!r.caption.empty()) {
    std::size_t chars = 0;
    const std::string line = printable(r.caption, static_cast<std::size_t>(r.cols), &chars);
    const int col = std::max(0, (r.cols - static_cast<int>(chars)) / 2);
    out += "\x1b[0m\x1b[40;37m" + cup(r.rows - 1, col) + line;
  }
  out += "\x1b[0m";
  (drawing.lead.empty() ? drawing.lead : drawing.tail) = std::move(out);
  return drawing;
}

Drawing render(const RenderRequest& request) {
  // A sixel image for tmux passthrough must fit one wrapper: one too large
  // is drawn again smaller, by the share of bytes it has too many.
  RenderRequest r = request;
  for (int attempt = 0;; ++attempt) {
    PictureBox placed;
    Drawing drawing = render_once(r, placed);
    const std::size_t size = drawing.image.size();
    if (protocol_of(r.mode).encoder != Encoder::kChafaSixels || size <= kTmuxWrapperMaxBytes || attempt == 4)
      return drawing;
    const double scale = std::sqrt(static_cast<double>(kTmuxWrapperMaxBytes) / size) * 0.95;
    r.sixel_max_width_px = std::max(6, static_cast<int>(placed.width_px * scale));
    r.sixel_max_height_px = std::max(6, static_cast<int>(placed.height_px * scale));
  }
}

PictureBox place_picture(int cols, int rows, double cell_width, double cell_height, double aspect,
                         const Placement& how) {
  const Protocol& protocol = protocol_of(how.mode);
  cols = std::max(1, cols);
  rows = std::max(1, rows);
  const bool cursor_moves_below =
      how.tmux_passthrough || protocol.cursor == CursorAfter::kBelow ||
      (protocol.cursor == CursorAfter::kBelowUnlessAsked && !how.sixel_cursor_right);
  const int free_rows = (how.caption || cursor_moves_below) ? 1 : 0;
  const int area_rows = std::max(1, rows - free_rows);
  const bool sixels = protocol.encoder == Encoder::kChafaSixels;
  int most_width_px = protocol.max_width_px;
  int most_height_px = protocol.max_height_px;
  if (sixels && how.sixel_max_width_px > 0 && how.sixel_max_height_px > 0) {
    most_width_px = std::min(most_width_px, how.sixel_max_width_px);
    most_height_px = std::min(most_height_px, how.sixel_max_height_px);
  }

  PictureBox box;
  if (protocol.sizing == Sizing::kCells) {
    // Whole cells, which the terminal scales the image into; character
    // cells bounded in cells, images to a pixel of the image per cell.
    int most_cols = cols, most_rows = area_rows;
    if (most_width_px > 0) {
      most_cols = std::min(most_cols, most_width_px);
      most_rows = std::min(most_rows, most_height_px);
    } else {
      most_cols = std::min(most_cols, kMaxSymbolCols);
      most_rows = std::min(most_rows, kMaxSymbolRows);
    }
    static_cast<CellBox&>(box) = fit_picture(most_cols, most_rows, cell_width, cell_height, aspect);
    box.col = (cols - box.cols) / 2;
    box.row = (area_rows - box.rows) / 2;
    box.width_px = static_cast<int>(std::lround(box.cols * cell_width));
    box.height_px = static_cast<int>(std::lround(box.rows * cell_height));
    return box;
  }

  // In pixels: the window's area, whole pixels only, and the bounds.
  const double area_w = std::floor(cols * cell_width + 1e-6);
  const double area_h = std::floor(area_rows * cell_height + 1e-6);
  const double most_w = std::min(area_w, static_cast<double>(most_width_px));
  const double most_h = std::min(area_h, static_cast<double>(most_height_px));
  double h = std::min(most_h, std::floor(most_w / aspect));
  if (sixels) h = std::max(6.0, std::floor(h / 6) * 6);  // whole six-pixel bands
  double w = std::min(most_w, std::round(h * aspect));
  // The image starts at a cell: the one nearest the position that centres
  // it on the whole window (its margins then differ by at most a cell),
  // or as far back from there as it takes to end inside the area.
  const auto nearest = [](double window, double size, double cell) {
    return static_cast<int>(std::lround(std::max(0.0, (window - size) / 2 / cell)));
  };
  const auto back_to_fit = [](int at, double area, double size, double cell) {
    while (at > 0 && at * cell + size > area + 1e-6) --at;
    return at;
  };
  const int centred_row = nearest(rows * cell_height, h, cell_height);
  box.row = back_to_fit(centred_row, area_h, h, cell_height);
  if (box.row < centred_row) {
    // A row back is two cells' difference between the margins. When the
    // picture misses the centred row by a sliver of a fractional cell, it
    // is drawn that much smaller there instead.
    double fits = std::floor(area_h - centred_row * cell_height + 1e-6);
    if (sixels) fits = std::floor(fits / 6) * 6;
    if (fits >= 6 && h - fits < cell_height / 2) {
      h = fits;
      w = std::min(most_w, std::round(h * aspect));
      box.row = centred_row;
    }
  }
  box.width_px = std::max(1, static_cast<int>(w));
  box.height_px = std::max(1, static_cast<int>(h));
  box.col = back_to_fit(nearest(cols * cell_width, w, cell_width), area_w, w, cell_width);
  box.cols = std::clamp(static_cast<int>(std::ceil(box.width_px / cell_width - 1e-6)), 1, cols);
  box.rows = std::clamp(static_cast<int>(std::ceil(box.height_px / cell_height - 1e-6)), 1, area_rows);
  return box;
}

CellBox fit_picture(int term_cols, int term_rows, double cell_width, double cell_height, double aspect) {
  CellBox box;
  term_cols = std::max(1, term_cols);
  term_rows = std::max(1, term_rows);
  const double area_aspect = (term_cols * cell_width) / (term_rows * cell_height);
  const bool height_bound = area_aspect > aspect;
  // Whole cells make the shape step; on a small terminal giving up a cell
  // or two of the bound side can bring it much closer. Take the largest box
  // within 1.5 % of the shape, or else the closest of the few tried.
  double best_error = 1e9;
  for (int less = 0; less < 4; ++less) {
    CellBox c;
    if (height_bound) {
      c.rows = std::max(1, term_rows - less);
      c.cols = static_cast<int>(std::lround(c.rows * cell_height * aspect / cell_width));
    } else {
      c.cols = std::max(1, term_cols - less);
      c.rows = static_cast<int>(std::lround(c.cols * cell_width / aspect / cell_height));
    }
    c.cols = std::clamp(c.cols, 1, term_cols);
    c.rows = std::clamp(c.rows, 1, term_rows);
    const double error = std::abs((c.cols * cell_width) / (c.rows * cell_height) / aspect - 1);
    if (error < best_error - 1e-9) {
      best_error = error;
      box = c;
    }
    if (best_error <= 0.015) break;
  }
  box.col = (term_cols - box.cols) / 2;
  box.row = (term_rows - box.rows) / 2;
  return box;
}

}  // namespace kel::viewer
