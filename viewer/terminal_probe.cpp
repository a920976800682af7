// Terminal questions and the choice of output. The answers recognised:
//   DCS > | text ST          XTVERSION
//   CSI ? a ; b ; ... c      DA1, primary device attributes (4 = sixel)
//   CSI 4 ; h ; w t          text area in pixels (answer to CSI 14 t)
//   CSI 6 ; h ; w t          cell size in pixels (answer to CSI 16 t)
//   CSI ? 2 ; 0 ; w ; h S    XTSMGRAPHICS sixel geometry
//   CSI ? m ; v $ y          DECRPM, the state of private mode m
//   APC G i=31 ; OK ST       kitty graphics query answered
// An answer is parsed only once it is complete; anything else is dropped a
// byte at a time.
#include "viewer/terminal_probe.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "console/charset.h"

extern char** environ;

namespace kel::viewer {
namespace {

constexpr char kEsc = '\x1b';
// Phase one: who is there, text area and cell size, cursor, autowrap, where
// a sixel image leaves the cursor, the current and the largest sixel image,
// then DA1.
constexpr std::string_view kFirstQuestions =
    "\x1b[>0q"      // XTVERSION
    "\x1b[14t"      // text area in pixels
    "\x1b[16t"      // cell size in pixels
    "\x1b[?25$p"    // DECRQM cursor visible
    "\x1b[?7$p"     // DECRQM autowrap
    "\x1b[?8452$p"  // DECRQM sixel cursor to the right of the image
    "\x1b[?2;1;0S"  // XTSMGRAPHICS: the current sixel area
    "\x1b[?2;4;0S"  // XTSMGRAPHICS: the largest sixel image
    "\x1b[c";       // DA1
// Phase two, only for a terminal that answered phase one: the kitty query.
constexpr std::string_view kKittyQuery = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
constexpr std::string_view kDeviceAttributes = "\x1b[c";
// Through tmux passthrough, to the terminal around tmux: the kitty query,
// its cell size and largest sixel image, and its DA1, which also ends the
// batch (tmux answers a bare DA1 itself, before the outer answers arrive).
constexpr std::string_view kOuterQuestions =
    "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"
    "\x1b[16t"
    "\x1b[?2;4;0S"
    "\x1b[c";

std::vector<int> split_numbers(std::string_view text) {
  std::vector<int> numbers;
  std::size_t start = 0;
  while (start <= text.size() && numbers.size() < 32) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    int value = 0;
    const auto piece = text.substr(start, end - start);
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    numbers.push_back(ec == std::errc{} && ptr == piece.data() + piece.size() ? value : -1);
    start = end + 1;
  }
  return numbers;
}

enum class AnswerKind {
  kNone,
  kVersion,
  kDeviceAttributes,
  kTextArea,
  kCellSize,
  kModeReport,
  kGraphicsSize,
  kKitty,
  kOther
};

struct Answer {
  AnswerKind kind = AnswerKind::kNone;
  std::size_t length = 0;  // bytes it spans; 0 when incomplete
  std::string_view body;   // between introducer and terminator
};

// Recognises one answer at the start of `s` (which begins with ESC).
// length 0: incomplete, wait for more; kind kOther: not an answer.
Answer match_answer(std::string_view s) {
  Answer a;
  if (s.size() < 2) return a;
  const char intro = s[1];
  if (intro == 'P' || intro == '_') {  // DCS or APC: up to ST
    const std::size_t st = s.find("\x1b\\", 2);
    if (st == std::string_view::npos) {
      if (s.size() > 4096) a.kind = AnswerKind::kOther;  // no answer is this long
      return a;
    }
    a.length = st + 2;
    a.body = s.substr(2, st - 2);
    if (intro == 'P' && a.body.starts_with(">|")) {
      a.kind = AnswerKind::kVersion;
      a.body.remove_prefix(2);
    } else if (intro == '_' && a.body.starts_with("G")) {
      a.kind = AnswerKind::kKitty;
    } else {
      a.kind = AnswerKind::kOther;
    }
    return a;
  }
  if (intro != '[') {
    a.kind = AnswerKind::kOther;
    return a;
  }
  std::size_t i = 2;
  while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 && static_cast<unsigned char>(s[i]) <= 0x3f)
    ++i;  // parameter bytes
  while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 && static_cast<unsigned char>(s[i]) <= 0x2f)
    ++i;  // intermediate bytes ($ of DECRPM)
  if (i >= s.size()) {
    if (s.size() > 256) a.kind = AnswerKind::kOther;
    return a;
  }
  const char final_byte = s[i];
  a.length = i + 1;
  a.body = s.substr(2, i - 2);
  if (final_byte == 'c' && a.body.starts_with("?")) {
    a.kind = AnswerKind::kDeviceAttributes;
    a.body.remove_prefix(1);
  } else if (final_byte == 't' && a.body.starts_with("6;")) {
    a.kind = AnswerKind::kCellSize;
  } else if (final_byte == 't' && a.body.starts_with("4;")) {
    a.kind = AnswerKind::kTextArea;
  } else if (final_byte == 'y' && a.body.starts_with("?") && a.body.ends_with("$")) {
    a.kind = AnswerKind::kModeReport;
    a.body = a.body.substr(1, a.body.size() - 2);
  } else if (final_byte == 'S' && a.body.starts_with("?2;")) {
    a.kind = AnswerKind::kGraphicsSize;
    a.body.remove_prefix(1);
  } else {
    a.kind = AnswerKind::kOther;
  }
  return a;
}

void apply_answer(const Answer& a, TerminalReport& report) {
  switch (a.kind) {
    case AnswerKind::kVersion: report.version = std::string(a.body); break;
    case AnswerKind::kDeviceAttributes: {
      ++report.device_attributes_seen;
      const auto numbers = split_numbers(a.body);
      for (std::size_t k = 1; k < numbers.size(); ++k)
        if (numbers[k] == 4) report.sixel = true;
      break;
    }
    case AnswerKind::kCellSize: {
      const auto n = split_numbers(a.body);
      if (n.size() == 3 && n[1] > 0 && n[2] > 0 && n[1] < 1000 && n[2] < 1000) {
        report.cell_height_px = n[1];
        report.cell_width_px = n[2];
      }
      break;
    }
    case AnswerKind::kTextArea: {
      const auto n = split_numbers(a.body);
      if (n.size() == 3 && n[1] > 0 && n[2] > 0 && n[1] <= 65535 * 4 && n[2] <= 65535 * 4) {
        report.text_height_px = n[1];
        report.text_width_px = n[2];
      }
      break;
    }
    case AnswerKind::kModeReport: {
      const auto n = split_numbers(a.body);
      if (n.size() == 2 && (n[1] == 1 || n[1] == 2 || n[1] == 3 || n[1] == 4)) {
        const int state = (n[1] == 1 || n[1] == 3) ? 1 : 0;  // 3/4: permanently set/reset
        if (n[0] == 25) report.cursor_visible = state;
        if (n[0] == 7) report.autowrap = state;
        if (n[0] == 8452) report.sixel_cursor_right = state;
      }
      break;
    }
    case AnswerKind::kGraphicsSize: {
      // 2 (sixel geometry); 0 (success); width; height.
      // A failed query still answers: it keeps the answers in step.
      if (report.graphics_done) break;
      const auto n = split_numbers(a.body);
      const bool ok = n.size() == 4 && n[1] == 0 && n[2] > 0 && n[3] > 0;
      const int w = ok ? n[2] : -1, h = ok ? n[3] : -1;
      if (++report.graphics_answers == 1) {
        report.first_graphics_width_px = w;
        report.first_graphics_height_px = h;
        if (ok) report.sixel_max_width_px = w, report.sixel_max_height_px = h;
      } else if (report.graphics_answers == 2) {
        report.graphics_width_px = report.first_graphics_width_px;
        report.graphics_height_px = report.first_graphics_height_px;
        report.sixel_max_width_px = w;
        report.sixel_max_height_px = h;
      }
      break;
    }
    case AnswerKind::kKitty:
      if (a.body.find("i=31") != std::string_view::npos && a.body.ends_with(";OK"))
        report.kitty_graphics = true;
      break;
    case AnswerKind::kNone:
    case AnswerKind::kOther: break;
  }
}

bool has_prefix(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads answers until `wanted` DA1 answers are in, the deadline passes or
// the interrupt fd fires. Returns false on interrupt.
bool read_answers(int in_fd, int interrupt_fd, std::chrono::steady_clock::time_point deadline, int wanted,
                  ReplyParser& parser, TerminalReport& report) {
  while (report.device_attributes_seen < wanted) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd fds[2] = {{in_fd, POLLIN, 0}, {interrupt_fd, POLLIN, 0}};
    const int ready = ::poll(fds, interrupt_fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    if (interrupt_fd >= 0 && (fds[1].revents & POLLIN)) return false;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
    if (fds[0].revents & POLLIN) {
      char buffer[512];
      const ssize_t n = ::read(in_fd, buffer, sizeof buffer);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return true;
      }
      parser.feed(std::string_view(buffer, static_cast<std::size_t>(n)), report);
    }
  }
  return true;
}

}  // namespace

void ReplyParser::feed(std::string_view bytes, TerminalReport& report) {
  pending_.append(bytes);
  std::size_t pos = 0;
  while (pos < pending_.size()) {
    if (pending_[pos] != kEsc) {
      ++pos;
      continue;
    }
    const Answer a = match_answer(std::string_view(pending_).substr(pos));
    if (a.kind == AnswerKind::kNone) break;  // incomplete: keep for the next read
    if (a.kind == AnswerKind::kOther && a.length == 0) {
      ++pos;
      continue;
    }
    apply_answer(a, report);
    pos += a.length;
  }
  pending_.erase(0, pos);
}

bool is_only_terminal_reports(std::string_view bytes) {
  if (bytes.empty()) return false;
  while (!bytes.empty()) {
    if (bytes[0] != kEsc) return false;
    const Answer a = match_answer(bytes);
    if (a.length == 0 || a.kind == AnswerKind::kOther || a.kind == AnswerKind::kNone) return false;
    bytes.remove_prefix(a.length);
  }
  return true;
}

std::string TerminalEnv::get(std::string_view name) const {
  for (const std::string& entry : entries)
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name))
      return entry.substr(name.size() + 1);
  return {};
}

TerminalEnv TerminalEnv::from_process() {
  TerminalEnv env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.entries.emplace_back(*e);
  return env;
}

bool looks_like_tmux(const TerminalEnv& env, const TerminalReport& report) {
  if (has_prefix(report.version, "tmux")) return true;
  if (!report.version.empty()) return false;  // someone else answered for itself
  const std::string term = env.get("TERM");
  return !env.get("TMUX").empty() || has_prefix(term, "tmux");
}

bool looks_like_screen(const TerminalEnv& env, const TerminalReport& report) {
  // tmux names itself when asked; GNU screen does not answer, and its TERM
  // is the screen family (an older tmux's too, but that one sets TMUX).
  if (!report.version.empty() || looks_like_tmux(env, report)) return false;
  return !env.get("STY").empty() || has_prefix(env.get("TERM"), "screen");
}

bool speaks_cp437(const TerminalEnv& env) {
  const std::string term = env.get("TERM");
  const std::string charset = env.get("KEL_CHARSET");
  return console::terminal_charset(term.empty() ? nullptr : term.c_str(),
                                   charset.empty() ? nullptr : charset.c_str()) == console::Charset::kCp437;
}

OutputChoice choose_output(const TerminalEnv& env, const TerminalReport& report) {
  OutputChoice choice;
  if (speaks_cp437(env)) {
    choice.cp437 = true;
    const std::string forced = env.get("KEL_VIEWER_OUTPUT");
    const bool sixels = forced == "sixels" || (forced != "symbols" && report.sixel);
    choice.mode = sixels ? PixelMode::kSixels : PixelMode::kSymbols;
    return choice;
  }
  choice.in_tmux = looks_like_tmux(env, report);
  // Between the viewer and the terminal: only tmux passes images on.
  const bool behind = choice.in_tmux || looks_like_screen(env, report);
  const std::string forced = env.get("KEL_VIEWER_OUTPUT");
  const bool answered = report.device_attributes_seen > 0;
  const std::string program = env.get("TERM_PROGRAM");
  const bool iterm_named = program == "iTerm.app" || env.get("LC_TERMINAL") == "iTerm2";

  const bool web_page = program == "kelmarith-web";

  if (const Protocol* named = protocol_named(forced); named != nullptr) {
    choice.mode = named->mode;
  } else if (report.kitty_graphics) {
    choice.mode = PixelMode::kKitty;
  } else if (answered && web_page && !behind) {
    choice.mode = PixelMode::kInlineGif;
  } else if (answered && iterm_named && !behind) {
    choice.mode = PixelMode::kIterm2;
  } else if (report.sixel || (choice.in_tmux && report.outer_sixel)) {
    choice.mode = PixelMode::kSixels;
  }
  // A kitty answer from inside tmux came through passthrough, so the images
  // must travel the same way; so must sixels that only the terminal around
  // tmux has. Sixels answered by tmux itself are drawn by tmux, unwrapped.
  const Protocol& protocol = protocol_of(choice.mode);
  choice.tmux_passthrough =
      choice.in_tmux && protocol.through_tmux && (choice.mode != PixelMode::kSixels || !report.sixel);
  return choice;
}

TerminalReport probe_terminal(int in_fd, int out_fd, const TerminalEnv& env, int timeout_ms,
                              int interrupt_fd) {
  TerminalReport report;
  ReplyParser parser;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  if (speaks_cp437(env)) {
    if (write_all(out_fd, kDeviceAttributes)) read_answers(in_fd, interrupt_fd, deadline, 1, parser, report);
    return report;
  }
  if (!write_all(out_fd, kFirstQuestions)) return report;
  if (!read_answers(in_fd, interrupt_fd, deadline, 1, parser, report)) return report;
  if (report.device_attributes_seen == 0) return report;  // silent: ask nothing more
  // The two XTSMGRAPHICS answers came before the DA1; any later one is
  // someone else's.
  report.graphics_done = true;
  if (report.graphics_answers < 2) report.graphics_width_px = report.graphics_height_px = -1;
  const bool in_tmux = looks_like_tmux(env, report);
  if (!env.get("KEL_VIEWER_OUTPUT").empty() && !in_tmux) return report;
  // GNU screen takes an APC for its status line and has no way through
  // for a kitty or sixel image: it gets character cells.
  if (looks_like_screen(env, report)) return report;

  if (in_tmux) {
    // Answers through passthrough come from the outer terminal alone, and
    // only where tmux lets them through; tmux answered its own already.
    TerminalReport outer;
    ReplyParser outer_parser;
    if (!write_all(out_fd, wrap_for_tmux(kOuterQuestions))) return report;
    read_answers(in_fd, interrupt_fd, deadline, 1, outer_parser, outer);
    report.outer_answered = outer.device_attributes_seen > 0;
    report.outer_sixel = outer.sixel;
    report.kitty_graphics = report.kitty_graphics || outer.kitty_graphics;
    report.outer_cell_width_px = outer.cell_width_px;
    report.outer_cell_height_px = outer.cell_height_px;
    report.outer_sixel_max_width_px = outer.sixel_max_width_px;
    report.outer_sixel_max_height_px = outer.sixel_max_height_px;
    return report;
  }
  std::string second(kKittyQuery);
  second.append(kDeviceAttributes);
  if (!write_all(out_fd, second)) return report;
  read_answers(in_fd, interrupt_fd, deadline, 2, parser, report);
  return report;
}

CellSize cell_size(const TerminalReport& report, bool passthrough, int cols, int rows, int ws_xpixel,
                   int ws_ypixel) {
  CellSize cell;
  bool have_w = false, have_h = false;
  // Each side from the first source that gives it: nothing draws text in
  // cells under 2 pixels or over 1000.
  const auto take = [&](double w, double h) {
    if (!have_w && w >= 2 && w < 1000) cell.width_px = w, have_w = true;
    if (!have_h && h >= 2 && h < 1000) cell.height_px = h, have_h = true;
  };
  cols = std::max(1, cols);
  rows = std::max(1, rows);
  if (passthrough) {
    // The outer terminal's text area is not our pane's; its cell is.
    take(report.outer_cell_width_px, report.outer_cell_height_px);
  } else {
    take(static_cast<double>(report.text_width_px) / cols, static_cast<double>(report.text_height_px) / rows);
    // The current sixel area is the text area clipped to the largest sixel
    // image: a side as large as that limit may have been cut.
    const bool whole_w = report.graphics_width_px < report.sixel_max_width_px;
    const bool whole_h = report.graphics_height_px < report.sixel_max_height_px;
    take(whole_w ? static_cast<double>(report.graphics_width_px) / cols : -1,
         whole_h ? static_cast<double>(report.graphics_height_px) / rows : -1);
    take(report.cell_width_px, report.cell_height_px);
  }
  take(ws_xpixel > 0 ? static_cast<double>(ws_xpixel) / cols : -1,
       ws_ypixel > 0 ? static_cast<double>(ws_ypixel) / rows : -1);
  cell.known = have_w && have_h;
  if (!cell.known) cell = CellSize{};
  return cell;
}

std::string wrap_for_tmux(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8 + 16);
  bool open = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const bool starts_sequence = c == kEsc && !(i + 1 < bytes.size() && bytes[i + 1] == '\\');
    if (starts_sequence) {
      if (open) out.append("\x1b\\");
      out.append("\x1bPtmux;");
      open = true;
    } else if (!open) {
      out.append("\x1bPtmux;");
      open = true;
    }
    if (c == kEsc) out.push_back(kEsc);
    out.push_back(c);
  }
  if (open) out.append("\x1b\\");
  return out;
}

std::string wrap_whole_for_tmux(std::string_view bytes) {
  std::string out = "\x1bPtmux;";
  out.reserve(bytes.size() + bytes.size() / 8 + 16);
  for (char c : bytes) {
    if (c == kEsc) out.push_back(kEsc);
    out.push_back(c);
  }
  out.append("\x1b\\");
  return out;
}

}  // namespace kel::viewer
