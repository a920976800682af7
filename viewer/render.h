// Drawing a picture for the terminal: where it goes (the fit of the
// picture to the window, in cells or in pixels as its protocol sizes it)
// and the bytes that put it there, made by libchafa or, for the GIF's own
// bytes, here. Nothing in this file writes to the terminal.
#pragma once

#include <string>

#include "viewer/gif_image.h"
#include "viewer/protocols.h"
#include "viewer/terminal_probe.h"

typedef struct ChafaTermInfo ChafaTermInfo;

namespace kel::viewer {

// Where the picture lands, in character cells (0-based from the top left).
struct CellBox {
  int col = 0;
  int row = 0;
  int cols = 1;
  int rows = 1;
};

// The largest box of whole cells in a `term_cols` x `term_rows` area whose
// shape on screen is `aspect` (width / height), centred. Cells are
// `cell_width` x `cell_height` in any unit (pixels, or 1 x 2 when the
// terminal does not say).
CellBox fit_picture(int term_cols, int term_rows, double cell_width, double cell_height, double aspect);

// Where the picture goes in a window of `cols` x `rows` cells: the largest
// `aspect` box of the whole window, centred, less the rows it must leave
// free at the bottom: the caption's, and one where the protocol would move
// the cursor below the image and so scroll the screen (iTerm2 and inline
// images, sixels on a terminal that cannot keep the cursor beside them,
// images sent through tmux, which does not know where the outer terminal's
// cursor went). Kitty images keep the cursor where it was; character cells
// never move it. A protocol sized in pixels gets the largest picture that
// fits inside the window in pixels (fractional cells included) and within
// the terminal's sixel limit, its start at the cell nearest the position
// that centres it on the whole window, or the nearest before it that keeps
// the picture clear of the free rows; a sixel picture is a whole number of six-pixel bands, so its last
// band never reaches past the screen.
struct Placement {
  PixelMode mode = PixelMode::kSymbols;
  bool tmux_passthrough = false;
  bool sixel_cursor_right = false;  // the terminal has mode 8452
  bool caption = false;
  // The largest sixel image the terminal draws, in pixels (0: not known).
  int sixel_max_width_px = 0;
  int sixel_max_height_px = 0;
};

// The cells the picture covers and its size in pixels.
struct PictureBox : CellBox {
  int width_px = 0;
  int height_px = 0;
};

PictureBox place_picture(int cols, int rows, double cell_width, double cell_height, double aspect,
                         const Placement& how);

// The picture on its mode's screen: a VGA mode shows the picture from the
// top left and black where it does not reach.
RgbaImage compose_frame(const RgbaImage& picture, int width_px, int height_px);

struct RenderRequest {
  const RgbaImage* frame = nullptr;  // the picture on its mode's screen
  double aspect = 4.0 / 3.0;         // of that screen as shown
  // For an inline GIF: the file's bytes, and how much of the mode's screen
  // the picture covers, from the top left (1 x 1: all of it).
  const std::string* gif_file = nullptr;
  double gif_part_width = 1;
  double gif_part_height = 1;
  int cols = 80;
  int rows = 24;
  CellSize cell;
  PixelMode mode = PixelMode::kSymbols;
  OutputChoice choice;
  int sixel_cursor_right = -1;  // DECRPM of mode 8452: -1 unknown
  int sixel_max_width_px = 0;   // 0: no limit known
  int sixel_max_height_px = 0;
  ChafaTermInfo* info = nullptr;
  bool linux_console = false;
  std::string caption;  // bottom line; empty for none
};

// Everything one drawing sends: screen cleared, picture, caption. An image
// that travels through tmux passthrough is kept apart, so the caller can
// let tmux move the outer cursor first.
struct Drawing {
  std::string lead;       // up to and including the cursor placed for the image
  std::string image;      // passthrough image, empty otherwise
  std::string image_end;  // its last part, to follow once tmux has caught up
  std::string tail;
};

Drawing render(const RenderRequest& request);

}  // namespace kel::viewer
