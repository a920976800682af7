// The terminal session of the viewer. Order of events: raw mode, questions
// to the terminal, alternate screen with the cursor hidden, the picture,
// the wait for a key, then everything undone in reverse. A fatal signal
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM) only sets a
// flag and wakes the wait through a pipe; the main flow notices it between
// chunks of output, ends any image sequence cut off in the middle, restores the terminal and then
// dies of the same signal, so the parent sees what happened.
#include "viewer/show.h"

#include <chafa.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <string_view>

namespace kel::viewer {

std::string printable(std::string_view text, std::size_t max_chars, std::size_t* chars) {
  std::string out;
  std::size_t count = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end && count < max_chars) {
    // One UTF-8 sequence: its length from the lead byte, then the code
    // point, refused when cut short, overlong, a surrogate or past U+10FFFF.
    const unsigned char lead = *p;
    int len = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    char32_t cp = len == 1 ? lead : len == 2 ? lead & 0x1F : len == 3 ? lead & 0x0F : lead & 0x07;
    for (int i = 1; i < len; ++i) {
      if (p + i >= end || (p[i] & 0xC0) != 0x80) {
        len = 0;
        break;
      }
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    static constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    const bool valid = len > 0 && cp >= kLeast[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    // C0, DEL and C1 (U+0080 to U+009F) are controls to a terminal.
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    if (valid && !control) {
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
      p += len;
    } else {
      out.push_back('?');
      p += valid ? len : 1;  // an invalid byte is replaced alone
    }
    ++count;
  }
  if (chars != nullptr) *chars = count;
  return out;
}
namespace {

constexpr std::array<int, 7> kFatalSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT,
                                              SIGUSR1, SIGUSR2, SIGALRM};
constexpr std::size_t kWriteChunk = 4096;

volatile std::sig_atomic_t g_fatal_signal = 0;
volatile std::sig_atomic_t g_resized = 0;
int g_wake_pipe[2] = {-1, -1};

extern "C" void on_signal(int sig) {
  const int saved_errno = errno;
  if (sig == SIGWINCH)
    g_resized = 1;
  else
    g_fatal_signal = sig;
  if (g_wake_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_wake_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

bool write_all(int fd, std::string_view bytes, bool stop_on_signal) {
  while (!bytes.empty()) {
    if (stop_on_signal && g_fatal_signal != 0) return false;
    const std::size_t len = std::min(bytes.size(), kWriteChunk);
    const ssize_t n = ::write(fd, bytes.data(), len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string cup(int row0, int col0) {
  return "\x1b[" + std::to_string(row0 + 1) + ";" + std::to_string(col0 + 1) + "H";
}

struct ChafaDeleter {
  void operator()(ChafaTermInfo* p) const { chafa_term_info_unref(p); }
  void operator()(ChafaCanvasConfig* p) const { chafa_canvas_config_unref(p); }
  void operator()(ChafaCanvas* p) const { chafa_canvas_unref(p); }
  void operator()(ChafaSymbolMap* p) const { chafa_symbol_map_unref(p); }
  void operator()(GString* p) const { g_string_free(p, TRUE); }
};
template <class T>
using ChafaPtr = std::unique_ptr<T, ChafaDeleter>;

// The terminal description libchafa draws with: its database's idea of this
// terminal, with the image sequences of the chosen protocol added where the
// database did not know the terminal has them (answers beat TERM).
ChafaPtr<ChafaTermInfo> make_term_info(const TerminalEnv& env, PixelMode mode,
                                       unsigned kitty_image_id) {
  std::vector<char*> envp;
  for (const std::string& entry : env.entries) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  ChafaTermDb* db = chafa_term_db_get_default();
  ChafaPtr<ChafaTermInfo> info(chafa_term_db_detect(db, envp.data()));

  const char* donor_env = nullptr;
  if (mode == PixelMode::kSixels) donor_env = "TERM=foot";
  if (mode == PixelMode::kKitty) donor_env = "TERM=xterm-kitty";
  if (mode == PixelMode::kIterm2) donor_env = "TERM_PROGRAM=iTerm.app";
  if (donor_env != nullptr) {
    char* donor_envp[] = {const_cast<char*>(donor_env), nullptr};
    ChafaPtr<ChafaTermInfo> donor(chafa_term_db_detect(db, donor_envp));
    chafa_term_info_supplement(info.get(), donor.get());
  }
  if (mode == PixelMode::kKitty) {
    // Our own id so the image can be deleted afterwards, C=1 so the cursor
    // stays put (no scrolling at the bottom row), q=2 so the terminal sends
    // no OK that would read as a key.
    const std::string seq = "\x1b_Ga=T,f=%1,s=%2,v=%3,c=%4,r=%5,i=" +
                            std::to_string(kitty_image_id) + ",C=1,q=2,m=1\x1b\\";
    chafa_term_info_set_seq(info.get(), CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1,
                            seq.c_str(), nullptr);
  }
  return info;
}

ChafaCanvasMode colour_mode(ChafaTermInfo* info) {
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT))
    return CHAFA_CANVAS_MODE_TRUECOLOR;
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256))
    return CHAFA_CANVAS_MODE_INDEXED_240;  // leaves the 16 theme colours alone
  return CHAFA_CANVAS_MODE_INDEXED_16;
}

bool has_image_sequences(ChafaTermInfo* info, PixelMode mode) {
  switch (mode) {
    case PixelMode::kSixels:
      return chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS);
    case PixelMode::kKitty:
      return chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1);
    case PixelMode::kIterm2:
      return chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE);
    case PixelMode::kSymbols:
      return true;
  }
  return true;
}

// The picture on its mode's screen: a VGA mode shows the picture from the
// top left and black where it does not reach.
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


class Session {
 public:
  Session(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}
  ~Session() { leave(); }

  bool enter_raw() {
    if (::tcgetattr(in_fd_, &saved_) != 0) return false;
    termios raw = saved_;
    ::cfmakeraw(&raw);  // ISIG off too: Ctrl-C is a key like any other here
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(in_fd_, TCSANOW, &raw) != 0) return false;
    raw_ = true;
    return true;
  }

  // A BBS terminal has no alternate screen and no modes to ask about: the
  // screen is cleared and the cursor hidden, and the caller redraws after.
  void enter_screen(const TerminalReport& report, bool bbs) {
    report_ = report;
    bbs_ = bbs;
    screen_ = true;
    write_all(out_fd_,
              bbs ? "\x1b[?25l\x1b[0m\x1b[40m\x1b[H\x1b[2J"
                  : "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m\x1b[40m\x1b[H\x1b[2J",
              false);
  }

  void set_kitty(unsigned id, bool passthrough) {
    kitty_id_ = id;
    passthrough_ = passthrough;
  }

  // `interrupted`: output may have stopped inside an image sequence.
  void leave(bool interrupted = false) {
    if (screen_) {
      std::string out;
      if (interrupted) {
        // ST ends a DCS (sixel) or APC (kitty) cut short; CAN ends a CSI.
        out += passthrough_ ? "\x1b\\" + wrap_for_tmux("\x18\x1b\\") : "\x18\x1b\\";
      }
      if (kitty_id_ != 0) {
        const std::string del = "\x1b_Ga=d,d=I,i=" + std::to_string(kitty_id_) + ",q=2\x1b\\";
        out += passthrough_ ? wrap_for_tmux(del) : del;
      }
      out += "\x1b[0m\x1b[H\x1b[2J";  // overwrites any sixel area
      if (!bbs_ && report_.autowrap != 0) out += "\x1b[?7h";
      if (report_.cursor_visible != 0) out += "\x1b[?25h";
      if (!bbs_) out += "\x1b[?1049l";
      write_all(out_fd_, out, false);
      screen_ = false;
    }
    if (raw_) {
      // A viewer whose parent went (see main.cpp) may find the shell in
      // front again: the modes are the shell's then, and setting them from
      // the background would stop this process instead.
      if (::tcgetpgrp(in_fd_) == ::getpgrp()) {
        ::tcflush(in_fd_, TCIFLUSH);  // the rest of the key, late answers
        ::tcsetattr(in_fd_, TCSADRAIN, &saved_);
      }
      raw_ = false;
    }
  }

 private:
  int in_fd_, out_fd_;
  termios saved_{};
  bool raw_ = false;
  bool screen_ = false;
  bool bbs_ = false;
  TerminalReport report_;
  unsigned kitty_id_ = 0;
  bool passthrough_ = false;
};

class SignalScope {
 public:
  SignalScope() {
    if (::pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked write returns to check the flag
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
      ::sigaction(kFatalSignals[i], &sa, &saved_[i]);
      // A signal the parent chose to ignore stays ignored.
      if (saved_[i].sa_handler == SIG_IGN) ::sigaction(kFatalSignals[i], &saved_[i], nullptr);
    }
    ::sigaction(SIGWINCH, &sa, &saved_winch_);
  }
  ~SignalScope() {
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
      ::sigaction(kFatalSignals[i], &saved_[i], nullptr);
    ::sigaction(SIGWINCH, &saved_winch_, nullptr);
    for (int& fd : g_wake_pipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  // Blocks the signals while libchafa works, so its worker threads, which
  // inherit the mask, never take them and the main thread always does.
  static void block(bool on) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kFatalSignals) sigaddset(&set, sig);
    sigaddset(&set, SIGWINCH);
    ::pthread_sigmask(on ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
  }

 private:
  std::array<struct sigaction, kFatalSignals.size()> saved_{};
  struct sigaction saved_winch_ {};
};

struct Screen {
  int cols = 80;
  int rows = 24;
  double cell_w = 1;
  double cell_h = 2;
  bool pixels_known = false;
};

Screen measure(int out_fd, const TerminalReport& report) {
  Screen s;
  winsize ws{};
  if (::ioctl(out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    s.cols = ws.ws_col;
    s.rows = ws.ws_row;
    if (ws.ws_xpixel > 0 && ws.ws_ypixel > 0) {
      s.cell_w = static_cast<double>(ws.ws_xpixel) / ws.ws_col;
      s.cell_h = static_cast<double>(ws.ws_ypixel) / ws.ws_row;
      s.pixels_known = true;
    }
  }
  if (!s.pixels_known && report.cell_width_px > 0 && report.cell_height_px > 0) {
    s.cell_w = report.cell_width_px;
    s.cell_h = report.cell_height_px;
    s.pixels_known = true;
  }
  return s;
}

// Everything one drawing sends: screen cleared, picture, caption. An image
// that travels through tmux passthrough is kept apart (see draw()).
struct Drawing {
  std::string lead;   // up to and including the cursor placed for the image
  std::string image;  // passthrough image, empty otherwise
  std::string tail;
};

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

Drawing render(const RgbaImage& frame, double aspect, const Screen& screen, PixelMode mode,
                   const OutputChoice& choice, const TerminalReport& report, ChafaTermInfo* info,
                   const std::string& caption, bool linux_console) {
  Placement how;
  how.mode = mode;
  how.tmux_passthrough = choice.tmux_passthrough;
  how.sixel_cursor_right = report.sixel_cursor_right >= 0;
  how.caption = !caption.empty();
  how.sixel_max_width_px = std::max(0, report.sixel_max_width_px);
  how.sixel_max_height_px = std::max(0, report.sixel_max_height_px);
  const CellBox box = place_picture(screen.cols, screen.rows, screen.cell_w, screen.cell_h, aspect, how);
  // A sixel image down to the bottom row must leave the cursor beside it:
  // mode 8452 for the image, then as the terminal had it.
  const bool keep_cursor_beside = mode == PixelMode::kSixels && how.sixel_cursor_right &&
                                  !how.tmux_passthrough && box.row + box.rows >= screen.rows;

  if (choice.cp437 && mode == PixelMode::kSymbols) {
    Drawing drawing;
    drawing.lead = "\x1b[0m\x1b[40m\x1b[H\x1b[2J" + cp437_cells(frame, box);
    if (!caption.empty()) {
      std::string line = printable(caption, static_cast<std::size_t>(screen.cols));
      for (char& c : line)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
      const int col = std::max(0, (screen.cols - static_cast<int>(line.size())) / 2);
      drawing.lead += "\x1b[0;37;40m" + cup(screen.rows - 1, col) + line;
    }
    drawing.lead += "\x1b[0m";
    return drawing;
  }

  ChafaPtr<ChafaCanvasConfig> config(chafa_canvas_config_new());
  chafa_canvas_config_set_geometry(config.get(), box.cols, box.rows);
  chafa_canvas_config_set_pixel_mode(config.get(), static_cast<ChafaPixelMode>(
      mode == PixelMode::kSixels  ? CHAFA_PIXEL_MODE_SIXELS
      : mode == PixelMode::kKitty ? CHAFA_PIXEL_MODE_KITTY
      : mode == PixelMode::kIterm2 ? CHAFA_PIXEL_MODE_ITERM2
                                   : CHAFA_PIXEL_MODE_SYMBOLS));
  // An image protocol carries its own colours: a sixel image gets a palette
  // made from the picture (the GIF's own 256 colours fit it exactly), not the
  // fixed 240-colour cube that the terminal's text colours would give, which
  // bands every gradient and greys its hues. The text colours matter only for
  // character cells.
  const ChafaCanvasMode colours =
      mode == PixelMode::kSymbols ? colour_mode(info) : CHAFA_CANVAS_MODE_TRUECOLOR;
  chafa_canvas_config_set_canvas_mode(config.get(), colours);
  if (mode == PixelMode::kSymbols && colours != CHAFA_CANVAS_MODE_TRUECOLOR) {
    // Few colours: match them by eye (DIN99d) rather than by RGB distance,
    // which on the 256-colour cube turns night blues teal and lilac grey.
    // No dithering: at 80x25 its patterns read as noise, not as shades.
    chafa_canvas_config_set_color_space(config.get(), CHAFA_COLOR_SPACE_DIN99D);
  }
  if (screen.pixels_known) {
    chafa_canvas_config_set_cell_geometry(config.get(), static_cast<int>(std::lround(screen.cell_w)),
                                          static_cast<int>(std::lround(screen.cell_h)));
  } else if (mode != PixelMode::kSymbols) {
    chafa_canvas_config_set_cell_geometry(config.get(), 10, 20);
  }
  ChafaPtr<ChafaSymbolMap> symbols(chafa_symbol_map_new());
  // The Linux console's font has the half blocks and little else.
  chafa_symbol_map_add_by_tags(symbols.get(), linux_console
      ? static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_HALF | CHAFA_SYMBOL_TAG_SOLID |
                                     CHAFA_SYMBOL_TAG_SPACE)
      : static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
  chafa_symbol_map_remove_by_tags(symbols.get(), CHAFA_SYMBOL_TAG_WIDE);
  const ChafaPtr<ChafaCanvas> canvas = draw_canvas(frame, config.get(), symbols.get());
  ChafaPtr<GString> printed(chafa_canvas_print(canvas.get(), info));
  const std::string_view text(printed->str, printed->len);

  Drawing drawing;
  std::string out = "\x1b[0m\x1b[40m\x1b[H\x1b[2J";
  if (mode == PixelMode::kSymbols) {
    // One line of cells per row, each placed where the centred box is.
    std::size_t start = 0;
    for (int r = 0; r < box.rows && start <= text.size(); ++r) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      out += cup(box.row + r, box.col);
      out.append(text.substr(start, end - start));
      start = end + 1;
    }
  } else {
    out += cup(box.row, box.col);
    if (choice.tmux_passthrough) {
      drawing.lead = std::move(out);
      out.clear();
      drawing.image = wrap_for_tmux(text);
    } else {
      if (keep_cursor_beside) out += "\x1b[?8452h";
      out.append(text);
      if (keep_cursor_beside && report.sixel_cursor_right == 0) out += "\x1b[?8452l";
    }
  }
  if (!caption.empty()) {
    std::size_t chars = 0;
    const std::string line = printable(caption, static_cast<std::size_t>(screen.cols), &chars);
    const int col = std::max(0, (screen.cols - static_cast<int>(chars)) / 2);
    out += "\x1b[0m\x1b[40;37m" + cup(screen.rows - 1, col) + line;
  }
  out += "\x1b[0m";
  (drawing.lead.empty() ? drawing.lead : drawing.tail) = std::move(out);
  return drawing;
}

// tmux hands passthrough straight to the outer terminal, which draws the
// image at its own cursor; tmux moves that cursor to ours only when it
// redraws, at the end of the batch of output it is working on. A question
// and its answer put our cursor move in an earlier batch than the image.
// Keys typed meanwhile are kept in `typed`.
void settle_tmux(int in_fd, int out_fd, std::string& typed) {
  if (!write_all(out_fd, "\x1b[c", true)) return;
  TerminalReport report;
  ReplyParser parser;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
  while (report.device_attributes_seen == 0 && g_fatal_signal == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{in_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(in_fd, buffer, sizeof buffer);
    if (n <= 0) return;
    const std::string_view bytes(buffer, static_cast<std::size_t>(n));
    if (!is_only_terminal_reports(bytes)) typed.append(bytes);
    parser.feed(bytes, report);
  }
}

}  // namespace

CellBox place_picture(int cols, int rows, double cell_width, double cell_height, double aspect,
                      const Placement& how) {
  bool cursor_moves_below = false;
  switch (how.mode) {
    case PixelMode::kSymbols: cursor_moves_below = false; break;
    case PixelMode::kKitty: cursor_moves_below = how.tmux_passthrough; break;  // C=1 otherwise
    case PixelMode::kSixels: cursor_moves_below = how.tmux_passthrough || !how.sixel_cursor_right; break;
    case PixelMode::kIterm2: cursor_moves_below = true; break;
  }
  const int free_rows = (how.caption || cursor_moves_below) ? 1 : 0;
  const int area_rows = std::max(1, rows - free_rows);
  if (how.mode != PixelMode::kSixels || how.sixel_max_width_px <= 0 || how.sixel_max_height_px <= 0) {
    return fit_picture(cols, area_rows, cell_width, cell_height, aspect);
  }
  // A terminal draws no sixel image larger than it says (xterm's default
  // is 1000x1000): the picture is fitted to the cells that hold at most
  // that many pixels, then centred in the whole area. The image's cells are
  // whole pixels (rounded up here) and its height may grow to a multiple
  // of six.
  const int most_cols = std::max(1, static_cast<int>(how.sixel_max_width_px / std::ceil(cell_width)));
  const int most_rows = std::max(1, static_cast<int>((how.sixel_max_height_px - 5) / std::ceil(cell_height)));
  CellBox box = fit_picture(std::min(cols, most_cols), std::min(area_rows, most_rows), cell_width, cell_height, aspect);
  box.col = (std::max(1, cols) - box.cols) / 2;
  box.row = (area_rows - box.rows) / 2;
  return box;
}

CellBox fit_picture(int term_cols, int term_rows, double cell_width, double cell_height,
                    double aspect) {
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

ShowResult show_picture(const ShowRequest& request, int in_fd, int out_fd,
                        const TerminalEnv& env) {
  ShowResult result;
  g_fatal_signal = 0;
  g_resized = 0;
  const RgbaImage& picture = *request.picture;
  const bool has_mode = request.mode_width_px > 0 && request.mode_height_px > 0;
  const RgbaImage frame = has_mode
      ? compose_frame(picture, request.mode_width_px, request.mode_height_px)
      : picture;
  const double aspect = has_mode ? 4.0 / 3.0
                                 : static_cast<double>(picture.width_px) / picture.height_px;

  SignalScope signals;
  Session session(in_fd, out_fd);
  if (!session.enter_raw()) {
    result.status = 2;
    result.error = "cannot set up the terminal";
    return result;
  }
  const TerminalReport report =
      probe_terminal(in_fd, out_fd, env, request.probe_timeout_ms, g_wake_pipe[0]);
  const OutputChoice choice = choose_output(env, report);
  result.mode = choice.mode;
  const unsigned kitty_id = 0x4b0000u + static_cast<unsigned>(::getpid() & 0xffff);
  ChafaPtr<ChafaTermInfo> info = make_term_info(env, choice.mode, kitty_id);
  PixelMode mode = has_image_sequences(info.get(), choice.mode) ? choice.mode : PixelMode::kSymbols;
  result.mode = mode;
  const bool linux_console = env.get("TERM") == "linux";

  auto finish_by_signal = [&]() {
    const int sig = g_fatal_signal;
    session.leave(true);
    ::signal(sig, SIG_DFL);
    SignalScope::block(false);
    ::raise(sig);
    result.status = 128 + sig;  // only if the default action did not end us
    return result;
  };
  if (g_fatal_signal != 0) return finish_by_signal();

  session.enter_screen(report, choice.cp437);
  if (mode == PixelMode::kKitty) session.set_kitty(kitty_id, choice.tmux_passthrough);

  bool draw = true;
  std::string typed;
  for (;;) {
    if (draw) {
      draw = false;
      g_resized = 0;
      SignalScope::block(true);
      const Drawing drawing = render(frame, aspect, measure(out_fd, report), mode, choice, report,
                                     info.get(), request.caption, linux_console);
      SignalScope::block(false);
      bool written = write_all(out_fd, drawing.lead, true);
      if (written && !drawing.image.empty()) {
        settle_tmux(in_fd, out_fd, typed);
        written = write_all(out_fd, drawing.image, true) && write_all(out_fd, drawing.tail, true);
      }
      if (!written && g_fatal_signal == 0) {
        session.leave(true);
        result.status = 1;
        result.error = "cannot write to the terminal";
        return result;
      }
    }
    if (g_fatal_signal != 0) return finish_by_signal();
    if (!typed.empty()) break;  // a key came while the picture went out

    pollfd fds[2] = {{in_fd, POLLIN, 0}, {g_wake_pipe[0], POLLIN, 0}};
    const int ready = ::poll(fds, g_wake_pipe[0] >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) break;
    if (g_wake_pipe[0] >= 0 && (fds[1].revents & POLLIN)) {
      char drain[64];
      while (::read(g_wake_pipe[0], drain, sizeof drain) > 0) {
      }
    }
    if (g_fatal_signal != 0) return finish_by_signal();
    if (g_resized != 0) {
      draw = true;
      continue;
    }
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;  // terminal gone
    if (fds[0].revents & POLLIN) {
      char keys[256];
      const ssize_t n = ::read(in_fd, keys, sizeof keys);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      // A terminal answer that came after the questions' timeout is no key.
      if (is_only_terminal_reports(std::string_view(keys, static_cast<std::size_t>(n)))) continue;
      break;
    }
  }
  session.leave();
  return result;
}

}  // namespace kel::viewer
