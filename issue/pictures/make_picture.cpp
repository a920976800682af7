// The picture maker: reads a scene (a text file of layers, one per
// line, painted in order) and writes one 256-colour GIF at the size of the
// picture's video mode, which it takes from the program's own picture table.
//
//   kel_make_picture SCENE OUTPUT.GIF
//
// Scenes are drawn in screen units, not pixels: x runs 0..1 across and y
// 0..1 down a 4:3 display, so a circle stays round in 640x480 and in
// 320x200 alike (where pixels are 1.2 times taller than wide). The picture
// is rendered at twice its size, averaged down, reduced to 256 colours with
// giflib's median-cut quantizer and mapped onto that palette with an
// ordered dither, which keeps gradients smooth without noise. Every step is
// deterministic, so the same scene gives the same bytes.
#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "issue/pictures/font.h"
#include "pictures/picture_table.h"

namespace {

using kel::pictures::find_glyph;
using kel::pictures::Glyph;
using kel::pictures::kGlyphHeight;
using kel::pictures::kGlyphWidth;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDisplayAspect = 4.0 / 3.0;
// Each output pixel is the mean of a 2x2 block of canvas pixels. Layers that measure in canvas
// pixels, such as the stars and the mountain rim, multiply by this so their size in the finished
// picture stays the same if it changes.
constexpr int kSupersample = 2;

// Channels are nominally 0..1 but are not clamped while layers add light, so overshoot survives
// until to_byte. A sum of 0.8 and 0.7 stays 1.5, and a later vignette factor of 0.5 brings it to
// 0.75, not 0.5.
struct Rgb {
  double r = 0, g = 0, b = 0;
};
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb operator*(Rgb a, double k) { return {a.r * k, a.g * k, a.b * k}; }
Rgb mix(Rgb a, Rgb b, double t) { return a * (1 - t) + b * t; }
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
// The edges may be given in falling order, and many layers do so to get 1 inside a shape and 0
// outside: with e0 = 1.0 and e1 = 0.985, x = 0.985 gives 1 and x = 1.0 gives 0. The two edges must
// differ, because their difference is the divisor.
double smoothstep(double e0, double e1, double x) {
  const double t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// A colour ramp: colours at positions 0..1, read by linear interpolation.
struct Stops {
  // Positions must not go down, since at() takes the first point at or beyond t. Settings::stops
  // checks this when it builds the list.
  std::vector<std::pair<double, Rgb>> points;
  Rgb at(double t) const {
    if (points.empty()) return {};
    if (t <= points.front().first) return points.front().second;
    // Two points may share a position to make a hard edge. With black at 0.5 followed by white at
    // 0.5, t = 0.5 stops at the first point and gives black, while t = 0.51 passes both and blends
    // onwards from white.
    for (std::size_t i = 1; i < points.size(); ++i) {
      if (t <= points[i].first) {
        const double span = points[i].first - points[i - 1].first;
        const double k = span > 0 ? (t - points[i - 1].first) / span : 1.0;
        return mix(points[i - 1].second, points[i].second, k);
      }
    }
    return points.back().second;
  }
  // Only the fraction of t counts, also below zero: 1.25 reads position 0.25 and -0.25 reads 0.75.
  // A ramp repeats without a seam only if its first and last colours match, as the black ends of
  // the plasma and fractal defaults do.
  Rgb cyclic(double t) const { return at(t - std::floor(t)); }
};

class SceneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Accepts exactly seven characters, with hex digits in either case. The digits collect into one
// 24-bit number, which is then cut into three bytes.
Rgb parse_colour(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') throw SceneError("colour '" + text + "' is not #rrggbb");
  unsigned value = 0;
  for (std::size_t i = 1; i < 7; ++i) {
    const char c = text[i];
    unsigned d = 0;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else throw SceneError("colour '" + text + "' is not #rrggbb");
    value = value * 16 + d;
  }
  // For "#ff8000" the value is 0xff8000, which splits into 255, 128 and 0 and so gives 1.0, about
  // 0.502 and 0.
  return {((value >> 16) & 255) / 255.0, ((value >> 8) & 255) / 255.0, (value & 255) / 255.0};
}

// One layer's settings, key=value. Every key must be used by the layer, so
// a misspelt one is an error and not silently ignored.
class Settings {
 public:
  std::map<std::string, std::string> values;
  // Filled by raw(), which the typed getters all go through. It is mutable because layers receive
  // their settings as const, yet each read has to be recorded for unused().
  mutable std::set<std::string> used;

  bool has(const std::string& key) const { return values.count(key) != 0; }
  const std::string* raw(const std::string& key) const {
    // The key is recorded even when the scene does not give it. has() records nothing, so a key
    // that is only tested that way would still be reported as unused.
    used.insert(key);
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
  }
  double num(const std::string& key, double fallback) const {
    const std::string* v = raw(key);
    if (v == nullptr) return fallback;
    std::size_t end = 0;
    double d = 0;
    try {
      d = std::stod(*v, &end);
    } catch (const std::exception&) {
      end = 0;
    }
    // The number has to take up the whole text. For "0.5x" std::stod stops after 3 of 4
    // characters, so the value is refused instead of being read as 0.5.
    if (end != v->size()) throw SceneError(key + "=" + *v + " is not a number");
    return d;
  }
  // Fractions are rounded, with halves going away from zero: 2.5 becomes 3 and -2.5 becomes -3.
  int integer(const std::string& key, int fallback) const {
    return static_cast<int>(std::lround(num(key, fallback)));
  }
  Rgb colour(const std::string& key, const std::string& fallback) const {
    const std::string* v = raw(key);
    return parse_colour(v == nullptr ? fallback : *v);
  }
  std::string text(const std::string& key, const std::string& fallback) const {
    const std::string* v = raw(key);
    return v == nullptr ? fallback : *v;
  }
  // "#000000@0,#ff0000@0.5,#ffffff@1"
  Stops stops(const std::string& key, const std::string& fallback) const {
    const std::string* v = raw(key);
    const std::string& s = v == nullptr ? fallback : *v;
    Stops out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) {
      const std::size_t at = item.find('@');
      if (at == std::string::npos) throw SceneError("stop '" + item + "' is not #rrggbb@position");
      out.points.emplace_back(std::stod(item.substr(at + 1)), parse_colour(item.substr(0, at)));
    }
    // An empty text yields no items from getline and ends up here. Without the check, Stops::at
    // would quietly answer black everywhere.
    if (out.points.empty()) throw SceneError(key + " has no colour stops");
    // Equal neighbours pass, because they form a hard edge; only a falling position is refused, as
    // the search in Stops::at relies on the order.
    for (std::size_t i = 1; i < out.points.size(); ++i)
      if (out.points[i].first < out.points[i - 1].first)
        throw SceneError(key + ": stop positions must not go down");
    return out;
  }
  // Meaningful only after the layer has run, because keys count as used by being read. A layer
  // must therefore read every key it accepts, even if the value turns out not to matter. The
  // answer is the first unread key in alphabetical order, or an empty string if there is none.
  std::string unused() const {
    for (const auto& [key, value] : values)
      if (used.count(key) == 0) return key;
    return {};
  }
};

// Deterministic noise: an integer hash, value noise and its octave sum.
std::uint32_t hash3(int x, int y, int seed) {
  // The casts to unsigned make negative coordinates valid and let the products wrap around in a
  // defined way, so the same inputs give the same bits. The shifts and the multiplication below
  // then spread the high bits into the low ones, which hash01 uses.
  std::uint32_t h = static_cast<std::uint32_t>(x) * 0x8da6b343u ^
                    static_cast<std::uint32_t>(y) * 0xd8163841u ^
                    static_cast<std::uint32_t>(seed) * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}
// Takes the low 24 bits and divides by 2^24, so the result can be 0 but never reaches 1.
double hash01(int x, int y, int seed) { return (hash3(x, y, seed) & 0xffffff) / 16777216.0; }

// Gives each whole-number lattice point a hashed value and blends the four around (x, y). The
// result stays within 0..1 because it is a weighted mean of hash01 values.
double value_noise(double x, double y, int seed) {
  // floor is needed, not a plain cast, so that cells continue evenly below zero: x = -0.3 lies in
  // cell -1 with fx = 0.7. A cast would give cell 0 and a negative fraction.
  const int xi = static_cast<int>(std::floor(x));
  const int yi = static_cast<int>(std::floor(y));
  const double fx = x - xi, fy = y - yi;
  // This weight has zero slope at 0 and 1, so neighbouring cells meet without a visible crease
  // along the lattice lines.
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double a = hash01(xi, yi, seed), b = hash01(xi + 1, yi, seed);
  const double c = hash01(xi, yi + 1, seed), d = hash01(xi + 1, yi + 1, seed);
  return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}

// Adds octaves of rising frequency and, with gain below 1, falling weight, then divides by the
// total weight to stay within 0..1. Three octaves at gain 0.5 weigh 1 + 0.5 + 0.25 = 1.75. At
// least one octave is needed, or the division is 0 by 0.
double fbm(double x, double y, int seed, int octaves, double gain = 0.5) {
  double sum = 0, amp = 1, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    // Each octave gets its own seed, so it shows a different pattern and not a shrunken copy of
    // the one before.
    sum += amp * value_noise(x, y, seed + i * 131);
    norm += amp;
    amp *= gain;
    x *= 2.03;
    y *= 2.03;
  }
  return sum / norm;
}

// The picture being painted: supersampled, in linear-ish RGB 0..1.
struct Canvas {
  int width = 0, height = 0;  // supersampled pixels
  // Stored row by row from the top; main sizes it to width * height before painting. at() does not
  // check bounds, so callers must keep x and y inside.
  std::vector<Rgb> px;
  Rgb& at(int x, int y) { return px[static_cast<std::size_t>(y) * width + x]; }
  const Rgb& at(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
  // Bilinear read in screen units, clamped at the edges.
  Rgb sample(double u, double v) const {
    // Pixel centres lie half a pixel in, as in each(), hence the -0.5. At width 1280, u = 0.5
    // gives x = 639.5, an equal mix of pixels 639 and 640. The clamp repeats the border pixels for
    // reads outside the picture.
    const double x = std::clamp(u * width - 0.5, 0.0, width - 1.0);
    const double y = std::clamp(v * height - 0.5, 0.0, height - 1.0);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
    const double fx = x - x0, fy = y - y0;
    return mix(mix(at(x0, y0), at(x1, y0), fx), mix(at(x0, y1), at(x1, y1), fx), fy);
  }
  // Calls f(u, v, pixel) for every pixel; u 0..1 across, v 0..1 down.
  void each(const std::function<void(double, double, Rgb&)>& f) {
    // Pixels are visited in row order and the callback gets a reference into the live canvas. A
    // layer that reads other pixels while it writes therefore has to work from a copy, as
    // layer_reflect does.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) f((x + 0.5) / width, (y + 0.5) / height, at(x, y));
  }
};

// Distance to a circle in screen units: x is stretched by 4:3 so round is round.
double round_distance(double u, double v, double cx, double cy) {
  // After the stretch, distances are in units of the display's height. A circle of radius 0.2
  // covers 0.4 of the height and 0.4 / (4/3) = 0.3 of the width.
  const double dx = (u - cx) * kDisplayAspect;
  const double dy = v - cy;
  return std::sqrt(dx * dx + dy * dy);
}

// --- layers ------------------------------------------------------------------

void layer_gradient(Canvas& c, const Settings& s) {
  const Stops stops = s.stops("stops", "#000000@0,#ffffff@1");
  const double top = s.num("top", 0), bottom = s.num("bottom", 1);
  c.each([&](double, double v, Rgb& p) {
    // Rows outside the top..bottom strip keep what earlier layers painted, so several gradients
    // can be stacked in one scene.
    if (v < top || v > bottom) return;
    p = stops.at((v - top) / (bottom - top));
  });
}

void layer_plasma(Canvas& c, const Settings& s) {
  const Stops stops = s.stops("stops", "#000000@0,#ffffff@0.5,#000000@1");
  const double scale = s.num("scale", 6), phase = s.num("phase", 0);
  const double cycles = s.num("cycles", 1);
  c.each([&](double u, double v, Rgb& p) {
    const double x = u * kDisplayAspect * scale, y = v * scale;
    double t = std::sin(x + phase) + std::sin(y * 1.3 - phase * 0.7) +
               std::sin((x + y) * 0.7 + phase * 1.9) +
               std::sin(std::sqrt((x - scale * 0.6) * (x - scale * 0.6) +
                                  (y - scale * 0.4) * (y - scale * 0.4)) * 1.4) +
               std::sin(std::sqrt((x - scale * 0.2) * (x - scale * 0.2) + (y - scale * 0.9) * (y - scale * 0.9)));
    // Five sines sum to between -5 and 5, which maps to 0..1 before cycles sets how often the ramp
    // repeats. With t = 0 and cycles = 2 the position is 1.0, which wraps to the start of the
    // ramp.
    p = stops.cyclic((t + 5) / 10 * cycles);
  });
}

// Escape-time fractals with smooth colouring: the iteration count gets the
// fraction log2(log|z|) so colour bands blend instead of stepping.
void layer_fractal(Canvas& c, const Settings& s, bool julia) {
  const Stops stops = s.stops("stops", "#000000@0,#ffffff@0.5,#000000@1");
  const Rgb inside = s.colour("inside", "#000000");
  const double cx = s.num("cx", julia ? 0 : -0.5), cy = s.num("cy", 0);
  const double span = s.num("span", 3);  // height of the view
  const double density = s.num("density", 0.05), offset = s.num("offset", 0);
  const int iterations = s.integer("iterations", 500);
  const std::string curve = s.text("curve", "sqrt");  // how bands spread: sqrt or log
  if (curve != "sqrt" && curve != "log") throw SceneError("curve is sqrt or log");
  // cr and ci are read only for a julia layer, so giving them to a mandelbrot layer leaves them
  // unused and paint() rejects them.
  const double kr = julia ? s.num("cr", -0.8) : 0, ki = julia ? s.num("ci", 0.156) : 0;
  c.each([&](double u, double v, Rgb& p) {
    const double x0 = cx + (u - 0.5) * span * kDisplayAspect;
    const double y0 = cy + (v - 0.5) * span;
    // One loop serves both sets. For mandelbrot z starts at 0 and the pixel is the added constant;
    // for julia z starts at the pixel and the constant is the same across the picture.
    double zr = julia ? x0 : 0, zi = julia ? y0 : 0;
    const double ar = julia ? kr : x0, ai = julia ? ki : y0;
    int n = 0;
    // The test compares |z| squared, so the escape radius is 16. Any point that has escaped has
    // |z| of at least 16, which keeps both logarithms in the smoothing formula well defined.
    while (n < iterations && zr * zr + zi * zi < 256) {
      // The new real part waits in t because the next line still needs the old zr.
      const double t = zr * zr - zi * zi + ar;
      zi = 2 * zr * zi + ai;
      zr = t;
      ++n;
    }
    if (n >= iterations) {
      p = inside;
      return;
    }
    // The correction makes the count continuous. Leaving at |z| = 16 after n steps gives n + 1 -
    // 1.47; leaving at 256 after n + 1 steps gives n + 2 - 2.47, the same value, so no step shows
    // between neighbouring bands.
    const double mu = n + 1 - std::log2(std::log(std::sqrt(zr * zr + zi * zi)));
    // mu can fall slightly below zero: a julia pixel that starts at |z| = 16 has n = 0 and mu =
    // -0.47. The clamp keeps the square root and the logarithm valid.
    const double t = curve == "log" ? std::log1p(std::max(mu, 0.0)) : std::sqrt(std::max(mu, 0.0));
    // density sets ramp cycles per unit of t. With the sqrt curve, mu = 400 gives t = 20, and a
    // density of 0.05 makes that one full cycle.
    p = stops.cyclic(t * density + offset);
  });
}

void layer_stars(Canvas& c, const Settings& s) {
  const int count = s.integer("count", 200), seed = s.integer("seed", 1);
  const double top = s.num("top", 0), bottom = s.num("bottom", 1);
  const double bright = s.num("brightness", 1), size = s.num("size", 1);
  const Rgb tint = s.colour("colour", "#ffffff");
  const double px_u = 1.0 / c.width, px_v = 1.0 / c.height;
  for (int i = 0; i < count; ++i) {
    // The star's index is the first hash coordinate, and the second picks the property: position
    // across, position down, magnitude, warmth. Raising count therefore adds stars without moving
    // those already there.
    const double su = hash01(i, 1, seed), sv = top + (bottom - top) * hash01(i, 2, seed);
    // Cubing pushes the values down: a hash of 0.5 becomes 0.125, and mag passes 0.5 only for
    // hashes above about 0.79, so roughly one star in five gets a cross.
    const double mag = std::pow(hash01(i, 3, seed), 3.0);  // many faint, few bright
    // The radius is in canvas pixels. At size 1 and the current supersampling it runs from 0.7 for
    // the faintest stars to just under 2.9 for the brightest.
    const double radius_px = (0.7 + 2.2 * mag) * size * kSupersample / 2.0;
    const double warmth = hash01(i, 4, seed);
    const Rgb colour = mix(tint, warmth < 0.5 ? Rgb{0.7, 0.8, 1.0} : Rgb{1.0, 0.9, 0.75}, 0.35);
    const int xc = static_cast<int>(su * c.width), yc = static_cast<int>(sv * c.height);
    // Only a small box around the star is painted. At four radii the round core has fallen to
    // e^-16, so cutting it there leaves no visible edge.
    const int reach = static_cast<int>(radius_px * 4) + 2;
    // The box is cut to the canvas because Canvas::at does not check its arguments, and stars
    // close to a border reach beyond it.
    for (int y = std::max(0, yc - reach); y < std::min(c.height, yc + reach); ++y)
      for (int x = std::max(0, xc - reach); x < std::min(c.width, xc + reach); ++x) {
        const double dx = (x + 0.5) * px_u - su, dy = (y + 0.5) * px_v - sv;
        const double dxp = dx * c.width, dyp = dy * c.height;
        double k = std::exp(-(dxp * dxp + dyp * dyp) / (radius_px * radius_px));
        if (mag > 0.5) {  // bright ones get a little cross
          k += 0.5 * mag * std::exp(-std::abs(dyp) * 1.5) * std::exp(-std::abs(dxp) / (radius_px * 3));
          k += 0.5 * mag * std::exp(-std::abs(dxp) * 1.5) * std::exp(-std::abs(dyp) / (radius_px * 3));
        }
        c.at(x, y) = c.at(x, y) + colour * (k * bright * (0.35 + 0.65 * mag));
      }
  }
}

void layer_nebula(Canvas& c, const Settings& s) {
  const Stops stops = s.stops("stops", "#000000@0,#ff00ff@1");
  const int seed = s.integer("seed", 1);
  const double scale = s.num("scale", 3), strength = s.num("strength", 1);
  const double threshold = s.num("threshold", 0.4);
  c.each([&](double u, double v, Rgb& p) {
    const double x = u * kDisplayAspect * scale, y = v * scale;
    // A first noise field shifts where the second is read, by up to 1.5 lattice cells along both
    // axes. That bends the plain noise into wisps.
    const double warp = fbm(x + 7.1, y - 3.3, seed + 9, 4);
    const double n = fbm(x + warp * 1.5, y + warp * 1.5, seed, 6);
    const double k = smoothstep(threshold, 1.0, n);
    // k chooses the colour and also scales it, so where the noise is below threshold nothing is
    // added and the cloud fades in from zero.
    p = p + stops.at(k) * (k * strength);
  });
}

// A disc with a vertical gradient, optional stripes cut into its lower half
// (widening downwards) and a glow around it.
void layer_sun(Canvas& c, const Settings& s) {
  const double cx = s.num("x", 0.5), cy = s.num("y", 0.5), r = s.num("r", 0.2);
  const Stops stops = s.stops("stops", "#ffff80@0,#ff4000@1");
  const int stripes = s.integer("stripes", 0);
  const Rgb glow = s.colour("glow", "#ff8040");
  const double glow_r = s.num("glow_r", 0.3), glow_k = s.num("glow_strength", 0.6);
  const double cut = s.num("cut", 2);  // no disc below this line (a horizon)
  c.each([&](double u, double v, Rgb& p) {
    const double d = round_distance(u, v, cx, cy);
    // Up to the rim the glow has full strength, and it falls to e^-3, about 5 percent, at glow_r
    // beyond it. The disc then paints over it, except in the stripe gaps, where the glow stays
    // visible.
    if (v < cut) p = p + glow * (glow_k * std::exp(-std::max(0.0, d - r) / glow_r * 3));
    if (d > r || v > cut) return;
    // Runs from 0 at the top of the disc to 1 at its bottom, so the ramp spans exactly the disc's
    // height.
    const double t = (v - (cy - r)) / (2 * r);
    if (stripes > 0 && t > 0.5) {
      // The lower half holds `stripes` bands, each starting with its gap. The gap grows from 0.15
      // of a band at the middle to 0.70 at the bottom: with 4 stripes and t = 0.75, band is 2.0,
      // frac is 0 and the gap is 0.425, so the pixel is cut out.
      const double band = (t - 0.5) * 2 * stripes;
      const double frac = band - std::floor(band);
      const double gap = 0.15 + 0.55 * (t - 0.5) * 2;
      if (frac < gap) return;
    }
    p = stops.at(t);
  });
}

void layer_moon(Canvas& c, const Settings& s) {
  const double cx = s.num("x", 0.7), cy = s.num("y", 0.3), r = s.num("r", 0.08);
  const Rgb light = s.colour("colour", "#f0f0e0"), dark = s.colour("shade", "#807868");
  const Rgb glow = s.colour("glow", "#304060");
  const double glow_r = s.num("glow_r", 0.15);
  const int seed = s.integer("seed", 5);
  c.each([&](double u, double v, Rgb& p) {
    const double d = round_distance(u, v, cx, cy);
    p = p + glow * std::exp(-std::max(0.0, d - r) / glow_r * 2.5);
    if (d > r) return;
    // From here x and y are in moon radii, so the surface pattern scales with the moon when r
    // changes.
    const double x = (u - cx) * kDisplayAspect / r, y = (v - cy) / r;
    const double craters = fbm(x * 2.5 + 10, y * 2.5, seed, 5);
    // The height of a sphere's surface towards the viewer: 1 at the centre and 0 at the rim, where
    // the brightness drops to 0.8. The max keeps a rounding error at the rim from giving a
    // negative root.
    const double limb = std::sqrt(std::max(0.0, 1 - x * x - y * y));
    // The edges are in falling order: 1 up to 97 percent of the radius, then fading to 0 at r,
    // which softens the outline.
    const double edge = smoothstep(r, r * 0.97, d);
    const double maria = smoothstep(0.42, 0.62, craters) * 0.7 + 0.3 * craters;
    p = mix(p, mix(dark, light, maria) * (0.8 + 0.2 * limb), edge);
  });
}

// A lit sphere with cloud bands, and an optional tilted ring whose far half
// passes behind the planet.
void layer_planet(Canvas& c, const Settings& s) {
  const double cx = s.num("x", 0.5), cy = s.num("y", 0.5), r = s.num("r", 0.2);
  const Stops bands = s.stops("stops", "#c08040@0,#f0d090@0.5,#a06030@1");
  const Stops ring = s.stops("ring", "#000000@0,#000000@1");
  const double ring_in = s.num("ring_in", 0), ring_out = s.num("ring_out", 0);
  const double tilt = s.num("tilt", 0.3);
  const double lx = s.num("light_x", -0.6), ly = s.num("light_y", -0.5);
  const int seed = s.integer("seed", 3);
  // Completes the light direction to a unit vector pointing partly towards the viewer. The
  // defaults give sqrt(1 - 0.36 - 0.25), about 0.62. If light_x and light_y are already longer
  // than 1 together, the light has no part towards the viewer.
  const double lz = std::sqrt(std::max(0.0, 1 - lx * lx - ly * ly));
  // Called twice per pixel, before the sphere for the far half and after it for the near half.
  // That order alone makes the ring pass behind the planet and then in front of it.
  auto ring_at = [&](double u, double v, bool front, Rgb& p) {
    if (ring_out <= 0) return;
    const double x = (u - cx) * kDisplayAspect, y = (v - cy);
    // The ring is tested as a flat circle. With tilt 0.3, a point 0.06 below the centre counts as
    // 0.2 away. ring_in and ring_out are in planet radii, and the default ring_out of 0 means no
    // ring.
    const double ry = y / tilt;  // undo the ring's foreshortening
    const double d = std::sqrt(x * x + ry * ry) / r;
    if (d < ring_in || d > ring_out) return;
    if ((y > 0) != front) return;
    const double t = (d - ring_in) / (ring_out - ring_in);
    const double density = 0.55 + 0.45 * std::sin(t * 37) * std::sin(t * 11 + 1);
    p = mix(p, ring.at(t), clamp01(density * 0.9));
  };
  c.each([&](double u, double v, Rgb& p) {
    ring_at(u, v, false, p);
    const double x = (u - cx) * kDisplayAspect / r, y = (v - cy) / r;
    const double d2 = x * x + y * y;
    if (d2 <= 1) {
      const double z = std::sqrt(1 - d2);
      // On a sphere of radius 1 the point (x, y, z) is also the surface normal, so its dot product
      // with the light gives the brightness. Points facing away are held at 0 and get only the
      // constant 0.06 when the colour is mixed.
      const double lit = std::max(0.0, x * lx + y * ly + z * lz);
      // Noise disturbs the latitude, so the cloud bands waver. It is sampled more finely in y than
      // in x, which draws the swirls out sideways.
      const double lat = y + 0.08 * fbm(x * 3, y * 12, seed, 4);
      const Rgb base = bands.cyclic(lat * 2.2 + 0.3 * fbm(x * 2, y * 6, seed + 1, 3));
      const double edge = smoothstep(1.0, 0.985, std::sqrt(d2));
      p = mix(p, base * (0.06 + 1.05 * std::pow(lit, 0.8)), edge);
    }
    ring_at(u, v, true, p);
  });
}

// A mountain ridge from octave noise, filled down to the bottom with a
// gradient, optionally snow-capped.
void layer_mountains(Canvas& c, const Settings& s) {
  const double base = s.num("base", 0.7), height = s.num("height", 0.2);
  const double freq = s.num("frequency", 3), rough = s.num("roughness", 0.5);
  const int seed = s.integer("seed", 1);
  const Rgb top = s.colour("colour", "#202040"), low = s.colour("low", "#101020");
  const Rgb snow = s.colour("snow", "#ffffff");
  const double snow_line = s.num("snow_line", 2);  // fraction of height; >1: none
  const Rgb rim = s.colour("rim", "#000000");
  const double rim_k = s.num("rim_strength", 0);
  const double bottom = s.num("bottom", 1);
  for (int x = 0; x < c.width; ++x) {
    const double u = (x + 0.5) / c.width;
    // Ridged noise: sharp crests where octaves fold, under a slow envelope
    // so ranges rise and fall across the picture.
    double sum = 0, amp = 1, norm = 0, fx = u * freq * kDisplayAspect;
    for (int o = 0; o < 7; ++o) {
      // Noise of 0.5 gives 1, and noise near 0 or 1 gives 0. The fold at 0.5 makes the sharp
      // crest, and squaring narrows it.
      const double n = 1 - std::abs(2 * value_noise(fx, 0.5 + o * 7.3, seed + o) - 1);
      sum += amp * n * n;
      norm += amp;
      amp *= rough;
      fx *= 2.1;
    }
    const double envelope = 0.35 + 0.65 * value_noise(u * freq * 0.7, 9.5, seed + 99);
    // The noise is shifted, scaled and clamped to 0..1 before the power, so pow never gets a
    // negative base. With a positive height the crest therefore stays between base - height and
    // base.
    const double h = height * envelope * std::pow(clamp01((sum / norm - 0.12) / 0.85), 1.3);
    const double crest = base - h;
    for (int y = 0; y < c.height; ++y) {
      const double v = (y + 0.5) / c.height;
      if (v < crest || v > bottom) continue;
      // The lower bound prevents a division by zero when the crest meets the bottom line.
      const double t = clamp01((v - crest) / std::max(1e-6, bottom - crest));
      Rgb colour = mix(top, low, std::pow(t, 0.6));
      const double above = (base - v) / std::max(1e-6, height);  // 0 at base, 1 at peak
      // Snow reaches down the gullies: a line broken by tall thin noise.
      const double streak = fbm(u * 90, v * 8, seed + 7, 3);
      // Noise moves the threshold by up to 0.3 either way. `above` cannot exceed 1, so the default
      // snow_line of 2, at least 1.7 after the shift, is never passed and the mountains stay bare.
      if (above > snow_line + (streak - 0.5) * 0.6)
        colour = mix(colour, snow, 0.85 * smoothstep(0, 0.05, above - snow_line));
      // The rim light falls to 1/e at six output pixels below the crest; kSupersample converts
      // that to canvas pixels.
      colour = colour + rim * (rim_k * std::exp(-(v - crest) * c.height / (6.0 * kSupersample)));
      c.at(x, y) = colour;
    }
  }
}

// Water: what is above the horizon, mirrored below it with ripples and a tint.
void layer_reflect(Canvas& c, const Settings& s) {
  const double horizon = s.num("horizon", 0.6);
  const Rgb tint = s.colour("tint", "#102040");
  const double tint_k = s.num("tint_strength", 0.4), ripple = s.num("ripple", 0.004);
  const double fade = s.num("fade", 0.5);
  const int seed = s.integer("seed", 2);
  // A copy is needed because each() overwrites the canvas as it goes and the mirrored reads must
  // see the picture as it was. Only layers listed before this one in the scene are reflected.
  const Canvas above = c;
  c.each([&](double u, double v, Rgb& p) {
    if (v <= horizon) return;
    const double depth = v - horizon;
    // Long horizontal streaks, finer near the horizon, as on calm water.
    const double wave = 2 * fbm(u * 7, depth * 90 / (depth * 5 + 0.25), seed, 3) - 1;
    const double mu = u + wave * ripple * (0.3 + depth * 6);
    // A point as far below the horizon as another is above it takes that one's colour: with the
    // horizon at 0.6, v = 0.7 reads 0.5. Where the water is deeper than the sky is high, the top
    // row is repeated.
    Rgb m = above.sample(mu, std::max(0.0, horizon - depth));
    p = mix(m, tint, clamp01(tint_k + depth * fade));
  });
}

// A path of light on water under the moon or sun: short horizontal glints
// that spread wider and sparser towards the viewer.
void layer_glitter(Canvas& c, const Settings& s) {
  const double cx = s.num("x", 0.5), horizon = s.num("horizon", 0.6);
  const double width = s.num("width", 0.03), strength = s.num("strength", 1);
  const Rgb colour = s.colour("colour", "#ffffff");
  const int seed = s.integer("seed", 6);
  c.each([&](double u, double v, Rgb& p) {
    if (v <= horizon) return;
    const double depth = v - horizon;
    // The path widens towards the viewer. With width 0.03 it is 0.012 at the horizon and 0.03 *
    // (0.4 + 2.4) = 0.084 at a depth of 0.4.
    const double spread = width * (0.4 + depth * 6);
    const double across = (u - cx) * kDisplayAspect / spread;
    const double envelope = std::exp(-across * across);
    const double glints = fbm(u * 25 / (0.3 + depth * 4), depth * 400 / (depth * 6 + 0.5), seed, 3);
    p = p + colour * (strength * envelope * smoothstep(0.5, 0.75, glints));
  });
}

// A band of mist: colour laid over a soft horizontal stripe.
void layer_haze(Canvas& c, const Settings& s) {
  const double centre = s.num("y", 0.6), height = s.num("h", 0.03), strength = s.num("strength", 0.5);
  const Rgb colour = s.colour("colour", "#ffffff");
  c.each([&](double, double v, Rgb& p) {
    // h is a falloff and not a hard edge: at that distance from the centre line the mist still has
    // 1/e, about 37 percent, of its strength.
    const double d = (v - centre) / height;
    p = mix(p, colour, strength * std::exp(-d * d));
  });
}

// A perspective floor grid under a horizon, lines glowing, fading into haze.
void layer_grid(Canvas& c, const Settings& s) {
  const double horizon = s.num("horizon", 0.6);
  const Rgb line = s.colour("colour", "#ff40ff"), floor_c = s.colour("floor", "#100018");
  const Rgb haze = s.colour("haze", "#ff60a0");
  const double spacing = s.num("spacing", 1), width = s.num("width", 0.05);
  const double depth = s.num("depth", 0.4);
  const double s_fog = s.num("fog", 20), s_haze = s.num("haze_strength", 0.7);
  const double px_u = 1.0 / c.width, px_v = 1.0 / c.height;
  c.each([&](double u, double v, Rgb& p) {
    if (v <= horizon) return;
    const double dv = v - horizon;
    // Distance along the floor is the inverse of the distance below the horizon. With depth 0.4, a
    // point 0.4 below it is at z = 1 and a point 0.1 below it at z = 4. Rows at or above the
    // horizon have already returned, so dv is positive.
    const double z = depth / dv;
    const double xw = (u - 0.5) * kDisplayAspect * z;
    // The distance to the nearest grid line, in floor units. Rounding finds the nearest line on
    // either side, also for negative xw.
    const double fx = std::abs(xw / spacing - std::round(xw / spacing)) * spacing;
    const double fz = std::abs(z / spacing - std::round(z / spacing)) * spacing;
    const double du = fx / (z * kDisplayAspect);        // distance in screen units
    // Turns a floor distance back into a screen distance. As z = depth / dv, a small step in dv
    // changes z by depth / dv^2 times as much, and this is the inverse.
    const double dvv = fz * dv * dv / depth;
    // Lines thin out with distance but never fall below 1.2 canvas pixels, otherwise far lines
    // would break up into dots.
    const double wu = std::max(width / z, px_u * 1.2), wv = std::max(width * dv * dv / depth, px_v * 1.2);
    const double k = std::max(std::exp(-du / wu), std::exp(-dvv / wv));
    const double fog = std::exp(-dv * s_fog);
    Rgb colour = mix(floor_c, line, clamp01(k * 1.2));
    colour = mix(colour, haze, fog * s_haze);
    p = colour;
  });
}

// A checkerboard floor in perspective.
void layer_checker(Canvas& c, const Settings& s) {
  const double horizon = s.num("horizon", 0.6), depth = s.num("depth", 0.4);
  const Rgb a = s.colour("colour", "#ffffff"), b = s.colour("colour2", "#000000");
  const Rgb haze = s.colour("haze", "#000000");
  const double size = s.num("size", 1), shift = s.num("shift", 0);
  c.each([&](double u, double v, Rgb& p) {
    if (v <= horizon) return;
    const double dv = v - horizon;
    const double z = depth / dv;
    const double xw = (u - 0.5) * kDisplayAspect * z;
    // floor keeps the pattern alternating across the middle: with size 1, xw = -0.5 is cell -1 and
    // xw = 0.5 is cell 0. A plain cast would put both in cell 0 and make one double-width square.
    const int cell = static_cast<int>(std::floor(xw / size)) + static_cast<int>(std::floor((z + shift) / size));
    // Squares have full contrast up to z = 6.25 and have blended into the mean of both colours by
    // z = 18.75. Beyond that they are too small for the pixels and would show false patterns.
    const double fine = clamp01(1.5 - z * 0.08);  // far squares blur into grey
    Rgb colour = mix(mix(a, b, 0.5), (cell & 1) ? a : b, fine);
    p = mix(colour, haze, std::exp(-dv * 10));
  });
}

// Shiny horizontal bars, dark at their edges and bright in the middle.
void layer_bars(Canvas& c, const Settings& s) {
  const Stops colours = s.stops("stops", "#ff0000@0,#0000ff@1");
  const int count = s.integer("count", 6);
  const double top = s.num("top", 0.1), bottom = s.num("bottom", 0.5), height = s.num("height", 0.05);
  const double wave = s.num("wave", 0);
  c.each([&](double u, double v, Rgb& p) {
    for (int i = 0; i < count; ++i) {
      // A single bar takes the middle of the range and the ramp, since dividing by count - 1 would
      // be a division by zero.
      const double t = count > 1 ? static_cast<double>(i) / (count - 1) : 0.5;
      const double centre = top + (bottom - top) * t + wave * std::sin(u * 2 * kPi + i * 0.9);
      const double d = std::abs(v - centre) / (height / 2);
      if (d > 1) continue;
      const double shine = std::pow(std::cos(d * kPi / 2), 0.7);
      const Rgb base = colours.at(t);
      // Bars are painted in order, so a later bar covers an earlier one where they cross. The
      // twelfth power keeps the white highlight narrow: it adds 0.6 at the centre and only about
      // 0.03 halfway to the edge.
      p = base * shine + Rgb{1, 1, 1} * std::pow(shine, 12) * 0.6;
    }
  });
}

// A night skyline: two rows of blocks, the nearer dark with lit windows.
void layer_city(Canvas& c, const Settings& s) {
  const double base = s.num("base", 0.8), tall = s.num("height", 0.3);
  const Rgb body = s.colour("colour", "#080810"), window_c = s.colour("windows", "#ffd070");
  const double lit = s.num("lit", 0.35), width = s.num("width", 0.05);
  const double pane_u = s.num("window_w", 0.012), pane_v = s.num("window_h", 0.016);
  const int seed = s.integer("seed", 4);
  // Building edges along x, from a seeded walk.
  struct Block { double left, right, top; int id; };
  std::vector<Block> blocks;
  double x = -0.02;
  // Blocks start left of the picture and run past its right side, so both borders are covered.
  // Every step is a fraction of width, so width must be positive for the loop to end.
  for (int id = 0; x < 1.02; ++id) {
    const double w = width * (0.6 + 0.9 * hash01(id, 7, seed));
    const double h = tall * (0.25 + 0.75 * std::pow(hash01(id, 8, seed), 1.4));
    blocks.push_back({x, x + w, base - h, id});
    // The next block starts at 0.96 to 1.06 of this one's width, so neighbours may overlap a
    // little or leave a narrow gap showing the sky.
    x += w * (0.96 + 0.1 * hash01(id, 9, seed));
  }
  c.each([&](double u, double v, Rgb& p) {
    if (v > base) return;
    // The first block that contains the pixel wins, so where two overlap the left one is in front,
    // and a taller right-hand neighbour shows above its roof.
    for (const Block& b : blocks) {
      if (u < b.left || u >= b.right || v < b.top) continue;
      Rgb colour = body;
      // Windows: a grid inside the block, some of them lit.
      const double wu = (u - b.left) * kDisplayAspect / pane_u, wv = (v - b.top) / pane_v;
      const int col = static_cast<int>(wu), row = static_cast<int>(wv);
      const double fu = wu - col, fv = wv - row;
      // The first column and row stay dark, as does the strip within one pane of the right wall,
      // so windows never touch the block's edge. Glass fills only 0.3 to 0.75 of each pane cell.
      // The block's id enters the hash so that buildings light up differently.
      if (col >= 1 && (b.right - u) * kDisplayAspect > pane_u && row >= 1 && fu > 0.3 && fu < 0.75 &&
          fv > 0.3 && fv < 0.75 && hash01(col + b.id * 97, row, seed) < lit) {
        const double warm = hash01(col, row + b.id * 13, seed + 1);
        colour = mix(window_c, Rgb{0.7, 0.85, 1.0}, warm < 0.2 ? 0.8 : 0.0) *
                 (0.6 + 0.4 * hash01(row, col, seed + 2));
      }
      p = colour;
      break;
    }
  });
}

// Cyberspace: a tunnel of neon rings and spokes running to a bright centre.
void layer_tunnel(Canvas& c, const Settings& s) {
  const double cx = s.num("x", 0.5), cy = s.num("y", 0.5);
  const Stops stops = s.stops("stops", "#00ffff@0,#ff00ff@1");
  const int spokes = s.integer("spokes", 16), sides = s.integer("sides", 0);
  const double ring = s.num("rings", 0.5), glow = s.num("width", 0.04);
  const Rgb core = s.colour("core", "#ffffff");
  const int streaks = s.integer("streaks", 0);
  const Rgb streak_colour = s.colour("streak_colour", "#ffffff");
  c.each([&](double u, double v, Rgb& p) {
    const double dx = (u - cx) * kDisplayAspect, dy = v - cy;
    const double angle = std::atan2(dy, dx);
    double r = std::sqrt(dx * dx + dy * dy);
    if (sides > 2) {  // a polygon instead of a circle
      const double seg = 2 * kPi / sides;
      // The angle from the middle of the nearest polygon side, from -seg/2 to seg/2. Adding pi
      // first keeps the argument of fmod from going negative.
      const double a = std::fmod(angle + kPi + seg / 2, seg) - seg / 2;
      // Replaces r by the corner radius of the polygon through this point, so equal values of r
      // lie on straight sides. At a corner r is unchanged; at the middle of a hexagon's side it
      // grows by 1 / cos(30 degrees), about 1.155.
      r *= std::cos(a) / std::cos(seg / 2);
    }
    // Depth grows without limit towards the centre, so r is held at 1e-4 or more to avoid dividing
    // by zero there.
    const double z = 0.25 / std::max(r, 1e-4);  // depth
    const double fz = std::abs(z / ring - std::round(z / ring));
    const double fa = std::abs(angle * spokes / (2 * kPi) - std::round(angle * spokes / (2 * kPi)));
    // Dividing by z squared turns depth back into screen distance, because z = 0.25 / r. Rings
    // thus keep about the same glow width on screen however deep they lie.
    const double ring_k = std::exp(-fz * ring / (glow * z * z + 1e-3) * 0.25);
    const double spoke_k = std::exp(-fa / (glow * 2 + 0.02 / (r + 0.02)));
    const double fadeout = std::exp(-z * 0.12);
    const Rgb colour = stops.at(clamp01(1 - r * 1.5));
    p = p + colour * (std::max(ring_k, spoke_k * 0.8) * fadeout);
    p = p + core * std::exp(-r * 14) * 0.8;
    // Warp streaks: short radial dashes rushing outwards past the viewer.
    if (streaks > 0) {
      // The full circle is split into `streaks` lanes with at most one dash in each. Its start and
      // length come from the lane number and a fixed seed, so they are the same in every scene.
      const double lane = (angle + kPi) / (2 * kPi) * streaks;
      const int id = static_cast<int>(lane);
      const double across = std::abs(lane - id - 0.5);
      const double start = 0.15 + 0.6 * hash01(id, 1, 77), length = 0.05 + 0.15 * hash01(id, 2, 77);
      if (r > start && r < start + length && across < 0.06 * (r / (start + length))) {
        const double along = (r - start) / length;
        p = p + streak_colour * (std::pow(along, 2) * (1 - across / 0.06) * 0.9);
      }
    }
  });
}

void layer_vignette(Canvas& c, const Settings& s) {
  const double strength = s.num("strength", 0.5);
  c.each([&](double u, double v, Rgb& p) {
    const double dx = u - 0.5, dy = v - 0.5;
    // Corners reach 0.5 * 2.2 = 1.1, capped to 1, and are multiplied by 1 - strength. The middle
    // of a side gets 0.55^1.6, about 0.38 of the effect. x is not stretched here, so the darkening
    // follows the picture's shape as an ellipse.
    p = p * (1 - strength * std::pow(std::min(1.0, (dx * dx + dy * dy) * 2.2), 1.6));
  });
}

// Lettering from the block font. Each glyph becomes a signed distance
// field (in font cells): its ink cells and the strokes that join diagonal
// neighbours are drawn sharp into a fine raster, an exact Euclidean
// distance transform measures it, and a morphological opening rounds the
// outer corners while strokes stay straight and inner corners crisp.
// Outline, glow and shadow are then all distances from one shape.
constexpr int kFieldScale = 24;   // raster pixels per font cell
constexpr int kFieldPad = 4;      // cells of margin, for glows
constexpr double kCorner = 0.3;   // rounding of outer corners, in cells

// Squared distance to the nearest feature along one line (Felzenszwalb and
// Huttenlocher's lower envelope of parabolas); f is 0 at features, huge elsewhere.
void distance_1d(const std::vector<double>& f, std::vector<double>& d) {
  // v lists the positions of the parabolas on the envelope, and parabola k is the lowest from z[k]
  // to z[k + 1]. The first pass builds the list and the second reads it off. f must not be empty.
  // For f = {0, huge, huge} the result is {0, 1, 4}.
  const int n = static_cast<int>(f.size());
  std::vector<int> v(n);
  std::vector<double> z(n + 1);
  int k = 0;
  v[0] = 0;
  // The sentinel stops the removal loop at k = 0. It works because crossings stay far above -1e30,
  // so the "huge" value in f has to be much smaller than 1e30, as the 1e20 used by distance_2d is.
  z[0] = -1e30;
  z[1] = 1e30;
  for (int q = 1; q < n; ++q) {
    double s = ((f[q] + 1.0 * q * q) - (f[v[k]] + 1.0 * v[k] * v[k])) / (2.0 * q - 2.0 * v[k]);
    // If the new parabola crosses the last one at or before the point where that one begins, the
    // last one is never lowest. It is dropped and the new one is compared with its predecessor.
    while (s <= z[k]) {
      --k;
      s = ((f[q] + 1.0 * q * q) - (f[v[k]] + 1.0 * v[k] * v[k])) / (2.0 * q - 2.0 * v[k]);
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = 1e30;
  }
  d.assign(n, 0);
  k = 0;
  for (int q = 0; q < n; ++q) {
    while (z[k + 1] < q) ++k;
    d[q] = 1.0 * (q - v[k]) * (q - v[k]) + f[v[k]];
  }
}

// Euclidean distance, in raster pixels, from every pixel to the nearest one
// where `feature` is set.
std::vector<double> distance_2d(const std::vector<bool>& feature, int w, int h) {
  std::vector<double> grid(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = feature[i] ? 0 : 1e20;
  std::vector<double> line, out;
  // Columns first, then rows over the column results. Two one-dimensional passes give the exact
  // answer because the squared distance is a sum of an x part and a y part; the root must wait
  // until both are done.
  for (int x = 0; x < w; ++x) {
    line.resize(h);
    for (int y = 0; y < h; ++y) line[y] = grid[static_cast<std::size_t>(y) * w + x];
    distance_1d(line, out);
    for (int y = 0; y < h; ++y) grid[static_cast<std::size_t>(y) * w + x] = out[y];
  }
  for (int y = 0; y < h; ++y) {
    line.assign(grid.begin() + static_cast<long>(y) * w, grid.begin() + static_cast<long>(y + 1) * w);
    distance_1d(line, out);
    std::copy(out.begin(), out.end(), grid.begin() + static_cast<long>(y) * w);
  }
  for (double& g : grid) g = std::sqrt(g);
  return grid;
}

// Signed distance of a raster shape: negative inside, in font cells.
std::vector<double> signed_distance(const std::vector<bool>& inside, int w, int h) {
  std::vector<bool> outside(inside.size());
  for (std::size_t i = 0; i < inside.size(); ++i) outside[i] = !inside[i];
  const std::vector<double> to_ink = distance_2d(inside, w, h);
  const std::vector<double> to_paper = distance_2d(outside, w, h);
  std::vector<double> sd(inside.size());
  // Distances run between pixel centres, but the edge lies halfway between an ink pixel and a
  // paper pixel. Those two have a distance of 1 to each other and become -0.5 and +0.5 pixels, so
  // the field crosses zero on the edge itself.
  for (std::size_t i = 0; i < sd.size(); ++i)
    sd[i] = (inside[i] ? 0.5 - to_paper[i] : to_ink[i] - 0.5) / kFieldScale;
  return sd;
}

struct GlyphField {
  int width = 0, height = 0;  // raster pixels
  // Row by row, width * height values in font cells, negative inside the ink. The glyph's top left
  // is kFieldPad cells in from the raster's corner.
  std::vector<double> distance;

  // Distance at (gx, gy) in font cells from the glyph's top left.
  double at(double gx, double gy) const {
    const double x = (gx + kFieldPad) * kFieldScale - 0.5, y = (gy + kFieldPad) * kFieldScale - 0.5;
    // Past the margin the answer is far enough to make any glow or edge vanish. A glyph's glow
    // therefore ends four cells from its box, however large glow_r is.
    if (x < 0 || y < 0 || x > width - 1 || y > height - 1) return 1e3;  // far from any ink
    // Stopping at width - 2 keeps x0 + 1 inside the raster. On the last pixel this gives a
    // fraction of 1, which still reads that pixel exactly.
    const int x0 = std::min(static_cast<int>(x), width - 2), y0 = std::min(static_cast<int>(y), height - 2);
    const double fx = x - x0, fy = y - y0;
    auto d = [&](int xx, int yy) { return distance[static_cast<std::size_t>(yy) * width + xx]; };
    return (d(x0, y0) * (1 - fx) + d(x0 + 1, y0) * fx) * (1 - fy) +
           (d(x0, y0 + 1) * (1 - fx) + d(x0 + 1, y0 + 1) * fx) * fy;
  }
};

GlyphField make_glyph_field(const Glyph& g) {
  // Cells outside the glyph count as blank, so the tests on neighbouring cells need no special
  // case at the border.
  auto ink = [&](int col, int row) {
    return col >= 0 && row >= 0 && col < kGlyphWidth && row < kGlyphHeight && g.rows[row][col] == '#';
  };
  GlyphField field;
  field.width = (kGlyphWidth + 2 * kFieldPad) * kFieldScale;
  field.height = (kGlyphHeight + 2 * kFieldPad) * kFieldScale;
  std::vector<bool> inside(static_cast<std::size_t>(field.width) * field.height);
  for (int y = 0; y < field.height; ++y)
    for (int x = 0; x < field.width; ++x) {
      const double gx = (x + 0.5) / kFieldScale - kFieldPad, gy = (y + 0.5) / kFieldScale - kFieldPad;
      const int col = static_cast<int>(std::floor(gx)), row = static_cast<int>(std::floor(gy));
      bool in = ink(col, row);
      // Strokes between cells that touch only at a corner, as wide as a cell.
      for (int r = row - 1; !in && r <= row + 1; ++r)
        for (int c = col - 1; !in && c <= col; ++c)
          for (int dir = -1; !in && dir <= 1; dir += 2) {
            // A stroke is added only if both diagonal cells are inked and the other two cells of
            // the 2x2 square are blank; otherwise the ink already joins along a side. Pairs are
            // found from their left cell, with dir telling whether the right one is below (1) or
            // above (-1).
            if (!ink(c, r) || !ink(c + 1, r + dir) || ink(c + 1, r) || ink(c, r + dir)) continue;
            const double px = gx - (c + 0.5), py = gy - (r + 0.5);
            // The nearest point on the line between the two cell centres, as a fraction from 0 to
            // 1. A raster pixel within half a cell of it is ink. With dir 1 and px = py = 0.5, h
            // is 0.5 and the distance is 0, the middle of the stroke.
            const double h = std::clamp((px + py * dir) / 2.0, 0.0, 1.0);
            in = std::hypot(px - h, py - dir * h) < 0.5;
          }
      inside[static_cast<std::size_t>(y) * field.width + x] = in;
    }
  // Opening by kCorner: erode, then grow back by the same amount.
  const std::vector<double> sharp = signed_distance(inside, field.width, field.height);
  std::vector<bool> core(inside.size());
  // Keeps only pixels deeper than kCorner inside the ink: the eroded core.
  for (std::size_t i = 0; i < core.size(); ++i) core[i] = sharp[i] < -kCorner;
  field.distance = signed_distance(core, field.width, field.height);
  // Moves the edge back out by the amount eroded. Straight edges return to their place, but around
  // a corner of the core the growth is an arc, so outer corners come out round with a radius of
  // 0.3 cells.
  for (double& d : field.distance) d -= kCorner;
  return field;
}

void layer_text(Canvas& c, const Settings& s) {
  const std::string text = s.text("text", "");
  const double cx = s.num("x", 0.5), top = s.num("y", 0.1), h = s.num("h", 0.1);
  const double spacing = s.num("spacing", 1), shear = s.num("shear", 0);
  const Stops fill = s.stops("stops", "#ffffff@0,#ffffff@1");
  const Rgb outline = s.colour("outline", "#000000");
  const double outline_w = s.num("outline_w", 0);
  const Rgb glow = s.colour("glow", "#000000");
  const double glow_r = s.num("glow_r", 0), glow_k = s.num("glow_strength", 0.8);
  const Rgb shadow = s.colour("shadow", "#000000");
  const double shadow_dx = s.num("shadow_dx", 0), shadow_dy = s.num("shadow_dy", 0);
  const double shadow_k = s.num("shadow_strength", 0.7);
  const Rgb shine = s.colour("shine_colour", "#ffffff");
  const double shine_k = s.num("shine", 0);

  std::vector<const Glyph*> glyphs;
  std::map<char, GlyphField> fields;
  for (char ch : text) {
    // Small letters are looked up as capitals, 'a' (97) as 'A' (65); other characters go to the
    // font unchanged.
    const Glyph* g = find_glyph(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch);
    if (g == nullptr) throw SceneError(std::string("the font has no '") + ch + "'");
    glyphs.push_back(g);
    // Building a field takes several distance transforms over the raster, so each distinct letter
    // is built once and shared by its repeats.
    if (fields.count(g->ch) == 0) fields.emplace(g->ch, make_glyph_field(*g));
  }
  const double cell_v = h / kGlyphHeight;
  // Cells are narrower in u than in v by the display's 4:3, which makes them square on screen.
  const double cell_u = cell_v / kDisplayAspect;
  const double advance = kGlyphWidth + spacing;
  // The gap after the last letter is taken off, so the visible ink box is what gets centred on x.
  const double width_cells = glyphs.empty() ? 0 : glyphs.size() * advance - spacing;
  const double left = cx - width_cells * cell_u / 2;
  const double slant = std::abs(shear) * kGlyphHeight * cell_u;
  if (left - slant < 0 || left + width_cells * cell_u + slant > 1)
    throw SceneError("text \"" + text + "\" is wider than the picture: shorten it or lower h");

  auto distance = [&](double u, double v) {
    double gy = (v - top) / cell_v;
    // The shift is greatest at the top of the letters and zero at their bottom line. A positive
    // shear leans the tops to the left.
    double gx = (u - left) / cell_u + shear * (kGlyphHeight - gy);
    // Half the spacing is added so that the border between two letters falls in the middle of the
    // gap between them.
    const int index = static_cast<int>(std::floor(gx / advance + spacing / (2 * advance)));
    double best = 1e9;
    // Both neighbours are measured too, because outlines, glows and slanted strokes cross into the
    // next letter's space; the smallest distance joins them into one shape. With no letters the
    // upper bound is -1, the loop does not run and the result stays very large.
    for (int i = std::max(0, index - 1); i <= std::min<int>(glyphs.size() - 1, index + 1); ++i)
      best = std::min(best, fields.at(glyphs[i]->ch).at(gx - i * advance, gy));
    return best;  // in font cells
  };
  const double px_cells = 1.0 / (c.height * cell_v);  // a pixel in font cells
  const double reach = std::max({glow_r, outline_w, 0.0}) + 2;
  c.each([&](double u, double v, Rgb& p) {
    // Rows that neither the letters nor their outline, glow or shadow can noticeably reach are
    // skipped, which saves the distance lookups. The shadow shift widens the strip on both sides.
    if (v < top - reach * cell_v - std::abs(shadow_dy) || v > top + h + reach * cell_v + std::abs(shadow_dy))
      return;
    if (shadow_k > 0 && (shadow_dx != 0 || shadow_dy != 0)) {
      // Subtracting the outline's width makes the shadow that of the outlined letters and not of
      // the bare ink. Shadow, glow, outline and fill are painted in this order, each over the one
      // before.
      const double ds = distance(u - shadow_dx, v - shadow_dy) - outline_w;
      p = mix(p, shadow, shadow_k * smoothstep(px_cells, -px_cells, ds));
    }
    const double d = distance(u, v);
    if (glow_r > 0) p = p + glow * (glow_k * std::exp(-std::max(0.0, d - outline_w) / glow_r * 2));
    if (outline_w > 0) p = mix(p, outline, smoothstep(outline_w + px_cells, outline_w - px_cells, d));
    const double t = clamp01((v - top) / h);
    Rgb colour = fill.at(t);
    // A bevel: ink near its edge catches light on the upper left.
    if (shine_k > 0) {
      const double e = 1e-3;
      // Differences across the pixel give the direction in which the distance grows, which points
      // out of the ink.
      const double gx = distance(u + e, v) - distance(u - e, v);
      const double gy = distance(u, v + e) - distance(u, v - e);
      const double len = std::hypot(gx, gy) + 1e-12;
      // The cosine between that outward direction and the upper left; v grows downwards, so both
      // parts are negated. The tiny amount added to len avoids 0 / 0 where the field is flat.
      const double facing = (-gx - gy) / len * 0.7071;
      const double rim = smoothstep(-0.35, 0.0, d);
      colour = colour + shine * (shine_k * rim * std::max(0.0, facing));
    }
    p = mix(p, colour, smoothstep(px_cells, -px_cells, d));
  });
}

// --- scene file ---------------------------------------------------------------

struct Layer {
  std::string kind;
  Settings settings;
  // Counted from 1; main prints it in front of errors raised while this layer is painted.
  int line = 0;
};

std::vector<std::string> split_words(const std::string& line, int line_no) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char ch : line) {
    if (ch == '"') {
      // Quotes are dropped and may open in the middle of a word, so text="NEW GAME" becomes the
      // single word text=NEW GAME. Setting `any` keeps an empty pair of quotes as an empty word.
      quoted = !quoted;
      any = true;
    } else if (!quoted && (ch == ' ' || ch == '\t')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else if (!quoted && ch == '#' && !any) {
      break;  // a comment; colours start with # too, but only after '='
    } else {
      word.push_back(ch);
      any = true;
    }
  }
  if (quoted) throw SceneError("line " + std::to_string(line_no) + ": unclosed quote");
  if (any) words.push_back(word);
  return words;
}

struct Scene {
  std::string picture;  // the issue file it makes, e.g. KEL3.DAT
  std::vector<Layer> layers;
};

Scene read_scene(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw SceneError("cannot read " + path);
  Scene scene;
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    const std::vector<std::string> words = split_words(line, line_no);
    if (words.empty()) continue;
    if (words[0] == "picture") {
      // This line may stand anywhere in the scene; if there are several, the last one counts.
      if (words.size() != 2) throw SceneError("line " + std::to_string(line_no) + ": picture FILE");
      scene.picture = words[1];
      continue;
    }
    Layer layer;
    layer.kind = words[0];
    layer.line = line_no;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::size_t eq = words[i].find('=');
      if (eq == std::string::npos || eq == 0)
        throw SceneError("line " + std::to_string(line_no) + ": '" + words[i] + "' is not key=value");
      // The split is at the first '=', so a value may contain more of them. A key given twice on
      // one line keeps its last value.
      layer.settings.values[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
    scene.layers.push_back(std::move(layer));
  }
  if (scene.picture.empty()) throw SceneError("no 'picture FILE' line");
  return scene;
}

// The opening and closing pictures are checked on their own, apart from the kPictures table. A
// null result means the name is unknown, and main turns that into an error.
const char* mode_of(const std::string& picture) {
  if (picture == kOpeningPicture.file) return kOpeningPicture.mode;
  if (picture == kClosingPicture.file) return kClosingPicture.mode;
  for (const PictureFile& p : kPictures)
    if (picture == p.file) return p.mode;
  return nullptr;
}

void paint(Canvas& c, const Layer& layer) {
  const Settings& s = layer.settings;
  const std::string& k = layer.kind;
  if (k == "gradient") layer_gradient(c, s);
  else if (k == "plasma") layer_plasma(c, s);
  else if (k == "mandelbrot") layer_fractal(c, s, false);
  else if (k == "julia") layer_fractal(c, s, true);
  else if (k == "stars") layer_stars(c, s);
  else if (k == "nebula") layer_nebula(c, s);
  else if (k == "sun") layer_sun(c, s);
  else if (k == "moon") layer_moon(c, s);
  else if (k == "planet") layer_planet(c, s);
  else if (k == "mountains") layer_mountains(c, s);
  else if (k == "reflect") layer_reflect(c, s);
  else if (k == "grid") layer_grid(c, s);
  else if (k == "glitter") layer_glitter(c, s);
  else if (k == "haze") layer_haze(c, s);
  else if (k == "checker") layer_checker(c, s);
  else if (k == "bars") layer_bars(c, s);
  else if (k == "city") layer_city(c, s);
  else if (k == "tunnel") layer_tunnel(c, s);
  else if (k == "vignette") layer_vignette(c, s);
  else if (k == "text") layer_text(c, s);
  else throw SceneError("unknown layer '" + k + "'");
  // This has to come after the layer has painted, since only then is it known which keys were
  // read. The canvas has changed by now, but the exception ends the run before anything is
  // written.
  if (const std::string key = s.unused(); !key.empty())
    throw SceneError("layer '" + k + "' has no setting '" + key + "'");
}

// --- 256 colours and the GIF ----------------------------------------------------

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::lround(clamp01(v) * 255)); }

struct Indexed {
  std::vector<GifByteType> pixels;
  std::array<GifColorType, 256> palette{};
};

Indexed reduce_to_256(const std::vector<std::array<std::uint8_t, 3>>& rgb, int width, int height) {
  const std::size_t n = rgb.size();
  // The quantizer takes the three channels as separate planes. Its own mapping lands in
  // first_guess, which the call requires but which is not used, because the pixels are mapped
  // again with the dither below.
  std::vector<GifByteType> r(n), g(n), b(n), first_guess(n);
  for (std::size_t i = 0; i < n; ++i) {
    r[i] = rgb[i][0];
    g[i] = rgb[i][1];
    b[i] = rgb[i][2];
  }
  Indexed out;
  // Passed in as the limit and set by the quantizer to the number of colours it made, which can be
  // smaller. Only entries below it are searched later.
  int size = 256;
  if (GifQuantizeBuffer(static_cast<unsigned>(width), static_cast<unsigned>(height), &size, r.data(),
                        g.data(), b.data(), first_guess.data(), out.palette.data()) == GIF_ERROR)
    throw SceneError("the colour quantizer failed");
  // Map onto the palette again with a 4x4 Bayer dither of about one palette
  // step, so smooth skies do not band. Nearest colours are cached per
  // 6-bit-per-channel cell.
  constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  // One entry for each of the 64 * 64 * 64 cells. Indices reach 255, so 16 signed bits leave room
  // for -1 to mean "not looked up yet".
  std::vector<std::int16_t> cache(1 << 18, -1);
  auto nearest = [&](int rr, int gg, int bb) {
    const int key = ((rr >> 2) << 12) | ((gg >> 2) << 6) | (bb >> 2);
    // The first colour met in a cell decides for all later ones in it, which may differ by up to 3
    // levels per channel. The result depends on the order of the pixels, and that order is fixed.
    if (cache[key] >= 0) return static_cast<GifByteType>(cache[key]);
    int best = 0;
    long best_d = 1L << 40;
    for (int i = 0; i < size; ++i) {
      const long dr = rr - out.palette[i].Red, dg = gg - out.palette[i].Green, db = bb - out.palette[i].Blue;
      // Squared differences weighted 3, 4 and 2, so an error in green counts most and one in blue
      // least.
      const long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
      if (d < best_d) {
        best_d = d;
        best = i;
      }
    }
    cache[key] = static_cast<std::int16_t>(best);
    return static_cast<GifByteType>(best);
  };
  out.pixels.resize(n);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      // The matrix values 0..15 become -5..4: 0 gives -8 * 5 / 8 = -5 and 15 gives 35 / 8 = 4
      // after truncation. The same offset goes to all three channels, so the dither changes
      // lightness and not hue, except where a channel is clamped.
      const int offset = (kBayer[y & 3][x & 3] - 8) * 5 / 8;  // about +-5 of 255
      out.pixels[i] = nearest(std::clamp(rgb[i][0] + offset, 0, 255), std::clamp(rgb[i][1] + offset, 0, 255),
                              std::clamp(rgb[i][2] + offset, 0, 255));
    }
  // The file is written with a full 256-entry colour map, so entries the quantizer left over are
  // set to black.
  for (int i = size; i < 256; ++i) out.palette[i] = GifColorType{0, 0, 0};
  return out;
}

void write_gif(const std::string& path, const Indexed& image, int width, int height) {
  int error = 0;
  // giflib's own open makes the file private (0600); the files are for everyone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw SceneError("cannot write " + path + ": " + std::strerror(errno));
  GifFileType* gif = EGifOpenFileHandle(fd, &error);
  if (gif == nullptr) {
    ::close(fd);
    throw SceneError("cannot write " + path + ": " + GifErrorString(error));
  }
  ColorMapObject* map = GifMakeMapObject(256, image.palette.data());
  // Once one step fails, the && chain skips the remaining writes, yet control still reaches the
  // close and the free below.
  bool ok = map != nullptr;
  // Selects GIF89, the version that defines the comment block written below.
  EGifSetGifVersion(gif, true);
  ok = ok && EGifPutScreenDesc(gif, width, height, 8, 0, map) != GIF_ERROR;
  ok = ok && EGifPutComment(gif, "KELMARITH Magazine, issue nine") != GIF_ERROR;
  ok = ok && EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_ERROR;
  for (int y = 0; ok && y < height; ++y)
    ok = EGifPutLine(gif, const_cast<GifByteType*>(&image.pixels[static_cast<std::size_t>(y) * width]),
                     width) != GIF_ERROR;
  // Must be read before EGifCloseFile, which frees gif. It is preferred in the message because it
  // tells of the first failure and not of a later one in closing.
  const int write_error = gif->Error;
  if (EGifCloseFile(gif, &error) == GIF_ERROR) ok = false;
  GifFreeMapObject(map);
  if (!ok) throw SceneError("cannot write " + path + ": " + GifErrorString(write_error ? write_error : error));
}

}  // namespace

// Reads the scene, paints its layers in order on one large canvas, shrinks that to the picture's
// size, and writes the GIF. Returns 2 for wrong arguments and 1 for any failure reported as an
// exception.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SCENE OUTPUT.GIF\n", argv[0]);
    return 2;
  }
  const std::string scene_path = argv[1];
  // The scene line of the layer being painted, or 0 outside painting. It lives outside the try
  // block so that the handler can still read it.
  int line = 0;
  try {
    const Scene scene = read_scene(scene_path);
    const char* mode = mode_of(scene.picture);
    if (mode == nullptr) throw SceneError(scene.picture + " is not one of the issue's pictures");
    int width = 0, height = 0;
    if (std::sscanf(mode, "%dx%d", &width, &height) != 2) throw SceneError("bad mode text");

    Canvas canvas;
    canvas.width = width * kSupersample;
    canvas.height = height * kSupersample;
    // The canvas starts out black, which is what shows wherever no layer paints.
    canvas.px.assign(static_cast<std::size_t>(canvas.width) * canvas.height, Rgb{});
    for (const Layer& layer : scene.layers) {
      line = layer.line;
      paint(canvas, layer);
    }
    // Reset so that an error in the quantizer or the file writing is not blamed on the last layer.
    line = 0;

    std::vector<std::array<std::uint8_t, 3>> rgb(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        Rgb sum;
        for (int sy = 0; sy < kSupersample; ++sy)
          for (int sx = 0; sx < kSupersample; ++sx)
            sum = sum + canvas.at(x * kSupersample + sx, y * kSupersample + sy);
        // The mean is taken before clamping, so very bright canvas pixels count in full: one at
        // 2.0 among three black ones gives 0.5, where clamping first would give 0.25.
        sum = sum * (1.0 / (kSupersample * kSupersample));
        rgb[static_cast<std::size_t>(y) * width + x] = {to_byte(sum.r), to_byte(sum.g), to_byte(sum.b)};
      }
    write_gif(argv[2], reduce_to_256(rgb, width, height), width, height);
  } catch (const std::exception& e) {
    if (line > 0)
      std::fprintf(stderr, "%s:%d: %s\n", scene_path.c_str(), line, e.what());
    else
      std::fprintf(stderr, "%s: %s\n", scene_path.c_str(), e.what());
    // A failed run leaves no half-written GIF behind. This also happens when the failure comes
    // before writing, so a file already at that path is removed too.
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
