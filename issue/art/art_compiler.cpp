// The art compiler: ANSI art in, checked cells and C++ source out.
//
// The art is drawn by the same ANSI driver that draws the magazine's
// standard output, so what the build compiles is what that driver makes of
// the file. The rules below are what the rest of the program relies on:
// the labels the article viewer writes next to, and every area that the
// viewer, the menus, the closing prompt and the error reports write into.
#include "issue/art/art_compiler.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "console/console.h"
#include "console/headless.h"
#include "console/screen.h"

namespace art {

std::string_view art_bytes(std::string_view file) { return sauce::split(file).art; }

namespace {

// Reads the video memory of whichever console is installed now, so render calls it before giving
// the previous console back.
Cells read_cells() {
  Cells cells{};
  const std::uint8_t* video = console::video_memory();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Video memory holds two bytes a cell, character first: 0x41 followed by 0x07 becomes 0x0741,
    // the layout cell_at and the checks expect.
    cells[i] = static_cast<std::uint16_t>(video[2 * i] | (video[2 * i + 1] << 8));
  }
  return cells;
}

// Where in the file a byte stands, for messages: 1-based line and column
// counted in bytes between line feeds.
std::string file_place(std::string_view bytes, std::size_t at) {
  int line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (bytes[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", byte " + std::to_string(at - line_start + 1);
}

}  // namespace

// Draws in up to two passes. The first feeds large blocks and only learns whether some block
// scrolled; if one did, a second pass on a new console finds the exact byte. Art that stays on the
// screen is drawn once.
Rendered render(std::string_view bytes) {
  Rendered out;
  // A headless console that keeps no copy of what it is sent.
  class Quiet final : public console::HeadlessFrontend {
    void stdout_bytes(std::string_view) override {}
  };
  // install hands back the console that was there, and this pointer owns it until the end of the
  // function. The second install below drops its result, which is the first pass's headless
  // console.
  std::unique_ptr<console::Console> previous =
      console::install(console::make_console(std::make_unique<Quiet>()));
  // The callback has no captures, so it can be passed as a plain function pointer; it reaches this
  // flag through the void pointer. The watch is set again after the second install, because that
  // pass draws on another console.
  bool scrolled = false;
  auto watch = [&] {
    console::on_scrolled_off([](void* flag, const std::uint8_t*) { *static_cast<bool*>(flag) = true; },
                             &scrolled);
  };
  watch();
  // The art in blocks, until one scrolls the screen (the screen says so when
  // a row leaves its top).
  constexpr std::size_t kBlock = 64 * 1024;
  // Declared outside the loop because the second pass needs it. The break skips the increment, so
  // it stays at the start of the block that scrolled: a scroll at byte 70000 leaves 65536 here.
  std::size_t at = 0;
  for (; at < bytes.size(); at += kBlock) {
    console::out_write(bytes.substr(at, kBlock));
    if (scrolled) break;
  }
  if (scrolled) {
    // Drawn again up to that block, then byte by byte to the one that
    // scrolls, and the rest as it comes.
    console::install(console::make_console(std::make_unique<Quiet>()));
    // Must be cleared before the byte loop, which would otherwise stop without drawing anything
    // and leave i - 1 pointing before the block, or wrapping round when the block starts at 0.
    scrolled = false;
    watch();
    console::out_write(bytes.substr(0, at));
    std::size_t i = at;
    while (i < bytes.size() && !scrolled) console::out_write(bytes.substr(i++, 1));
    // The loop has already stepped past the byte that scrolled, so that byte is at i - 1.
    out.problems.push_back("the art scrolls the screen at " + file_place(bytes, i - 1) +
                           ": it must stay within 80x25, so end the bottom row without a "
                           "line break and leave its last column empty");
    // The rest is still drawn, so the cells show the screen as the whole file leaves it, and the
    // later checks and --show work on that.
    console::out_write(bytes.substr(i));
  }
  out.cells = read_cells();
  // When no console was installed before, there is nothing to give back and the headless one stays
  // installed.
  if (previous) console::install(std::move(previous));
  return out;
}

const char* image_name(Image image) {
  switch (image) {
    case Image::reader: return "reader";
    case Image::closer: return "closer";
    case Image::mainmenu: return "mainmenu";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

namespace {

// A label the program writes beside: its text at its place, and the
// foreground of each character on black ('0'-'9', 'a'-'f'), or '.' where
// the colour is the artist's choice.
struct Label {
  // Column and row count from 1, as in cell_at; the place is that of the first character.
  int col;
  int row;
  std::string_view text;
  // Needs one entry for each character of the text, since check_cells indexes both with the same
  // i.
  std::string_view colours;
  const char* what;
};

// An area some other code writes into or that the layout keeps clear: it
// must hold blanks in light grey on black.
struct Blank {
  // Both corners belong to the area and count from 1.
  int col1, row1, col2, row2;
  // Names the area in the message, just before "must stay blank".
  const char* why;
};

struct Rules {
  std::vector<Label> labels;
  std::vector<Blank> blanks;
};

// The label and blank areas of a row must not overlap. On row 23 "Read:" takes columns 65-69, the
// percentage 71-73 and the percent sign 74.
const Rules& rules_for(Image image) {
  static const Rules reader{{
                                {7, 22, "Title :", "fb38777", "the title label"},
                                {7, 23, "Author:", "fb38777", "the author label"},
                                {65, 23, "Read:", "7777f", "the read label"},
                                {74, 23, "%", ".", "the percent sign"},
                            },
                            {
                                {1, 5, 80, 20, "the article text area (rows 5-20)"},
                                {15, 22, 45, 22, "the article title (columns 15-45)"},
                                {15, 23, 45, 23, "the article author (columns 15-45)"},
                                {71, 23, 73, 23, "the read percentage (columns 71-73)"},
                            }};
  static const Rules closer{{},
                            {
                                {1, 10, 80, 10, "row 10, between the logo and the name"},
                                {1, 12, 80, 12, "row 12, above the line"},
                                {1, 18, 80, 18, "row 18, between the paragraph and the addresses"},
                                {1, 24, 80, 25, "the closing prompt (rows 24-25)"},
                            }};
  // Rows 18 and 20 cross the pull-down area in columns 35-80, so one stray cell at (40,18) is
  // reported under both rules.
  static const Rules mainmenu{{},
                              {
                                  {1, 1, 80, 1, "row 1, where error reports are written"},
                                  {35, 3, 80, 3, "the menu bar (row 3, columns 35-80)"},
                                  {35, 5, 80, 20, "the pull-down boxes (rows 5-20, columns 35-80)"},
                                  {1, 18, 80, 18, "row 18, above the caption"},
                                  {1, 20, 80, 20, "row 20, below the caption"},
                                  {1, 24, 80, 25, "rows 24-25, below the legend"},
                              }};
  switch (image) {
    case Image::reader: return reader;
    case Image::closer: return closer;
    case Image::mainmenu: return mainmenu;
  }
  return reader;
}

std::string at(int col, int row) { return "(" + std::to_string(col) + "," + std::to_string(row) + ")"; }

std::string describe(std::uint16_t cell) {
  char text[48];
  const unsigned ch = cell & 0xff;
  const unsigned attribute = cell >> 8;
  // Only visible ASCII is shown as itself: 0x0741 gives 'A' in attribute 0x07. Spaces, control
  // codes and bytes from 0x7F up are given in hex, which keeps the message readable on any
  // terminal.
  if (ch >= 0x21 && ch < 0x7f) {
    std::snprintf(text, sizeof text, "'%c' in attribute 0x%02X", ch, attribute);
  } else {
    std::snprintf(text, sizeof text, "byte 0x%02X in attribute 0x%02X", ch, attribute);
  }
  return text;
}

// Takes only '0'-'9' and lower-case 'a'-'f' and does not check: 'b' gives 11. Callers must deal
// with '.' first.
int hex_digit(char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; }

// Bit 7 of an attribute blinks, or, where the art asks for iCE colours,
// brightens the background. The screens have neither.
void check_bit7(const Cells& cells, bool ice, std::vector<std::string>& problems) {
  // Blinking cells get a message each, while iCE backgrounds are counted and reported once with
  // the first cell named, since a single editor setting governs them all.
  int count = 0;
  std::string first;
  for (int row = 1; row <= kRows; ++row) {
    for (int col = 1; col <= kCols; ++col) {
      const std::uint16_t cell = cell_at(cells, col, row);
      // Bit 15 of the cell is bit 7 of the attribute.
      if (!(cell & 0x8000)) continue;
      if (!ice) {
        problems.push_back(at(col, row) + ": " + describe(cell) +
                           " blinks; no cell of a screen image may blink");
      } else if (count++ == 0) {
        // With bit 7 set the four background bits give 8-15: cell 0x9741 has background colour 9.
        first = at(col, row) + ": " + describe(cell) + " has a bright background (colour " +
                std::to_string((cell >> 12) & 0x0f) + "), an iCE colour";
      }
    }
  }
  if (count) {
    problems.push_back(first + "; the screens have no iCE colours, so every background must be 0-7 (" +
                       std::to_string(count) + " cell" + (count == 1 ? " uses" : "s use") +
                       " one; turn iCE colours off in the editor)");
  }
}

std::vector<std::string> check_cells(Image image, const Cells& cells, bool ice) {
  std::vector<std::string> problems;
  check_bit7(cells, ice, problems);
  const Rules& rules = rules_for(image);
  for (const Label& label : rules.labels) {
    for (std::size_t i = 0; i < label.text.size(); ++i) {
      const int col = label.col + static_cast<int>(i);
      const std::uint16_t cell = cell_at(cells, col, label.row);
      const unsigned char want = static_cast<unsigned char>(label.text[i]);
      const char colour = label.colours[i];
      const bool char_ok = (cell & 0xff) == want;
      // Compares the whole attribute, so the background must be black and bit 7 clear: 'f' accepts
      // 0x0F but not 0x1F. A '.' frees the colour only; the character must still match.
      const bool colour_ok = colour == '.' || (cell >> 8) == hex_digit(colour);
      if (!char_ok || !colour_ok) {
        std::string expected = "'" + std::string(1, static_cast<char>(want)) + "'";
        if (colour != '.') expected += " in colour " + std::to_string(hex_digit(colour)) + " on black";
        problems.push_back(at(col, label.row) + ": " + label.what + " \"" + std::string(label.text) +
                           "\" needs " + expected + " here, found " + describe(cell));
        break;  // one message a label is enough to find it
      }
    }
  }
  for (const Blank& blank : rules.blanks) {
    int written = 0;
    std::string first;
    for (int row = blank.row1; row <= blank.row2; ++row) {
      for (int col = blank.col1; col <= blank.col2; ++col) {
        const std::uint16_t cell = cell_at(cells, col, row);
        // The character and the attribute must both match, so a space on a blue background counts
        // as written although it shows no glyph.
        if (cell != kBlank) {
          if (written++ == 0) first = at(col, row) + " holds " + describe(cell);
        }
      }
    }
    if (written) {
      problems.push_back(first + ": " + blank.why + " must stay blank (spaces, light grey on black); " +
                         std::to_string(written) + " cell" + (written == 1 ? "" : "s") + " there " +
                         (written == 1 ? "is" : "are") + " not");
    }
  }
  return problems;
}

}  // namespace

// Bare cells come without a SAUCE record to ask for iCE colours, so bit 7 is taken as blink.
std::vector<std::string> check(Image image, const Cells& cells) { return check_cells(image, cells, false); }

namespace {

// A null result means the type is not accepted; check_record tests only for that.
const char* file_type_name(int data_type, int file_type) {
  if (data_type != sauce::kCharacterData) return nullptr;
  switch (file_type) {
    case sauce::kAsciiFile: return "ASCII";
    case sauce::kAnsiFile: return "ANSI";
    case sauce::kAnsimationFile: return "ANSI animation";
  }
  return nullptr;
}

void check_record(const sauce::Record& r, std::vector<std::string>& problems) {
  if (!file_type_name(r.data_type, r.file_type)) {
    problems.push_back("SAUCE: data type " + std::to_string(r.data_type) + ", file type " +
                       std::to_string(r.file_type) +
                       " is not ANSI character art; save the screen as ANSI (data type 1, file type 1)");
  }
  // A width of 0 passes as not stated. A line count of 0, or any below 25, passes too, as a
  // shorter piece leaves the rows under it blank.
  if (r.width != 0 && r.width != kCols) {
    problems.push_back("SAUCE: the art is " + std::to_string(r.width) +
                       " columns wide; a screen is 80 columns wide, set the canvas width to 80");
  }
  if (r.lines > kRows) {
    problems.push_back("SAUCE: the art has " + std::to_string(r.lines) +
                       " lines; a screen has 25, and nothing below row 25 can show");
  }
}

}  // namespace

// Problems are gathered in the order drawing, record, cells, and none of them stops the later
// steps, so one run reports them all.
Compiled compile(std::string_view file, std::optional<Image> image) {
  Compiled out;
  sauce::Split split = sauce::split(file);
  Rendered drawn = render(split.art);
  out.cells = drawn.cells;
  out.problems = std::move(drawn.problems);
  // False when the file has no record; any bit 7 is then judged as blink.
  const bool ice = split.record && split.record->ice_colours();
  if (split.record) check_record(*split.record, out.problems);
  if (image) {
    // check_cells runs the bit 7 check itself, so the branch below is only for art without an
    // image. There iCE backgrounds are still refused, but a plain blinking cell is not reported.
    for (std::string& p : check_cells(*image, out.cells, ice)) out.problems.push_back(std::move(p));
  } else if (ice) {
    check_bit7(out.cells, true, out.problems);
  }
  // Moved out last, because the steps above still read the record.
  out.record = std::move(split.record);
  return out;
}

std::string generate_source(const Cells& reader, const Cells& closer, const Cells& mainmenu) {
  std::string out =
      "// The three screen images, compiled by kel_artc from the ANSI art in\n"
      "// issue/art/. Edit the art, not this file: the build writes it again.\n"
      "#include \"shell/images.h\"\n"
      "\n"
      "namespace images {\n";
  const struct {
    const char* name;
    const Cells& cells;
  } images[] = {{"kReader", reader}, {"kCloser", closer}, {"kMainMenu", mainmenu}};
  // Exactly fits "0x0720,": seven characters and the terminating zero.
  char number[8];
  for (const auto& image : images) {
    // A const at namespace scope has internal linkage by default; extern makes the arrays visible
    // to other source files.
    out += "\nextern const PicBuf ";
    out += image.name;
    out += " = {\n";
    for (int row = 1; row <= 50; ++row) {
      out += "    ";
      for (int col = 1; col <= kCols; ++col) {
        // Cells has 25 rows and the output 50, so the test also keeps cell_at from reading past
        // the array.
        const std::uint16_t cell = row <= kRows ? cell_at(image.cells, col, row) : kBlank;
        std::snprintf(number, sizeof number, "0x%04X,", cell);
        out += number;
        // Breaks the line after columns 16, 32, 48 and 64. After column 80 the row comment ends it
        // instead.
        if (col % 16 == 0 && col != kCols) out += "\n    ";
      }
      out += "  // row " + std::to_string(row) + "\n";
    }
    out += "};\n";
  }
  out += "\n}  // namespace images\n";
  return out;
}

std::string to_terminal(const Cells& cells) {
  // In the order of VGA attributes, where 1 is blue and 4 is red; the SGR colour numbers have
  // these two the other way round. Sending RGB values avoids a conversion and the terminal's own
  // palette.
  static constexpr unsigned char kVga[16][3] = {
      {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},  {170, 0, 0},   {170, 0, 170},
      {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},  {85, 255, 85}, {85, 255, 255},
      {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255}};
  std::string out;
  char sgr[48];
  for (int row = 1; row <= kRows; ++row) {
    // Matches no attribute, so the first cell of each row sends its colours again; the reset at
    // the end of the row above has cleared them.
    int pen = -1;
    for (int col = 1; col <= kCols; ++col) {
      const std::uint16_t cell = cell_at(cells, col, row);
      const int attribute = cell >> 8;
      if (attribute != pen) {
        const unsigned char* fg = kVga[attribute & 15];
        // Only three bits pick the background, as bit 7 is sent as the blink code 5 below. The
        // leading 0 in that sequence switches off a blink left by the cell before.
        const unsigned char* bg = kVga[(attribute >> 4) & 7];
        std::snprintf(sgr, sizeof sgr, "\x1b[%sm\x1b[38;2;%d;%d;%d;48;2;%d;%d;%dm",
                      attribute & 0x80 ? "0;5" : "0", fg[0], fg[1], fg[2], bg[0], bg[1], bg[2]);
        out += sgr;
        pen = attribute;
      }
      const std::uint8_t ch = cell & 0xff;
      // Character 0 looks blank in the VGA font, so a space stands in for it and keeps the columns
      // aligned.
      out += ch == 0 ? std::string(" ") : console::cp437_to_utf8(ch);
    }
    // Resetting before the line feed keeps the last cell's background from running into the next
    // line.
    out += "\x1b[0m\n";
  }
  return out;
}

}  // namespace art
