// The table of picture protocols. A new way to draw is one row here, plus
// its encoder where no existing one fits.
#include "viewer/protocols.h"

#include <array>

namespace kel::viewer {
namespace {

// Pixel bounds, so the largest window costs what a large one does: a sixel
// image is drawn pixel for pixel, at most 1600x1200 (7.3 MiB of RGBA in
// libchafa's scaled copy, the sixels a few MiB more). Kitty and iTerm2
// images are scaled into their cells by the terminal and sent at most
// 1280x960, twice the largest pictures (their RGBA in base64 is
// 6.5 MiB). A GIF is sent as the file is and scaled by the terminal.
constexpr std::array<Protocol, 5> kProtocols = {{
    {PixelMode::kSymbols, "symbols", Encoder::kChafaSymbols, nullptr, Sizing::kCells, CursorAfter::kStays,
     false, 0, 0, CleanUp::kClearScreen},
    {PixelMode::kSixels, "sixels", Encoder::kChafaSixels, "TERM=foot", Sizing::kPixels,
     CursorAfter::kBelowUnlessAsked, true, 1600, 1200, CleanUp::kClearScreen},
    {PixelMode::kKitty, "kitty", Encoder::kChafaKitty, "TERM=xterm-kitty", Sizing::kCells,
     CursorAfter::kStays, true, 1280, 960, CleanUp::kDeleteImage},
    {PixelMode::kIterm2, "iterm2", Encoder::kChafaIterm2, "TERM_PROGRAM=iTerm.app", Sizing::kCells,
     CursorAfter::kBelow, false, 1280, 960, CleanUp::kClearScreen},
    {PixelMode::kInlineGif, "gif", Encoder::kOwnGif, nullptr, Sizing::kPixels, CursorAfter::kBelow, false,
     4096, 4096, CleanUp::kClearScreen},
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

}  // namespace kel::viewer
