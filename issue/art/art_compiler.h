// The art compiler: turns an ANSI art file into the 80x25 cells it draws, by
// playing it through the console's own ANSI driver on a headless console,
// and checks the cells against what the program needs of each screen image
// (labels in place, the areas other code writes into left blank, no blink).
// kel_artc drives it at build time; the art tests call it directly.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/sauce.h"

namespace art {

constexpr int kCols = 80;
constexpr int kRows = 25;

// One screen of cells, row-major from the top-left: character in the low
// byte, attribute in the high byte (the layout of a PicBuf row).
using Cells = std::array<std::uint16_t, kCols * kRows>;

constexpr std::uint16_t kBlank = 0x0720;  // space, light grey on black

inline std::uint16_t cell_at(const Cells& cells, int col, int row) {
  return cells[(row - 1) * kCols + (col - 1)];
}

// The bytes an ANSI art file draws: the file without its SAUCE record and
// comment block, cut at the first 0x1A (DOS end of file), so neither the
// record nor anything after the end-of-file mark reaches the screen.
std::string_view art_bytes(std::string_view file);

struct Rendered {
  Cells cells{};
  // What went wrong while drawing: "the art scrolls the screen ..." and the
  // like. Empty when the art stayed on its 25 rows.
  std::vector<std::string> problems;
};

// Draws the art bytes (after art_bytes) onto a fresh headless console, from
// a blank light grey on black screen with the cursor at (1,1), and reads the
// cells back. Installs its own console; the one installed before is given
// back afterwards.
Rendered render(std::string_view bytes);

enum class Image { reader, closer, mainmenu };

const char* image_name(Image image);  // "reader", "closer", "mainmenu"

// Every way the cells break the rules for that image: a cell with the blink
// bit, a label missing or moved or in the wrong colours, a cell written in an
// area that must stay blank. One line each, naming the cell and the reason.
std::vector<std::string> check(Image image, const Cells& cells);

// A file as an ANSI editor saves it, drawn and checked: the SAUCE record,
// its comments and the end-of-file mark are stripped and the rest drawn
// (render); the record, where there is one, must describe ANSI character art
// of 80 columns and at most 25 lines. A record that asks for iCE colours is
// refused by the first cell that has a bright background (the screens have
// none; a piece flagged iCE that uses none draws the same and passes). With
// an image, the cells are checked against its layout too (check).
struct Compiled {
  Cells cells{};
  std::optional<sauce::Record> record;
  std::vector<std::string> problems;  // render's, the record's, then check's
};
Compiled compile(std::string_view file, std::optional<Image> image);

// The C++ source that defines images::kReader, kCloser and kMainMenu as
// 50-row PicBufs (rows 26-50 blank).
std::string generate_source(const Cells& reader, const Cells& closer, const Cells& mainmenu);

// The cells as text for a terminal: UTF-8 glyphs with 24-bit colours in the
// VGA palette, one line a row, reset at each line end.
std::string to_terminal(const Cells& cells);

}  // namespace art
