// Putting a picture on the terminal and taking it off again: the terminal
// session (raw mode, alternate screen, hidden cursor, signals), the fit of
// the picture to the screen, drawing with libchafa, the wait for a key and
// the restore. The GIF and the terminal questions live in their own files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "viewer/gif_image.h"
#include "viewer/terminal_probe.h"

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
CellBox fit_picture(int term_cols, int term_rows, double cell_width, double cell_height,
                    double aspect);

// Where the picture goes in a window of `cols` x `rows` cells: the largest
// `aspect` box of the whole window, centred, less the rows it must leave
// free at the bottom: the caption's, and one where the protocol would move
// the cursor below the image and so scroll the screen (iTerm2 images, sixels
// on a terminal that cannot keep the cursor beside them, images sent through
// tmux, which does not know where the outer terminal's cursor went). Kitty
// images keep the cursor where it was; character cells never move it.
struct Placement {
  PixelMode mode = PixelMode::kSymbols;
  bool tmux_passthrough = false;
  bool sixel_cursor_right = false;  // the terminal has mode 8452
  bool caption = false;
  // The largest sixel image the terminal draws, in pixels (0: not known).
  int sixel_max_width_px = 0;
  int sixel_max_height_px = 0;
};
CellBox place_picture(int cols, int rows, double cell_width, double cell_height, double aspect,
                      const Placement& how);

// `text` as it may be shown: every control (C0, DEL, C1 whether as raw
// bytes 0x80-0x9F or as U+0080-U+009F) and every byte that is not part of
// valid UTF-8 becomes '?'. At most `max_chars` characters; `chars`, when
// given, receives how many there are.
std::string printable(std::string_view text, std::size_t max_chars = std::string_view::npos,
                      std::size_t* chars = nullptr);

struct ShowRequest {
  const RgbaImage* picture = nullptr;
  // The screen the picture was made for: its pixels fill a 4:3 display, as
  // a VGA mode does, whatever their own shape. Without a mode (0 x 0) the
  // picture is its own screen with square pixels.
  int mode_width_px = 0;
  int mode_height_px = 0;
  std::string caption;  // bottom line while shown; empty for none
  int probe_timeout_ms = 150;
};

struct ShowResult {
  int status = 0;          // exit status for the program
  std::string error;       // one line when status != 0
  PixelMode mode = PixelMode::kSymbols;
};

// Shows the picture on the terminal at `in_fd`/`out_fd` until a key is
// pressed, then gives the terminal back as it was found. A fatal signal
// meanwhile restores the terminal too and then ends the process by that
// signal.
ShowResult show_picture(const ShowRequest& request, int in_fd, int out_fd,
                        const TerminalEnv& env);

}  // namespace kel::viewer
