// How the 16 PC text colours become terminal colours: the VGA palette, the
// nearest xterm-256 entries to it, and the ANSI (and curses) order of the
// eight base colours. One table each; terminal_frontend.cpp picks by what the
// terminal offers.
#pragma once

#include <array>
#include <cstdint>

namespace console {

// The VGA text palette (brown is 0xAA5500, not dark yellow).
inline constexpr std::array<std::uint32_t, 16> kVgaPalette{
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// ANSI colour n (SGR 30+n; curses numbers its colours the same way) is PC
// colour kAnsiToDos[n]: ANSI 1 is red, PC 1 is blue. The table swaps red with
// blue and yellow with cyan, so it is its own inverse: PC colour n is ANSI
// and curses colour kAnsiToDos[n] as well.
inline constexpr std::array<std::uint8_t, 8> kAnsiToDos{0, 4, 2, 6, 1, 5, 3, 7};
static_assert([] {
  for (std::size_t i = 0; i < kAnsiToDos.size(); ++i)
    if (kAnsiToDos[kAnsiToDos[i]] != i) return false;
  return true;
}());

// The xterm-256 entry nearest to rgb among the colour cube (16-231) and the
// grey ramp (232-255), never 0-15, whose look a terminal theme changes.
int nearest_xterm256(std::uint32_t rgb);

}  // namespace console
