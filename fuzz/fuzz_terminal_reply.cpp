// Fuzz target: bytes from the terminal as the picture viewer reads them,
// the answers to its questions (and keys typed meanwhile).
//
// The first input byte steers how the rest is cut into reads. Each input is
// collected once in a single read and once in pieces; short inputs (where no
// answer can outgrow the parser's length limits) must give the same report
// both ways. The report then goes through the output choice and the tmux
// wrapping, and the wrapping must double every ESC it carries.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "viewer/terminal_probe.h"

namespace {

using kel::viewer::TerminalReport;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_terminal_reply: %s\n", what);
  std::abort();
}

bool same(const TerminalReport& a, const TerminalReport& b) {
  return a.device_attributes_seen == b.device_attributes_seen && a.sixel == b.sixel &&
         a.kitty_graphics == b.kitty_graphics && a.version == b.version &&
         a.cell_width_px == b.cell_width_px && a.cell_height_px == b.cell_height_px &&
         a.cursor_visible == b.cursor_visible && a.autowrap == b.autowrap;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  TerminalReport whole;
  kel::viewer::ReplyParser one_read;
  one_read.feed(bytes, whole);

  TerminalReport pieces;
  kel::viewer::ReplyParser many_reads;
  std::uint32_t state = data[0] * 2654435761u + 7;
  for (std::string_view rest = bytes; !rest.empty();) {
    state = state * 1103515245u + 12345u;
    const std::size_t len = std::min<std::size_t>(rest.size(), 1 + ((state >> 16) % 24));
    many_reads.feed(rest.substr(0, len), pieces);
    rest.remove_prefix(len);
  }
  if (bytes.size() <= 256 && !same(whole, pieces)) fail("the report depends on how reads were cut");

  if (whole.cell_width_px != -1 && (whole.cell_width_px < 1 || whole.cell_width_px >= 1000))
    fail("implausible cell width accepted");
  if (whole.cell_height_px != -1 && (whole.cell_height_px < 1 || whole.cell_height_px >= 1000))
    fail("implausible cell height accepted");

  for (bool passthrough : {false, true}) {
    const kel::viewer::CellSize cell = kel::viewer::cell_size(whole, passthrough, 80, 25, 0, 0);
    if (cell.known &&
        !(cell.width_px >= 2 && cell.width_px < 1000 && cell.height_px >= 2 && cell.height_px < 1000))
      fail("implausible cell size derived from the answers");
  }

  (void)kel::viewer::is_only_terminal_reports(bytes);
  kel::viewer::TerminalEnv env;
  env.entries = {"TERM=xterm-256color"};
  (void)kel::viewer::choose_output(env, whole);
  env.entries = {"TERM=screen", "TMUX=/tmp/tmux-0/default,1,0"};
  (void)kel::viewer::choose_output(env, whole);

  const std::string wrapped = kel::viewer::wrap_for_tmux(bytes);
  std::size_t escapes_in = 0, escapes_out = 0;
  for (char c : bytes) escapes_in += c == '\x1b';
  for (char c : wrapped) escapes_out += c == '\x1b';
  // Every ESC doubled, plus an opening and a closing ESC per wrapper.
  if (escapes_out < 2 * escapes_in) fail("an ESC travelled through the tmux wrapping undoubled");
  return 0;
}
