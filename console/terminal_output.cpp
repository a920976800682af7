// The screen painter and the terminal looks it paints with (see
// terminal_output.h).
#include "console/terminal_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "console/terminal_colors.h"

// Last: term.h defines every terminfo capability name as a macro.
#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#undef cursor_visible

namespace console {
namespace {

constexpr unsigned kBold = 1;
constexpr unsigned kBlink = 2;
constexpr unsigned kReverse = 4;

std::string cap(const char* s) { return terminfo_string(s); }

std::string with_parameter(const std::string& format, int a) {
  if (format.empty()) return {};
  const char* s = tiparm(format.c_str(), a);
  return s != nullptr ? s : "";
}

std::string with_parameters(const std::string& format, int a, int b) {
  if (format.empty()) return {};
  const char* s = tiparm(format.c_str(), a, b);
  return s != nullptr ? s : "";
}

std::string rgb_sgr(int layer, std::uint32_t rgb) {
  char text[32];
  std::snprintf(text, sizeof text, "\x1b[%d;2;%u;%u;%um", layer, (rgb >> 16) & 0xFFu, (rgb >> 8) & 0xFFu,
                rgb & 0xFFu);
  return text;
}

// Joins SGR sequences that follow one another into one ("ESC[0m ESC[31m"
// becomes "ESC[0;31m"), as every ANSI-BBS terminal reads them.
std::string joined_sgr(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = text.find('m', i);
    const bool sgr = text.compare(i, 2, "\x1b[") == 0 && end != std::string::npos &&
                     text.find_first_not_of("0123456789;", i + 2) == end;
    if (!sgr) {
      out += text[i++];
      continue;
    }
    const std::string params = text.substr(i + 2, end - i - 2);
    if (out.size() >= 3 && out.back() == 'm' && out.rfind("\x1b[") != std::string::npos &&
        out.find_first_not_of("0123456789;", out.rfind("\x1b[") + 2) == out.size() - 1) {
      out.back() = ';';
      out += (params.empty() ? "0" : params) + "m";
    } else {
      out += "\x1b[" + params + "m";
    }
    i = end + 1;
  }
  return out;
}

}  // namespace

std::string without_padding(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "$<") == 0) {
      // $< digits [. digit] then * and / in any order, then >.
      std::size_t j = i + 2;
      const std::size_t digits = j;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      bool number = j > digits;
      if (number && j < text.size() && text[j] == '.') {
        ++j;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      }
      while (j < text.size() && (text[j] == '*' || text[j] == '/')) ++j;
      if (number && j < text.size() && text[j] == '>') {
        i = j + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::string terminfo_string(const char* s) {
  // tigetstr's "absent" and "cancelled" values are null and (char*)-1.
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
  return without_padding(s);
}

const char* colour_mode_name(ColourMode mode) {
  switch (mode) {
    case ColourMode::kNone: return "no colours";
    case ColourMode::kEight: return "8 colours";
    case ColourMode::kSixteen: return "16 colours";
    case ColourMode::k256: return "256 colours";
    case ColourMode::kDirect: return "24-bit colour";
  }
  return "";
}

TerminalLook terminfo_look(ColourMode colours, Charset charset) {
  TerminalLook look;
  look.charset = charset;
  look.colours = colours;
  look.reset = cap(exit_attribute_mode);
  look.bold = cap(enter_bold_mode);
  look.blink = cap(enter_blink_mode);
  look.reverse = cap(enter_reverse_mode);
  look.clear = cap(clear_screen);
  if (look.clear.empty() && cursor_home != nullptr && clr_eos != nullptr)
    look.clear = cap(cursor_home) + cap(clr_eos);
  look.cursor_show = cap(cursor_normal);
  look.cursor_hide = cap(cursor_invisible);
  look.move = cap(cursor_address);
  // Entries that name no way to hide the cursor (xterm-color, vt100) still
  // describe terminals that take the ANSI one (DECTCEM) when they place the
  // cursor the ANSI way; a terminal without it ignores the private mode.
  if (look.move.rfind("\x1b[", 0) == 0) {
    if (look.cursor_hide.empty()) look.cursor_hide = "\x1b[?25l";
    if (look.cursor_show.empty()) look.cursor_show = "\x1b[?25h";
  }
  look.right = cap(parm_right_cursor);
  look.last_cell_scrolls = auto_right_margin && !eat_newline_glitch;
  look.clear_takes_pen = back_color_erase;
  look.am_off = cap(exit_am_mode);
  look.am_on = cap(enter_am_mode);

  const std::string setaf = cap(set_a_foreground);
  const std::string setab = cap(set_a_background);
  // The older setf/setb number colours in the PC's own order.
  const std::string setf = cap(set_foreground);
  const std::string setb = cap(set_background);
  const auto fg_of = [&](int curses_colour, int pc_colour) {
    return !setaf.empty() ? with_parameter(setaf, curses_colour) : with_parameter(setf, pc_colour);
  };
  const auto bg_of = [&](int curses_colour, int pc_colour) {
    return !setab.empty() ? with_parameter(setab, curses_colour) : with_parameter(setb, pc_colour);
  };
  for (int i = 0; i < 16; ++i) {
    const int base = kAnsiToDos[i & 7];
    switch (colours) {
      case ColourMode::kDirect:
        look.fg[i] = rgb_sgr(38, kVgaPalette[i]);
        if (i < 8) look.bg[i] = rgb_sgr(48, kVgaPalette[i]);
        break;
      case ColourMode::k256:
        look.fg[i] = with_parameter(setaf, nearest_xterm256(kVgaPalette[i]));
        if (i < 8) look.bg[i] = with_parameter(setab, nearest_xterm256(kVgaPalette[i]));
        break;
      case ColourMode::kSixteen:
        look.fg[i] = fg_of(base + (i & 8), i);
        if (i < 8) look.bg[i] = bg_of(base, i);
        break;
      case ColourMode::kEight:
        look.fg[i] = fg_of(base, i & 7);
        if (i < 8) look.bg[i] = bg_of(base, i);
        break;
      case ColourMode::kNone: break;
    }
  }
  look.bold_for_bright = colours == ColourMode::kEight || colours == ColourMode::kNone;
  look.reverse_for_background = colours == ColourMode::kNone;
  return look;
}

TerminalLook ansi_bbs_look() {
  TerminalLook look;
  look.charset = Charset::kCp437;
  look.colours = ColourMode::kEight;
  look.reset = "\x1b[0m";
  look.bold = "\x1b[1m";
  look.blink = "\x1b[5m";
  look.reverse = "\x1b[7m";
  look.clear = "\x1b[2J\x1b[1;1H";
  look.cursor_show = "\x1b[?25h";
  look.cursor_hide = "\x1b[?25l";
  look.move = "\x1b[%i%p1%d;%p2%dH";
  look.right = "\x1b[%p1%dC";
  for (int i = 0; i < 16; ++i) {
    look.fg[i] = "\x1b[3" + std::to_string(kAnsiToDos[i & 7]) + "m";
    if (i < 8) look.bg[i] = "\x1b[4" + std::to_string(kAnsiToDos[i]) + "m";
  }
  look.bold_for_bright = true;
  look.clear_takes_pen = true;
  // These terminals wrap the moment the last column is written, so the
  // bottom-right cell scrolls the screen unless wrapping is off for it.
  look.last_cell_scrolls = true;
  look.am_off = "\x1b[?7l";
  look.am_on = "\x1b[?7h";
  return look;
}

std::uint8_t cp437_safe_byte(std::uint8_t byte) {
  // The glyphs of the control range, each as the nearest glyph outside it.
  static constexpr std::uint8_t kNearest[32]{
      0x20,  // blank
      0x94,  // white face: o with two dots
      0x99,  // black face: O with two dots
      'v',   // heart
      0xFE,  // diamond: small square
      '*',   // club
      '*',   // spade
      0xF9,  // bullet: the small bullet
      0xDB,  // inverse bullet: full block
      'o',   // white circle
      0xDB,  // inverse white circle: full block
      0xE5,  // male sign: sigma
      '+',   // female sign
      0xEB,  // note: delta
      0xEB,  // double note: delta
      '*',   // sun
      '>',   // right-pointing triangle
      '<',   // left-pointing triangle
      '|',   // up-down arrow
      '!',   // double exclamation mark
      'P',   // pilcrow
      'S',   // section sign
      0xDC,  // black rectangle: lower half block
      '|',   // up-down arrow with base
      '^',   // up arrow
      'v',   // down arrow
      '>',   // right arrow
      '<',   // left arrow
      0xC0,  // right angle: box corner
      '-',   // left-right arrow
      '^',   // up-pointing triangle
      'v',   // down-pointing triangle
  };
  if (byte < 0x20) return kNearest[byte];
  if (byte == 0x7F) return '^';  // house
  return byte;
}

ScreenPainter::ScreenPainter(TerminalLook look) : look_(std::move(look)) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const std::string bytes = look_.charset == Charset::kCp437
                                  ? std::string(1, static_cast<char>(cp437_safe_byte(byte)))
                                  : cp437_to_utf8(byte);
    Glyph& glyph = glyph_[b];
    glyph.size = static_cast<std::uint8_t>(std::min(bytes.size(), sizeof glyph.bytes));
    std::memcpy(glyph.bytes, bytes.data(), glyph.size);
  }
  for (int a = 0; a < 256; ++a) {
    const auto attr = static_cast<std::uint8_t>(a);
    flags_[a] = flags_of(attr);
    std::string pen = look_.reset;
    if ((flags_[a] & kBold) != 0) pen += look_.bold;
    if ((flags_[a] & kBlink) != 0) pen += look_.blink;
    if ((flags_[a] & kReverse) != 0) pen += look_.reverse;
    pen += look_.fg[a & 0x0F];
    pen += look_.bg[(a >> 4) & 0x07];
    if (look_.charset == Charset::kCp437) pen = joined_sgr(pen);
    pen_at_[a] = static_cast<std::uint32_t>(pens_.size());
    pens_ += pen;
  }
  pen_at_[256] = static_cast<std::uint32_t>(pens_.size());
  pens_.shrink_to_fit();
}

unsigned ScreenPainter::flags_of(std::uint8_t attr) const {
  unsigned flags = 0;
  if ((attr & 0x80) != 0) flags |= kBlink;
  if (look_.bold_for_bright && (attr & 0x08) != 0) flags |= kBold;
  if (look_.reverse_for_background && (attr & 0x70) != 0) flags |= kReverse;
  return flags;
}

void ScreenPainter::forget() {
  drawn_valid_ = false;
  pen_ = -1;
  cur_row_ = -1;
  cur_col_ = -1;
  cursor_shown_ = -1;
  notice_rows_ = 0;
  notice_cols_ = 0;
}

void ScreenPainter::reset_pen(std::string& out) {
  if (pen_ == -2) return;
  out += look_.reset;
  pen_ = -2;
}

void ScreenPainter::move_to(int row, int col, std::string& out) {
  if (row == cur_row_ && col == cur_col_) return;
  if (row == cur_row_ && col > cur_col_ && cur_col_ >= 0 && !look_.right.empty()) {
    std::string step = with_parameter(look_.right, col - cur_col_);
    std::string jump = with_parameters(look_.move, row, col);
    out += step.size() < jump.size() ? step : jump;
  } else {
    out += with_parameters(look_.move, row, col);
  }
  cur_row_ = row;
  cur_col_ = col;
}

void ScreenPainter::set_pen(std::uint8_t attr, std::string& out) {
  if (pen_ == attr) return;
  if (pen_ < 0 || (flags_[pen_] & ~flags_[attr]) != 0) {
    // Unknown, or an attribute to switch off: only a reset does that.
    out += full_pen(attr);
  } else {
    const unsigned added = flags_[attr] & ~flags_[pen_];
    std::string change;
    if ((added & kBold) != 0) change += look_.bold;
    if ((added & kBlink) != 0) change += look_.blink;
    if ((added & kReverse) != 0) change += look_.reverse;
    if (look_.fg[pen_ & 0x0F] != look_.fg[attr & 0x0F]) change += look_.fg[attr & 0x0F];
    if (look_.bg[(pen_ >> 4) & 0x07] != look_.bg[(attr >> 4) & 0x07]) change += look_.bg[(attr >> 4) & 0x07];
    out += look_.charset == Charset::kCp437 ? joined_sgr(change) : change;
  }
  pen_ = attr;
}

void ScreenPainter::put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr, std::string& out) {
  const bool last_column = col == cols_ - 1;
  if (last_column && row == rows_ - 1 && look_.last_cell_scrolls) {
    if (look_.am_off.empty()) return;  // leave it rather than scroll the screen
    move_to(row, col, out);
    set_pen(attr, out);
    out += look_.am_off;
    put_glyph(ch, out);
    out += look_.am_on;
    cur_row_ = -1;
    return;
  }
  move_to(row, col, out);
  set_pen(attr, out);
  put_glyph(ch, out);
  // After the last column the cursor waits at the margin or has wrapped,
  // depending on the terminal: its place is not known.
  if (last_column) {
    cur_row_ = -1;
  } else {
    ++cur_col_;
  }
}

void ScreenPainter::paint(const Screen& screen, int rows, int cols, std::string& out) {
  notice_rows_ = 0;
  notice_cols_ = 0;
  if (!drawn_valid_ || rows != rows_ || cols != cols_) {
    rows_ = rows;
    cols_ = cols;
    origin_row_ = (rows - Screen::kRows) / 2;
    origin_col_ = (cols - Screen::kCols) / 2;
    reset_pen(out);
    drawn_valid_ = false;
    if (look_.clear_takes_pen && rows == Screen::kRows && cols == Screen::kCols) {
      // The screen is the whole terminal: clear it in the colours of the
      // commonest blank, then only the other cells need sending.
      std::array<int, 256> blanks{};
      for (std::size_t i = 0; i < screen.memory.size(); i += 2) {
        const std::uint8_t ch = screen.memory[i];
        if (ch == 0x20 || ch == 0x00 || ch == 0xFF) ++blanks[screen.memory[i + 1]];
      }
      const auto attr =
          static_cast<std::uint8_t>(std::max_element(blanks.begin(), blanks.end()) - blanks.begin());
      if ((flags_[attr] & (kBlink | kReverse)) == 0) {
        set_pen(attr, out);
        for (std::size_t i = 0; i < drawn_.size(); i += 2) {
          drawn_[i] = 0x20;
          drawn_[i + 1] = attr;
        }
        drawn_valid_ = true;
      }
    }
    out += look_.clear;
    cur_row_ = 0;
    cur_col_ = 0;
  }
  // A few unchanged cells in the pen already set are cheaper to write again
  // than a cursor move over them.
  constexpr int kReprintGap = 4;
  for (int row = 1; row <= Screen::kRows; ++row) {
    const int trow = origin_row_ + row - 1;
    const std::uint8_t* now = &screen.memory[Screen::index(1, row)];
    std::uint8_t* then = &drawn_[Screen::index(1, row)];
    if (drawn_valid_ && std::memcmp(now, then, Screen::kCols * 2) == 0) continue;
    for (int col = 0; col < Screen::kCols; ++col) {
      const std::uint8_t ch = now[2 * col];
      const std::uint8_t attr = now[2 * col + 1];
      if (drawn_valid_ && then[2 * col] == ch && then[2 * col + 1] == attr) continue;
      const int tcol = origin_col_ + col;
      if (drawn_valid_ && cur_row_ == trow && tcol > cur_col_ && tcol - cur_col_ <= kReprintGap) {
        bool same_pen = true;
        for (int c = cur_col_ - origin_col_; c < col && same_pen; ++c) same_pen = now[2 * c + 1] == pen_;
        if (same_pen) {
          for (int c = cur_col_ - origin_col_; c < col; ++c) put_glyph(now[2 * c], out);
          cur_col_ = tcol;
        }
      }
      put_cell(trow, tcol, ch, attr, out);
    }
    std::memcpy(then, now, Screen::kCols * 2);
  }
  drawn_valid_ = true;
  if (screen.cursor_visible) {
    const int crow = std::clamp(screen.cursor_row, 1, Screen::kRows);
    const int ccol = std::clamp(screen.cursor_col, 1, Screen::kCols);
    move_to(origin_row_ + crow - 1, origin_col_ + ccol - 1, out);
    if (cursor_shown_ != 1) out += look_.cursor_show;
    cursor_shown_ = 1;
  } else if (cursor_shown_ != 0) {
    out += look_.cursor_hide;
    cursor_shown_ = 0;
  }
}

void ScreenPainter::paint_notice(int rows, int cols, std::string& out) {
  if (notice_rows_ == rows && notice_cols_ == cols) return;
  char text[96];
  std::snprintf(text, sizeof text, "Please enlarge the terminal to 80x25 (now %dx%d)", cols, rows);
  if (static_cast<int>(std::strlen(text)) > cols)  // a narrow terminal gets the short form
    std::snprintf(text, sizeof text, "Enlarge to 80x25 (now %dx%d)", cols, rows);
  const int length = std::min(static_cast<int>(std::strlen(text)), cols);
  reset_pen(out);
  out += look_.clear;
  if (cursor_shown_ != 0) out += look_.cursor_hide;
  out += with_parameters(look_.move, rows / 2, length < cols ? (cols - length) / 2 : 0);
  // On the last column of the last row the text could scroll; leave it off.
  const int room = rows / 2 == rows - 1 && look_.last_cell_scrolls ? cols - 1 : cols;
  out.append(text, static_cast<std::size_t>(std::min(length, room)));
  drawn_valid_ = false;
  cur_row_ = -1;
  cursor_shown_ = 0;
  notice_rows_ = rows;
  notice_cols_ = cols;
}

}  // namespace console
