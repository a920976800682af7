// What the picture maker paints on: colours, colour ramps, deterministic
// noise and the supersampled canvas, all in screen units (x 0..1 across and
// y 0..1 down a 4:3 display).
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace kel::picture_maker {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kDisplayAspect = 4.0 / 3.0;
inline constexpr int kSupersample = 2;  // canvas pixels per picture pixel, each way

struct Rgb {
  double r = 0, g = 0, b = 0;
};
inline Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Rgb operator*(Rgb a, double k) { return {a.r * k, a.g * k, a.b * k}; }
inline Rgb mix(Rgb a, Rgb b, double t) { return a * (1 - t) + b * t; }
inline double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
inline double smoothstep(double e0, double e1, double x) {
  const double t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// A colour ramp: colours at positions 0..1, read by linear interpolation.
struct Stops {
  std::vector<std::pair<double, Rgb>> points;
  Rgb at(double t) const {
    if (points.empty()) return {};
    if (t <= points.front().first) return points.front().second;
    for (std::size_t i = 1; i < points.size(); ++i) {
      if (t <= points[i].first) {
        const double span = points[i].first - points[i - 1].first;
        const double k = span > 0 ? (t - points[i - 1].first) / span : 1.0;
        return mix(points[i - 1].second, points[i].second, k);
      }
    }
    return points.back().second;
  }
  Rgb cyclic(double t) const { return at(t - std::floor(t)); }
};

// Deterministic noise: a hash of integer coordinates in 0..1, value noise
// and its sum over octaves.
double hash01(int x, int y, int seed);
double value_noise(double x, double y, int seed);
double fbm(double x, double y, int seed, int octaves, double gain = 0.5);

// The picture being painted: supersampled, in linear-ish RGB 0..1.
struct Canvas {
  int width = 0, height = 0;  // supersampled pixels
  std::vector<Rgb> px;
  Rgb& at(int x, int y) { return px[static_cast<std::size_t>(y) * width + x]; }
  const Rgb& at(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
  // Bilinear read in screen units, clamped at the edges.
  Rgb sample(double u, double v) const {
    const double x = std::clamp(u * width - 0.5, 0.0, width - 1.0);
    const double y = std::clamp(v * height - 0.5, 0.0, height - 1.0);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
    const double fx = x - x0, fy = y - y0;
    return mix(mix(at(x0, y0), at(x1, y0), fx), mix(at(x0, y1), at(x1, y1), fx), fy);
  }
  // Calls f(u, v, pixel) for every pixel; u 0..1 across, v 0..1 down.
  void each(const std::function<void(double, double, Rgb&)>& f) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) f((x + 0.5) / width, (y + 0.5) / height, at(x, y));
  }
};

// Distance to a circle in screen units: x is stretched by 4:3 so round is round.
inline double round_distance(double u, double v, double cx, double cy) {
  const double dx = (u - cx) * kDisplayAspect;
  const double dy = v - cy;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace kel::picture_maker
