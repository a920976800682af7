// The tall canvas: the console's ANSI driver types the piece on its 80x25
// screen, and each row it scrolls away is kept as the screen lets it go
// (the screen's scrolled-off callback).
#include "shot/tall_canvas.h"

#include <algorithm>
#include <cstring>

#include "console/console.h"
#include "console/headless.h"

namespace shot {
namespace {

// Turns a whole ANSI file into one PNG. render_tall_png splits off the SAUCE record, read_record
// turns that into a Look and a list of notes, draw_tall runs the art through the console driver
// and gathers its rows, and crop narrows the result before render_cells_png draws it. The console
// is shared state: draw_tall installs a headless one and hangs a callback on it while the art
// runs. Cells are two bytes throughout, character then attribute, stored row by row.
constexpr int kCols = console::kScreenCols;
constexpr int kRows = console::kScreenRows;
constexpr std::size_t kRowBytes = kCols * 2;

// A cell that shows nothing: a space on black. Rows scrolled in are filled
// with spaces in the colours of the moment, which show as blank too.
bool shows_nothing(const std::uint8_t* cell) { return cell[0] == ' ' && (cell[1] & 0xF0) == 0; }

// The foreground is ignored: a space with attribute 0x0F counts as blank, one with 0x1F does not.
// The row must hold 2 * columns bytes.
bool blank_row(const std::uint8_t* row, int columns) {
  for (int c = 0; c < columns; ++c) {
    if (!shows_nothing(row + 2 * c)) return false;
  }
  return true;
}

// SAUCE font names: "IBM VGA", "IBM VGA50" and either with a code page
// ("IBM VGA 850", "IBM VGA50 437").
struct FontName {
  bool vga = false;
  bool font_8x8 = false;
  int code_page = 437;
};

FontName parse_font(std::string_view name) {
  FontName f;
  std::string_view rest;
  // The longer prefix has to be tried first: "IBM VGA50" also begins with "IBM VGA", and the
  // leftover "50" would then be refused as a code page.
  if (name.starts_with("IBM VGA50")) {
    f.font_8x8 = true;
    rest = name.substr(9);
  } else if (name.starts_with("IBM VGA")) {
    rest = name.substr(7);
  } else {
    return f;
  }
  if (rest.empty()) {
    f.vga = true;
    return f;
  }
  // Only a space and exactly three digits pass, so the fixed indexes here and below stay in range;
  // " 850" gives 8 * 100 + 5 * 10 + 0 = 850. Anything else returns with vga still false.
  if (rest.size() != 4 || rest[0] != ' ' ||
      !std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return f;
  }
  f.code_page = (rest[1] - '0') * 100 + (rest[2] - '0') * 10 + (rest[3] - '0');
  f.vga = true;
  return f;
}

}  // namespace

TooTall::TooTall()
    : std::runtime_error("the art is taller than " + std::to_string(kMaxCanvasRows) +
                         " rows, the tallest picture drawn; nothing written") {}

Canvas draw_tall(std::string_view art) {
  console::install_headless();
  struct Kept {
    std::vector<std::uint8_t> rows;
    bool too_tall = false;
  } kept;
  // (4000 - 25) * 160 = 636,000 bytes, which leaves room for the final screen's 25 rows within
  // kMaxCanvasRows.
  constexpr std::size_t kMaxKept = static_cast<std::size_t>(kMaxCanvasRows - kRows) * kRowBytes;
  console::on_scrolled_off(
      [](void* context, const std::uint8_t* row) {
        Kept& k = *static_cast<Kept*>(context);
        // Tested before the insert, so 3975 rows fit and the next one sets the flag. Rows still
        // arriving from the same block are then dropped, which bounds the memory used.
        if (k.rows.size() >= kMaxKept) {
          k.too_tall = true;
          return;
        }
        k.rows.insert(k.rows.end(), row, row + kRowBytes);
      },
      &kept);
  // In blocks, so a piece that is too tall stops soon after it gets there.
  constexpr std::size_t kBlock = 64 * 1024;
  for (std::size_t at = 0; at < art.size() && !kept.too_tall; at += kBlock) {
    console::out_write(art.substr(at, kBlock));
  }
  // The callback holds a pointer to the local `kept`, so it is taken off before the throw or the
  // return ends that variable's life.
  console::on_scrolled_off(nullptr, nullptr);
  if (kept.too_tall) throw TooTall();
  const std::uint8_t* screen = console::video_memory();
  Canvas canvas;
  canvas.columns = kCols;
  canvas.cells = std::move(kept.rows);
  // The screen holds the rows that never scrolled away, so they belong after the kept ones.
  canvas.cells.insert(canvas.cells.end(), screen, screen + console::kVideoBytes);
  canvas.rows = static_cast<int>(canvas.cells.size() / kRowBytes);
  while (canvas.rows > 1 && blank_row(&canvas.cells[(canvas.rows - 1) * kRowBytes], kCols)) --canvas.rows;
  // The loop above only lowers the count. Cutting the bytes to match keeps cells.size() equal to
  // rows * columns * 2, which render_cells_png divides into rows.
  canvas.cells.resize(canvas.rows * kRowBytes);
  return canvas;
}

Canvas crop(const Canvas& canvas, int columns) {
  Canvas out;
  out.columns = columns;
  out.rows = canvas.rows;
  for (int r = 0; r < canvas.rows; ++r) {
    // The stride is the source's width, not the new one: in an 80-column canvas row 2 starts at
    // byte 320, and a crop to 40 copies 80 bytes from there.
    const auto row = canvas.cells.begin() + static_cast<std::ptrdiff_t>(r) * canvas.columns * 2;
    out.cells.insert(out.cells.end(), row, row + columns * 2);
  }
  return out;
}

// Without a record the defaults stand: 80 columns, 9-pixel cells, code page 437, blink instead of
// iCE colours. An unsuitable file type only adds a note; width, flags and font are still applied.
Reading read_record(const std::optional<sauce::Record>& record) {
  Reading reading;
  if (!record) return reading;
  const sauce::Record& r = *record;
  std::vector<std::string>& no = reading.not_honoured;

  if (r.data_type != sauce::kCharacterData ||
      (r.file_type != sauce::kAsciiFile && r.file_type != sauce::kAnsiFile &&
       r.file_type != sauce::kAnsimationFile)) {
    no.push_back("SAUCE data type " + std::to_string(r.data_type) + ", file type " +
                 std::to_string(r.file_type) + " is not ASCII or ANSI character art: drawn as ANSI");
  } else if (r.file_type == sauce::kAnsimationFile) {
    no.push_back("an ANSI animation: drawn as one picture, each frame over the one before");
  }

  if (r.width > kCols) {
    no.push_back(
        "SAUCE width " + std::to_string(r.width) +
        " columns: drawn 80 columns wide, the width of the console's screen, lines wrapping at column 80");
  } else if (r.width > 0) {
    // Both widths are set together because the canvas is cropped to one and drawn by the other. A
    // width of 0 reaches neither branch and leaves 80.
    reading.width = r.width;
    reading.look.columns = r.width;
  }

  reading.look.ice = r.ice_colours();
  if (r.letter_spacing() == 1) reading.look.cell_width = 8;
  if (r.letter_spacing() == 3) no.push_back("SAUCE letter spacing 3 is not defined: drawn 9 pixels wide");
  if (r.aspect_ratio() == 1) {
    no.push_back(
        "SAUCE asks for the legacy aspect ratio (pixels taller than wide): drawn with square pixels");
  } else if (r.aspect_ratio() == 3) {
    no.push_back("SAUCE aspect ratio 3 is not defined: drawn with square pixels");
  }

  if (!r.font.empty()) {
    const FontName font = parse_font(r.font);
    if (!font.vga) {
      no.push_back("font \"" + r.font + "\" is not a VGA font: drawn in IBM VGA");
    } else if (!has_vga_font(font.code_page, font.font_8x8)) {
      // The code page matters more than the glyph height: when only the 8x8 form is lacking, the
      // page is kept and the 8x16 font used, as for "IBM VGA50 850".
      if (font.font_8x8 && has_vga_font(font.code_page, false)) {
        no.push_back("font \"" + r.font + "\": there is no 8x8 font for code page " +
                     std::to_string(font.code_page) + ", drawn in its 8x16 font");
        reading.look.code_page = font.code_page;
      } else {
        no.push_back("font \"" + r.font + "\": there is no VGA font for code page " +
                     std::to_string(font.code_page) + ", drawn in code page 437");
        // code_page stays 437, which has both heights, so a request for 8x8 can still be met.
        reading.look.font_8x8 = font.font_8x8;
      }
    } else {
      reading.look.code_page = font.code_page;
      reading.look.font_8x8 = font.font_8x8;
    }
  }
  return reading;
}

std::vector<std::uint8_t> render_tall_png(std::string_view file, std::vector<std::string>& not_honoured) {
  sauce::Split split = sauce::split(file);
  // Replaces whatever the caller's list held. It is filled before drawing, so the notes are
  // already there if draw_tall throws TooTall.
  not_honoured = std::move(split.notes);
  Reading reading = read_record(split.record);
  for (std::string& line : reading.not_honoured) not_honoured.push_back(std::move(line));
  Canvas canvas = draw_tall(split.art);
  // reading.width is never above 80, so this means a narrower picture. The cells are counted
  // before crop discards them.
  if (reading.width < canvas.columns) {
    int beyond = 0;
    for (int r = 0; r < canvas.rows; ++r) {
      for (int c = reading.width; c < canvas.columns; ++c) {
        // Adds 1 for each cell that shows something. With width 40, the first cell looked at in
        // row 1 is at byte (80 + 40) * 2 = 240.
        beyond += !shows_nothing(&canvas.cells[(static_cast<std::size_t>(r) * canvas.columns + c) * 2]);
      }
    }
    if (beyond) {
      not_honoured.push_back("the art draws " + std::to_string(beyond) + " cells right of column " +
                             std::to_string(reading.width) +
                             ", the width SAUCE gives; the driver wraps at column 80, so they are left out");
    }
    canvas = crop(canvas, reading.width);
  }
  return render_cells_png(canvas.cells, reading.look);
}

}  // namespace shot
