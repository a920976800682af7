// The terminal frontend's output: how the screen model is spelled for one
// terminal (worked out once, at start-up) and the painter that turns each
// presented screen into the bytes that bring the terminal from what it
// showed last to the new state, centred in a terminal larger than 80x25.
//
// The painter keeps the screen it drew last and sends only the cells that
// changed; glyph bytes and the colour sequence of every attribute come from
// tables made once. Everything it writes is in the TerminalLook it was
// given: terminfo strings for a terminal described by terminfo, a fixed
// ANSI-BBS set for a code page 437 terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/charset.h"
#include "console/screen.h"

namespace console {

// How the sixteen PC colours reach the terminal.
enum class ColourMode {
  kNone,     // no colours: bold for bright, reverse for a coloured background
  kEight,    // eight colours: bold stands in for the bright foregrounds
  kSixteen,  // sixteen: the bright colours are colours 8-15
  k256,      // the colour cube and grey ramp entries nearest the VGA values
  kDirect,   // the exact VGA values as 24-bit colour
};

const char* colour_mode_name(ColourMode mode);

struct TerminalLook {
  // kUtf8: each CP437 glyph as its Unicode character; kCp437: the bytes.
  Charset charset = Charset::kUtf8;
  ColourMode colours = ColourMode::kNone;
  // Attribute and screen sequences (empty where the terminal has none).
  std::string reset;  // all attributes off, default colours
  std::string bold;
  std::string blink;
  std::string reverse;
  std::string clear;  // clears the screen and homes the cursor
  std::string cursor_show;
  std::string cursor_hide;
  // Parameterised, in terminfo's notation: row and column (0-based) for
  // `move`, a count for `right`.
  std::string move;
  std::string right;
  // The sequences that select each PC foreground (16) and background (8).
  std::array<std::string, 16> fg;
  std::array<std::string, 8> bg;
  // Clearing the screen fills it with the pen's background (terminfo's
  // bce): a whole redraw may clear in the commonest blank's colours and
  // send only the other cells.
  bool clear_takes_pen = false;
  bool bold_for_bright = false;         // kEight, kNone
  bool reverse_for_background = false;  // kNone
  // Writing the terminal's bottom-right cell scrolls the screen (automatic
  // margins without the xterm delay); am_off/am_on switch the margins off
  // around it where the terminal can, else that cell is left alone.
  bool last_cell_scrolls = false;
  std::string am_off;
  std::string am_on;
};

// A terminfo string as it is sent: without its padding marks ($<5>, $<2*/>),
// which stand for delays and would otherwise reach the screen as text.
std::string without_padding(std::string_view text);
// A string capability as tigetstr or term.h give it, padding stripped;
// empty when the entry has none (null) or cancels it ((char*)-1).
std::string terminfo_string(const char* capability);

// The look of the terminal whose entry is set up (setupterm, cur_term), in
// `colours` and `charset`.
TerminalLook terminfo_look(ColourMode colours, Charset charset);
// The fixed look of an ANSI-BBS terminal (SyncTERM and its kind): cursor
// position, SGR 0/1/5 and 30-37/40-47, clear screen, cursor show and hide.
TerminalLook ansi_bbs_look();

// The CP437 byte sent for a screen byte on a code page 437 terminal. No
// byte of the control range (0-31) nor DEL goes out as a glyph: terminals
// and the converters in front of them (luit, PuTTY) act on them, or drop
// them and shift the line; each becomes the nearest glyph outside that
// range. Every other byte is sent as it is.
std::uint8_t cp437_safe_byte(std::uint8_t byte);

class ScreenPainter {
 public:
  explicit ScreenPainter(TerminalLook look);

  const TerminalLook& look() const { return look_; }

  // Appends to `out` what brings a terminal of rows x cols (at least
  // 80x25) from what this painter drew last to `screen`: the whole screen,
  // the terminal cleared first, after forget() or a change of size; only
  // the cells that changed otherwise. The screen stands centred, the
  // surround in the terminal's default colours.
  void paint(const Screen& screen, int rows, int cols, std::string& out);
  // Appends the notice for a terminal smaller than 80x25, on a cleared
  // screen in default colours. Sends nothing when it already shows.
  void paint_notice(int rows, int cols, std::string& out);
  // The terminal's contents and pen are no longer known (someone else drew
  // or cleared): the next paint draws everything.
  void forget();
  // Appends the attribute reset, so that whoever writes next starts from
  // the default pen.
  void reset_pen(std::string& out);

  // The screen's offset on the terminal (0-based), as last painted.
  int origin_row() const { return origin_row_; }
  int origin_col() const { return origin_col_; }

 private:
  void move_to(int row, int col, std::string& out);  // terminal cell, 0-based
  void set_pen(std::uint8_t attr, std::string& out);
  void put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr, std::string& out);
  unsigned flags_of(std::uint8_t attr) const;

  TerminalLook look_;
  // The bytes sent for each CP437 byte (at most three: UTF-8), and the
  // sequence that sets each attribute from scratch (reset and everything),
  // all of them in one string: a reader's process keeps them small.
  struct Glyph {
    char bytes[3];
    std::uint8_t size;
  };
  std::string_view full_pen(std::uint8_t attr) const {
    return std::string_view(pens_).substr(pen_at_[attr], pen_at_[attr + 1] - pen_at_[attr]);
  }
  void put_glyph(std::uint8_t ch, std::string& out) const { out.append(glyph_[ch].bytes, glyph_[ch].size); }
  std::array<Glyph, 256> glyph_{};
  std::string pens_;
  std::array<std::uint32_t, 257> pen_at_{};
  std::array<unsigned, 256> flags_{};  // bold, blink, reverse per attribute

  std::array<std::uint8_t, Screen::kCols * Screen::kRows * 2> drawn_{};
  bool drawn_valid_ = false;
  int rows_ = 0;
  int cols_ = 0;
  int origin_row_ = 0;
  int origin_col_ = 0;
  int pen_ = -1;      // attribute the terminal's pen is in; -1 unknown, -2 reset
  int cur_row_ = -1;  // terminal cursor, -1 unknown
  int cur_col_ = -1;
  int cursor_shown_ = -1;  // -1 unknown
  int notice_rows_ = 0;    // size the notice was drawn for, 0 none
  int notice_cols_ = 0;
};

}  // namespace console
