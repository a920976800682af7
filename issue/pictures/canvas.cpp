/*
 * Turns integer coordinates and a seed into repeatable noise with no stored state: lattice points
 * are hashed to fractions, neighbouring fractions are blended smoothly, and octaves of the blend
 * are summed.
 */
#include "issue/pictures/canvas.h"

#include <cstdint>

namespace kel::picture_maker {
namespace {

std::uint32_t hash3(int x, int y, int seed) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 0x8da6b343u ^
                    static_cast<std::uint32_t>(y) * 0xd8163841u ^
                    static_cast<std::uint32_t>(seed) * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}

}  // namespace

double hash01(int x, int y, int seed) { return (hash3(x, y, seed) & 0xffffff) / 16777216.0; }

double value_noise(double x, double y, int seed) {
  // Floor rather than a bare cast, so -0.3 lies in cell -1 with fx 0.7 and no seam appears at
  // zero.
  const int xi = static_cast<int>(std::floor(x));
  const int yi = static_cast<int>(std::floor(y));
  const double fx = x - xi, fy = y - yi;
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double a = hash01(xi, yi, seed), b = hash01(xi + 1, yi, seed);
  const double c = hash01(xi, yi + 1, seed), d = hash01(xi + 1, yi + 1, seed);
  return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}

double fbm(double x, double y, int seed, int octaves, double gain) {
  double sum = 0, amp = 1, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amp * value_noise(x, y, seed + i * 131);
    norm += amp;
    amp *= gain;
    x *= 2.03;
    y *= 2.03;
  }
  // Brings the sum back to the range of a single octave; with octaves below 1 it would be 0 / 0.
  return sum / norm;
}

}  // namespace kel::picture_maker
