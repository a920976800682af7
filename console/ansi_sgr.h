// The ANSI driver's colour state as one small number, and each SGR
// parameter as an operation on it, so a sequence's parameters fold into one
// operation as they are read and the attribute comes from a table.
//
// The state: bits 0-2 the foreground, 3-5 the background (PC colour numbers
// 0-7), 6 bold, 7 blink, 8 reverse, 9 concealed.
#pragma once

#include <array>
#include <cstdint>

#include "console/terminal_colors.h"

namespace console {

namespace sgr {

inline constexpr std::uint16_t kFg = 0x007, kBg = 0x038, kBold = 0x040, kBlink = 0x080, kReverse = 0x100,
                               kConceal = 0x200;
inline constexpr std::uint16_t kStates = 0x400;
inline constexpr std::uint16_t kReset = 7;  // ESC[0m: light grey on black

// state' = (state & keep) | set. Applying a then b is (a.keep & b.keep,
// (a.set & b.keep) | b.set).
struct Op {
  std::uint16_t keep = 0xFFFF;
  std::uint16_t set = 0;
  constexpr Op then(Op next) const {
    return {static_cast<std::uint16_t>(keep & next.keep),
            static_cast<std::uint16_t>((set & next.keep) | next.set)};
  }
  constexpr std::uint16_t apply(std::uint16_t state) const {
    return static_cast<std::uint16_t>((state & keep) | set);
  }
};

// Parameters 0-49; every larger one does nothing (entry 50 is that).
inline constexpr int kParams = 50;
inline constexpr std::array<Op, kParams + 1> kOps = [] {
  std::array<Op, kParams + 1> ops{};
  auto only = [](std::uint16_t bits, std::uint16_t value) {
    return Op{static_cast<std::uint16_t>(~bits), value};
  };
  ops[0] = Op{0, kReset};
  ops[1] = only(kBold, kBold);
  ops[5] = only(kBlink, kBlink);
  ops[7] = only(kReverse, kReverse);
  ops[8] = only(kConceal, kConceal);
  ops[22] = only(kBold, 0);
  ops[25] = only(kBlink, 0);
  ops[27] = only(kReverse, 0);
  ops[28] = only(kConceal, 0);
  for (int n = 0; n < 8; ++n) {
    ops[30 + n] = only(kFg, kAnsiToDos[n]);
    ops[40 + n] = only(kBg, static_cast<std::uint16_t>(kAnsiToDos[n] << 3));
  }
  ops[39] = only(kFg, 7);
  ops[49] = only(kBg, 0);
  return ops;
}();

inline constexpr Op op(int param) { return kOps[param < kParams ? param : kParams]; }

// The parameters of one SGR sequence folded, in order, into one operation;
// none is ESC[0m.
inline constexpr Op fold(const int* params, int count) {
  if (count == 0) return op(0);
  Op folded;
  for (int i = 0; i < count; ++i) folded = folded.then(op(params[i]));
  return folded;
}

// The attribute a state draws in: reverse swaps the two colours; bold stays
// the intensity bit of the foreground and blink bit 7, as in the attribute
// ANSI.SYS builds; concealed text is drawn in the background colour.
inline constexpr std::array<std::uint8_t, kStates> kAttributes = [] {
  std::array<std::uint8_t, kStates> attrs{};
  for (int s = 0; s < kStates; ++s) {
    const int fg0 = s & kFg;
    const int bg0 = (s & kBg) >> 3;
    int fg = (s & kReverse) != 0 ? bg0 : fg0;
    const int bg = (s & kReverse) != 0 ? fg0 : bg0;
    if ((s & kBold) != 0) fg |= 8;
    if ((s & kConceal) != 0) fg = bg;
    attrs[s] = static_cast<std::uint8_t>(((s & kBlink) != 0 ? 0x80 : 0) | (bg << 4) | fg);
  }
  return attrs;
}();

}  // namespace sgr
}  // namespace console
