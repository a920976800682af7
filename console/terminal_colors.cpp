// The nearest xterm-256 colour to an RGB value (see terminal_colors.h).
#include "console/terminal_colors.h"

namespace console {
namespace {

// The cube's six levels per channel, as xterm defines them.
constexpr int kCubeLevels[6]{0, 95, 135, 175, 215, 255};

long distance2(int r1, int g1, int b1, int r2, int g2, int b2) {
  const long dr = r1 - r2, dg = g1 - g2, db = b1 - b2;
  return dr * dr + dg * dg + db * db;
}

}  // namespace

int nearest_xterm256(std::uint32_t rgb) {
  const int r = static_cast<int>((rgb >> 16) & 0xFF);
  const int g = static_cast<int>((rgb >> 8) & 0xFF);
  const int b = static_cast<int>(rgb & 0xFF);
  int best = 16;
  long best_d = -1;
  for (int i = 0; i < 216; ++i) {
    const long d = distance2(r, g, b, kCubeLevels[i / 36], kCubeLevels[(i / 6) % 6], kCubeLevels[i % 6]);
    if (best_d < 0 || d < best_d) {
      best_d = d;
      best = 16 + i;
    }
  }
  for (int i = 0; i < 24; ++i) {
    const int level = 8 + 10 * i;
    const long d = distance2(r, g, b, level, level, level);
    if (d < best_d) {
      best_d = d;
      best = 232 + i;
    }
  }
  return best;
}

}  // namespace console
