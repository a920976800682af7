// A whole piece of ANSI art as an ANSI viewer shows it: every byte through
// the console's own ANSI driver, onto a canvas as tall as the piece, drawn
// the way its SAUCE record asks where that can be done.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "formats/sauce.h"
#include "shot/vga_render.h"

namespace shot {

// Rows of character and attribute pairs, `columns` cells to a row.
struct Canvas {
  int columns = 0;
  int rows = 0;
  std::vector<std::uint8_t> cells;
};

// The tallest canvas drawn, in rows: 64,000 pixels in the 8x16 font, so the
// picture stays within the 65,535 rows that PNG readers and image tools
// commonly take.
inline constexpr int kMaxCanvasRows = 4000;

// Thrown by draw_tall for a piece taller than kMaxCanvasRows.
struct TooTall : std::runtime_error {
  TooTall();
};

// Streams every byte of the art through the console's ANSI driver on a
// headless console that this installs, as ANSI.SYS would type the file on
// an 80x25 screen, and keeps each row that scrolls off the top: the canvas
// is those rows and then the screen the piece leaves, without the blank rows
// after the last one drawn on (at least one row). Cursor positions are the
// screen's, as ANSI.SYS has them: a sequence cannot reach a row that has
// scrolled away, and ESC[2J clears only what is on the screen. A piece that
// scrolls more than kMaxCanvasRows - 25 rows throws TooTall, blank rows
// counting as any others, as soon as it gets there.
Canvas draw_tall(std::string_view art);

// The canvas cut to its first `columns` columns (fewer than it has).
Canvas crop(const Canvas& canvas, int columns);

// How a SAUCE record asks the art to be shown, and each thing asked for
// that the picture does not do, one line each.
struct Reading {
  Look look;
  int width = console::kScreenCols;  // columns of the picture: the record's, when under 80
  std::vector<std::string> not_honoured;
};
Reading read_record(const std::optional<sauce::Record>& record);

// The piece as a PNG: split off the record, draw the art tall, cut it to the
// record's width and draw it the record's way. `not_honoured` gets the
// record's oddities and everything the record asks that was not done.
std::vector<std::uint8_t> render_tall_png(std::string_view file, std::vector<std::string>& not_honoured);

}  // namespace shot
