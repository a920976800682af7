// The viewer's run. Order of events: raw mode, questions to the terminal,
// the protocol chosen, alternate screen with the cursor hidden, the
// picture, the wait for a key, then everything undone in reverse.
#include "viewer/show.h"

#include <chafa.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "viewer/session.h"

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
    int len = lead < 0x80             ? 1
              : (lead & 0xE0) == 0xC0 ? 2
              : (lead & 0xF0) == 0xE0 ? 3
              : (lead & 0xF8) == 0xF0 ? 4
                                      : 0;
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

struct TermInfoDeleter {
  void operator()(ChafaTermInfo* p) const { chafa_term_info_unref(p); }
};
using TermInfoPtr = std::unique_ptr<ChafaTermInfo, TermInfoDeleter>;

// The terminal description libchafa draws with: its database's idea of this
// terminal, with the image sequences of the chosen protocol added where the
// database did not know the terminal has them (answers beat TERM).
TermInfoPtr make_term_info(const TerminalEnv& env, const Protocol& protocol, unsigned kitty_image_id) {
  std::vector<char*> envp;
  for (const std::string& entry : env.entries) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  ChafaTermDb* db = chafa_term_db_get_default();
  TermInfoPtr info(chafa_term_db_detect(db, envp.data()));
  if (protocol.donor_env != nullptr) {
    char* donor_envp[] = {const_cast<char*>(protocol.donor_env), nullptr};
    TermInfoPtr donor(chafa_term_db_detect(db, donor_envp));
    chafa_term_info_supplement(info.get(), donor.get());
  }
  if (protocol.encoder == Encoder::kChafaKitty) {
    // Our own id so the image can be deleted afterwards, C=1 so the cursor
    // stays put (no scrolling at the bottom row), q=2 so the terminal sends
    // no OK that would read as a key.
    const std::string seq =
        "\x1b_Ga=T,f=%1,s=%2,v=%3,c=%4,r=%5,i=" + std::to_string(kitty_image_id) + ",C=1,q=2,m=1\x1b\\";
    chafa_term_info_set_seq(info.get(), CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1, seq.c_str(), nullptr);
  }
  return info;
}

bool has_image_sequences(ChafaTermInfo* info, const Protocol& protocol) {
  switch (protocol.encoder) {
    case Encoder::kChafaSixels: return chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS);
    case Encoder::kChafaKitty:
      return chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1);
    case Encoder::kChafaIterm2: return chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE);
    case Encoder::kChafaSymbols:
    case Encoder::kOwnGif: return true;
  }
  return true;
}

// The largest GIF file sent as it is (base64 makes a third more).
constexpr off_t kMaxOwnGifBytes = 4 << 20;

// The picture file's own bytes, when they show what the viewer would: a
// first frame of one image, no larger than the mode's screen, in a file of
// sane size that still is a GIF. Empty otherwise.
std::string own_gif_bytes(const ShowRequest& request) {
  const RgbaImage& picture = *request.picture;
  if (request.path.empty() || request.image_blocks != 1) return {};
  if (request.mode_width_px > 0 &&
      (picture.width_px > request.mode_width_px || picture.height_px > request.mode_height_px))
    return {};
  const int fd = ::open(request.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 6 && st.st_size <= kMaxOwnGifBytes) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != bytes.size() || bytes.compare(0, 4, "GIF8") != 0) bytes.clear();
  }
  ::close(fd);
  return bytes;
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
  while (report.device_attributes_seen == 0 && fatal_signal() == 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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

struct WindowSize {
  int cols = 80;
  int rows = 24;
  int xpixel = 0;
  int ypixel = 0;
};

WindowSize window_size(int fd) {
  WindowSize size;
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    size.cols = ws.ws_col;
    size.rows = ws.ws_row;
    size.xpixel = ws.ws_xpixel;
    size.ypixel = ws.ws_ypixel;
  }
  return size;
}

}  // namespace

ShowResult show_picture(const ShowRequest& request, int in_fd, int out_fd, const TerminalEnv& env) {
  ShowResult result;
  const RgbaImage& picture = *request.picture;
  const bool has_mode = request.mode_width_px > 0 && request.mode_height_px > 0;
  const RgbaImage frame =
      has_mode ? compose_frame(picture, request.mode_width_px, request.mode_height_px) : picture;
  const double aspect = has_mode ? 4.0 / 3.0 : static_cast<double>(picture.width_px) / picture.height_px;

  SignalScope signals;
  Session session(in_fd, out_fd);
  if (!session.enter_raw()) {
    result.status = 2;
    result.error = "cannot set up the terminal";
    return result;
  }
  const WindowSize asked_at = window_size(out_fd);
  const TerminalReport report =
      probe_terminal(in_fd, out_fd, env, request.probe_timeout_ms, signal_wake_fd());
  const OutputChoice choice = choose_output(env, report);
  PixelMode mode = choice.mode;
  std::string gif_file;
  if (protocol_of(mode).encoder == Encoder::kOwnGif) {
    gif_file = own_gif_bytes(request);
    if (gif_file.empty()) mode = report.sixel ? PixelMode::kSixels : PixelMode::kSymbols;
  }
  const unsigned kitty_id = 0x4b0000u + static_cast<unsigned>(::getpid() & 0xffff);
  TermInfoPtr info = make_term_info(env, protocol_of(mode), kitty_id);
  if (!has_image_sequences(info.get(), protocol_of(mode))) mode = PixelMode::kSymbols;
  const Protocol& protocol = protocol_of(mode);
  result.mode = mode;

  // The cell as the terminal's own answers give it, measured against the
  // window they were given for, the pty's pixel size filling in; it stays
  // when the window is resized. A cell nothing told is looked for again at
  // every drawing.
  const CellSize probed_cell = cell_size(report, choice.tmux_passthrough, asked_at.cols, asked_at.rows,
                                         asked_at.xpixel, asked_at.ypixel);

  RenderRequest render_request;
  render_request.frame = &frame;
  render_request.aspect = aspect;
  render_request.gif_file = &gif_file;
  if (has_mode) {
    render_request.gif_part_width = static_cast<double>(picture.width_px) / request.mode_width_px;
    render_request.gif_part_height = static_cast<double>(picture.height_px) / request.mode_height_px;
  }
  render_request.mode = mode;
  render_request.choice = choice;
  render_request.sixel_cursor_right = report.sixel_cursor_right;
  render_request.sixel_max_width_px =
      choice.tmux_passthrough ? report.outer_sixel_max_width_px : report.sixel_max_width_px;
  render_request.sixel_max_height_px =
      choice.tmux_passthrough ? report.outer_sixel_max_height_px : report.sixel_max_height_px;
  render_request.info = info.get();
  render_request.linux_console = env.get("TERM") == "linux";
  render_request.caption = request.caption;

  auto finish_by_signal = [&]() {
    const int sig = fatal_signal();
    session.leave(true);
    ::signal(sig, SIG_DFL);
    SignalScope::block(false);
    ::raise(sig);
    result.status = 128 + sig;  // only if the default action did not end us
    return result;
  };
  if (fatal_signal() != 0) return finish_by_signal();

  session.enter_screen(report, choice.cp437);
  session.set_picture(protocol, protocol.clean_up == CleanUp::kDeleteImage ? kitty_id : 0,
                      choice.tmux_passthrough);

  bool draw = true;
  std::string typed;
  for (;;) {
    if (draw) {
      draw = false;
      take_resized();
      const WindowSize now = window_size(out_fd);
      render_request.cols = now.cols;
      render_request.rows = now.rows;
      render_request.cell =
          probed_cell.known ? probed_cell
                            : cell_size(TerminalReport{}, false, now.cols, now.rows, now.xpixel, now.ypixel);
      SignalScope::block(true);
      Drawing drawing = render(render_request);
      SignalScope::block(false);
      bool written = write_all(out_fd, drawing.lead, true);
      if (written && !drawing.image.empty()) {
        settle_tmux(in_fd, out_fd, typed);
        written = write_all(out_fd, drawing.image, true);
        if (written && !drawing.image_end.empty()) {
          settle_tmux(in_fd, out_fd, typed);
          written = write_all(out_fd, drawing.image_end, true);
        }
        written = written && write_all(out_fd, drawing.tail, true);
      }
      drawing = Drawing{};
      if (!written && fatal_signal() == 0) {
        session.leave(true);
        result.status = 1;
        result.error = "cannot write to the terminal";
        return result;
      }
    }
    if (fatal_signal() != 0) return finish_by_signal();
    if (!typed.empty()) break;  // a key came while the picture went out

    const int wake_fd = signal_wake_fd();
    pollfd fds[2] = {{in_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ::poll(fds, wake_fd >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) break;
    if (wake_fd >= 0 && (fds[1].revents & POLLIN)) drain_signal_wake();
    if (fatal_signal() != 0) return finish_by_signal();
    if (take_resized()) {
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
