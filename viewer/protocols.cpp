// The table of picture protocols. A new way to draw is one row here, plus
// its encoder where no existing one fits.
#include "viewer/protocols.h"

#include <array>

namespace kel::viewer {
namespace {

// Pixel bounds: 1600x1200 RGBA is 7.3 MiB in libchafa's scaled copy, and
// its kitty encoding (base64 of RGBA) 10 MiB more; a sixel image of that
// size is smaller. A GIF is sent as the file is and scaled by the terminal.
constexpr std::array<Protocol, 5> kProtocols = {{
    {PixelMode::kSymbols, "symbols", Encoder::kChafaSymbols, nullptr, Sizing::kCells,
     CursorAfter::kStays, false, 0, 0, CleanUp::kClearScreen},
    {PixelMode::kSixels, "sixels", Encoder::kChafaSixels, "TERM=foot", Sizing::kPixels,
     CursorAfter::kBelowUnlessAsked, true, 1600, 1200, CleanUp::kClearScreen},
    {PixelMode::kKitty, "kitty", Encoder::kChafaKitty, "TERM=xterm-kitty", Sizing::kCells,
     CursorAfter::kStays, true, 1600, 1200, CleanUp::kDeleteImage},
    {PixelMode::kIterm2, "iterm2", Encoder::kChafaIterm2, "TERM_PROGRAM=iTerm.app", Sizing::kCells,
     CursorAfter::kBelow, false, 1600, 1200, CleanUp::kClearScreen},
    {PixelMode::kInlineGif, "gif", Encoder::kOwnGif, nullptr, Sizing::kPixels, CursorAfter::kBelow,
     false, 4096, 4096, CleanUp::kClearScreen},
}};

}  // namespace

const Protocol& protocol_of(PixelMode mode) {
  for (const Protocol& p : kProtocols)
    if (p.mode == mode) return p;
  return kProtocols[0];
}

const Protocol* protocol_named(std::string_view name) {
  for (const Protocol& p : kProtocols)
    if (name == p.name) return &p;
  return nullptr;
}

const char* pixel_mode_name(PixelMode mode) { return protocol_of(mode).name; }

}  // namespace kel::viewer
