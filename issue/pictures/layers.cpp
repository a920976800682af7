// The painted layers: skies, fractals, lights, landscapes, water, floors
// and effects. Each reads its settings first (so a bad one is refused
// before anything is painted) and then paints over the canvas.
#include "issue/pictures/layers.h"

#include <cmath>
#include <string>
#include <vector>

#include "issue/pictures/lettering.h"

namespace kel::picture_maker {
namespace {

void layer_gradient(Canvas& c, const Settings& s) {
  const Stops stops = s.stops("stops", "#000000@0,#ffffff@1");
  const double top = s.num("top", 0), bottom = s.num("bottom", 1);
  c.each([&](double, double v, Rgb& p) {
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
    double t =
        std::sin(x + phase) + std::sin(y * 1.3 - phase * 0.7) + std::sin((x + y) * 0.7 + phase * 1.9) +
        std::sin(std::sqrt((x - scale * 0.6) * (x - scale * 0.6) + (y - scale * 0.4) * (y - scale * 0.4)) *
                 1.4) +
        std::sin(std::sqrt((x - scale * 0.2) * (x - scale * 0.2) + (y - scale * 0.9) * (y - scale * 0.9)));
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
  const double kr = julia ? s.num("cr", -0.8) : 0, ki = julia ? s.num("ci", 0.156) : 0;
  c.each([&](double u, double v, Rgb& p) {
    const double x0 = cx + (u - 0.5) * span * kDisplayAspect;
    const double y0 = cy + (v - 0.5) * span;
    double zr = julia ? x0 : 0, zi = julia ? y0 : 0;
    const double ar = julia ? kr : x0, ai = julia ? ki : y0;
    int n = 0;
    while (n < iterations && zr * zr + zi * zi < 256) {
      const double t = zr * zr - zi * zi + ar;
      zi = 2 * zr * zi + ai;
      zr = t;
      ++n;
    }
    if (n >= iterations) {
      p = inside;
      return;
    }
    const double mu = n + 1 - std::log2(std::log(std::sqrt(zr * zr + zi * zi)));
    const double t = curve == "log" ? std::log1p(std::max(mu, 0.0)) : std::sqrt(std::max(mu, 0.0));
    p = stops.cyclic(t * density + offset);
  });
}

void layer_stars(Canvas& c, const Settings& s) {
  const int count = s.integer("count", 200), seed = s.integer("seed", 1);
  const double top = s.num("top", 0), bottom = s.num("bottom", 1);
  const double bright = s.num("brightness", 1), size = s.num("size", 1);
  const Rgb tint = s.colour("colour", "#ffffff");
  // Stars fade out where the sky behind them is brighter than this (0: never).
  const double sky_limit = s.num("sky_limit", 0);
  const Canvas sky = sky_limit > 0 ? c : Canvas{};  // the sky as it was before any star
  const double px_u = 1.0 / c.width, px_v = 1.0 / c.height;
  for (int i = 0; i < count; ++i) {
    const double su = hash01(i, 1, seed), sv = top + (bottom - top) * hash01(i, 2, seed);
    const double mag = std::pow(hash01(i, 3, seed), 3.0);  // many faint, few bright
    const double radius_px = (0.7 + 2.2 * mag) * size * kSupersample / 2.0;
    const double warmth = hash01(i, 4, seed);
    const Rgb colour = mix(tint, warmth < 0.5 ? Rgb{0.7, 0.8, 1.0} : Rgb{1.0, 0.9, 0.75}, 0.35);
    const int xc = static_cast<int>(su * c.width), yc = static_cast<int>(sv * c.height);
    const int reach = static_cast<int>(radius_px * 4) + 2;
    double seen = 1;
    if (sky_limit > 0) {
      const Rgb& behind = sky.at(std::clamp(xc, 0, c.width - 1), std::clamp(yc, 0, c.height - 1));
      seen = smoothstep(sky_limit, sky_limit * 0.5, 0.3 * behind.r + 0.59 * behind.g + 0.11 * behind.b);
      if (seen <= 0) continue;
    }
    for (int y = std::max(0, yc - reach); y < std::min(c.height, yc + reach); ++y)
      for (int x = std::max(0, xc - reach); x < std::min(c.width, xc + reach); ++x) {
        const double dx = (x + 0.5) * px_u - su, dy = (y + 0.5) * px_v - sv;
        const double dxp = dx * c.width, dyp = dy * c.height;
        double k = std::exp(-(dxp * dxp + dyp * dyp) / (radius_px * radius_px));
        if (mag > 0.5) {  // bright ones get a little cross
          k += 0.5 * mag * std::exp(-std::abs(dyp) * 1.5) * std::exp(-std::abs(dxp) / (radius_px * 3));
          k += 0.5 * mag * std::exp(-std::abs(dxp) * 1.5) * std::exp(-std::abs(dyp) / (radius_px * 3));
        }
        c.at(x, y) = c.at(x, y) + colour * (k * bright * seen * (0.35 + 0.65 * mag));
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
    const double warp = fbm(x + 7.1, y - 3.3, seed + 9, 4);
    const double n = fbm(x + warp * 1.5, y + warp * 1.5, seed, 6);
    const double k = smoothstep(threshold, 1.0, n);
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
    if (v < cut) p = p + glow * (glow_k * std::exp(-std::max(0.0, d - r) / glow_r * 3));
    if (d > r || v > cut) return;
    const double t = (v - (cy - r)) / (2 * r);
    if (stripes > 0 && t > 0.5) {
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
  // The dark seas: how large (a higher scale, smaller) and how sharp-edged.
  const double scale = s.num("scale", 2.5), sharp = s.num("maria", 0.7);
  c.each([&](double u, double v, Rgb& p) {
    const double d = round_distance(u, v, cx, cy);
    p = p + glow * std::exp(-std::max(0.0, d - r) / glow_r * 2.5);
    if (d > r) return;
    const double x = (u - cx) * kDisplayAspect / r, y = (v - cy) / r;
    const double craters = fbm(x * scale + 10, y * scale, seed, 5);
    const double limb = std::sqrt(std::max(0.0, 1 - x * x - y * y));
    const double edge = smoothstep(r, r * 0.97, d);
    const double maria = smoothstep(0.42, 0.62, craters) * sharp + (1 - sharp) * craters;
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
  const double lz = std::sqrt(std::max(0.0, 1 - lx * lx - ly * ly));
  auto ring_at = [&](double u, double v, bool front, Rgb& p) {
    if (ring_out <= 0) return;
    const double x = (u - cx) * kDisplayAspect, y = (v - cy);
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
      const double lit = std::max(0.0, x * lx + y * ly + z * lz);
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
      const double n = 1 - std::abs(2 * value_noise(fx, 0.5 + o * 7.3, seed + o) - 1);
      sum += amp * n * n;
      norm += amp;
      amp *= rough;
      fx *= 2.1;
    }
    const double envelope = 0.35 + 0.65 * value_noise(u * freq * 0.7, 9.5, seed + 99);
    const double h = height * envelope * std::pow(clamp01((sum / norm - 0.12) / 0.85), 1.3);
    const double crest = base - h;
    for (int y = 0; y < c.height; ++y) {
      const double v = (y + 0.5) / c.height;
      if (v < crest || v > bottom) continue;
      const double t = clamp01((v - crest) / std::max(1e-6, bottom - crest));
      Rgb colour = mix(top, low, std::pow(t, 0.6));
      const double above = (base - v) / std::max(1e-6, height);  // 0 at base, 1 at peak
      // Snow reaches down the gullies: a line broken by tall thin noise.
      const double streak = fbm(u * 90, v * 8, seed + 7, 3);
      if (above > snow_line + (streak - 0.5) * 0.6)
        colour = mix(colour, snow, 0.85 * smoothstep(0, 0.05, above - snow_line));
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
  const Canvas above = c;
  c.each([&](double u, double v, Rgb& p) {
    if (v <= horizon) return;
    const double depth = v - horizon;
    // Long horizontal streaks, finer near the horizon, as on calm water.
    const double wave = 2 * fbm(u * 7, depth * 90 / (depth * 5 + 0.25), seed, 3) - 1;
    const double mu = u + wave * ripple * (0.3 + depth * 6);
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
    const double z = depth / dv;
    const double xw = (u - 0.5) * kDisplayAspect * z;
    const double fx = std::abs(xw / spacing - std::round(xw / spacing)) * spacing;
    const double fz = std::abs(z / spacing - std::round(z / spacing)) * spacing;
    const double du = fx / (z * kDisplayAspect);  // distance in screen units
    const double dvv = fz * dv * dv / depth;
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
    // Counted in doubles: far rows of small squares number more than an int holds.
    const double cell = std::floor(xw / size) + std::floor((z + shift) / size);
    const double fine = clamp01(1.5 - z * 0.08);  // far squares blur into grey
    Rgb colour = mix(mix(a, b, 0.5), std::fmod(cell, 2) != 0 ? a : b, fine);
    p = mix(colour, haze, std::exp(-dv * 10));
  });
}

// Shiny horizontal bars, dark at their edges and bright in the middle.
// With steps=N they are copper bars as a demo's raster effect draws them:
// each a column of whole picture lines in N shades of its colour up to the
// middle and down again, flat across the screen.
void layer_bars(Canvas& c, const Settings& s) {
  const Stops colours = s.stops("stops", "#ff0000@0,#0000ff@1");
  const int count = s.integer("count", 6);
  const double top = s.num("top", 0.1), bottom = s.num("bottom", 0.5), height = s.num("height", 0.05);
  const double wave = s.num("wave", 0);
  const int steps = s.integer("steps", 0);
  if (steps < 0 || steps > 64) throw SceneError("steps must be 0 (smooth) to 64");
  const int lines = c.height / kSupersample;
  c.each([&](double u, double v, Rgb& p) {
    for (int i = 0; i < count; ++i) {
      const double t = count > 1 ? static_cast<double>(i) / (count - 1) : 0.5;
      const double centre = top + (bottom - top) * t + wave * std::sin(u * 2 * kPi + i * 0.9);
      if (steps > 0) {
        // The shade of the picture line this point is on.
        const double line_v = (std::floor(v * lines) + 0.5) / lines;
        const double d = std::abs(line_v - centre) / (height / 2);
        if (d > 1) continue;
        const double level = std::ceil((1 - d) * steps) / steps;
        const Rgb base = colours.at(t);
        p = base * (0.12 + 0.88 * level) + Rgb{1, 1, 1} * (level >= 1 ? 0.35 : 0.0);
        continue;
      }
      const double d = std::abs(v - centre) / (height / 2);
      if (d > 1) continue;
      const double shine = std::pow(std::cos(d * kPi / 2), 0.7);
      const Rgb base = colours.at(t);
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
  // Light falling on the sides of the towers that face light_x (a moon).
  const Rgb light = s.colour("light", "#000000");
  const double light_x = s.num("light_x", 0.5);
  if (width < 0.005) throw SceneError("width must be at least 0.005");
  if (pane_u < 0.001 || pane_v < 0.001) throw SceneError("window_w and window_h must be at least 0.001");
  // Building edges along x, from a seeded walk.
  struct Block {
    double left, right, top;
    int id;
  };
  std::vector<Block> blocks;
  double x = -0.02;
  for (int id = 0; x < 1.02; ++id) {
    const double w = width * (0.6 + 0.9 * hash01(id, 7, seed));
    const double h = tall * (0.25 + 0.75 * std::pow(hash01(id, 8, seed), 1.4));
    blocks.push_back({x, x + w, base - h, id});
    x += w * (0.96 + 0.1 * hash01(id, 9, seed));
  }
  c.each([&](double u, double v, Rgb& p) {
    if (v > base) return;
    for (const Block& b : blocks) {
      if (u < b.left || u >= b.right || v < b.top) continue;
      const double across = (u - b.left) / (b.right - b.left);
      const double facing = light_x > (b.left + b.right) / 2 ? across : 1 - across;
      Rgb colour = body + light * (facing * facing);
      // Windows: a grid inside the block, some of them lit.
      const double wu = (u - b.left) * kDisplayAspect / pane_u, wv = (v - b.top) / pane_v;
      const int col = static_cast<int>(wu), row = static_cast<int>(wv);
      const double fu = wu - col, fv = wv - row;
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
      const double a = std::fmod(angle + kPi + seg / 2, seg) - seg / 2;
      r *= std::cos(a) / std::cos(seg / 2);
    }
    const double z = 0.25 / std::max(r, 1e-4);  // depth
    const double fz = std::abs(z / ring - std::round(z / ring));
    const double fa = std::abs(angle * spokes / (2 * kPi) - std::round(angle * spokes / (2 * kPi)));
    const double ring_k = std::exp(-fz * ring / (glow * z * z + 1e-3) * 0.25);
    const double spoke_k = std::exp(-fa / (glow * 2 + 0.02 / (r + 0.02)));
    const double fadeout = std::exp(-z * 0.12);
    const Rgb colour = stops.at(clamp01(1 - r * 1.5));
    p = p + colour * (std::max(ring_k, spoke_k * 0.8) * fadeout);
    p = p + core * std::exp(-r * 14) * 0.8;
    // Warp streaks: short radial dashes rushing outwards past the viewer.
    if (streaks > 0) {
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
    p = p * (1 - strength * std::pow(std::min(1.0, (dx * dx + dy * dy) * 2.2), 1.6));
  });
}

// The look of a picture drawn for a 256-colour card: each channel cut to a
// few levels, the steps between them spread by an ordered (Bayer) dither
// in whole picture pixels, so glows and skies shade in fine cross-hatches.
void layer_dither(Canvas& c, const Settings& s) {
  const int levels = s.integer("levels", 8), size = s.integer("size", 4);
  const double top = s.num("top", 0), bottom = s.num("bottom", 1);
  if (levels < 2 || levels > 64) throw SceneError("levels must be 2 to 64");
  if (size != 2 && size != 4 && size != 8) throw SceneError("size is 2, 4 or 8");
  // The Bayer matrix of `size`, grown from 2x2 by the usual recursion.
  std::vector<int> bayer = {0, 2, 3, 1};
  for (int n = 2; n < size; n *= 2) {
    std::vector<int> next(static_cast<std::size_t>(4 * n * n));
    for (int y = 0; y < 2 * n; ++y)
      for (int x = 0; x < 2 * n; ++x) {
        const int quadrant = (y / n) * 2 + (x / n);
        const int offset = quadrant == 0 ? 0 : quadrant == 1 ? 2 : quadrant == 2 ? 3 : 1;
        next[static_cast<std::size_t>(y) * 2 * n + x] =
            4 * bayer[static_cast<std::size_t>(y % n) * n + x % n] + offset;
      }
    bayer = std::move(next);
  }
  const double steps = levels - 1;
  for (int y = 0; y < c.height; ++y) {
    const double v = (y + 0.5) / c.height;
    if (v < top || v > bottom) continue;
    for (int x = 0; x < c.width; ++x) {
      const int bx = (x / kSupersample) % size, by = (y / kSupersample) % size;
      const double threshold = (bayer[static_cast<std::size_t>(by) * size + bx] + 0.5) / (size * size);
      Rgb& p = c.at(x, y);
      for (double* channel : {&p.r, &p.g, &p.b}) {
        const double t = clamp01(*channel) * steps;
        const double base = std::floor(t);
        *channel = (base + (t - base > threshold ? 1 : 0)) / steps;
      }
    }
  }
}

// A CRT monitor in a dark room, showing everything painted so far: the
// picture is shrunk onto its curved glass with scanlines and a glare, the
// plastic case is lit from the screen, and the screen's light falls on the
// wall and the desk around it.
void layer_monitor(Canvas& c, const Settings& s) {
  const double cx = s.num("x", 0.5), cy = s.num("y", 0.45);
  const double w = s.num("w", 0.6), h = s.num("h", 0.6);  // the glass, in screen units
  const double border = s.num("border", 0.06), curve = s.num("curve", 0.08);
  const Rgb plastic = s.colour("colour", "#a8a290"), room = s.colour("room", "#05060c");
  const Rgb light = s.colour("light", "#3060c0");
  const double scanlines = s.num("scanlines", 0.25), glare = s.num("glare", 0.25);
  const double desk = s.num("desk", 0.9);  // where the desk's edge is
  const Rgb desk_colour = s.colour("desk_colour", "#1a1410");
  const Rgb led = s.colour("led", "#40ff60");
  if (w <= 0 || h <= 0 || border < 0) throw SceneError("w and h must be above 0, border at least 0");
  const Canvas screen = c;
  // Rounded rectangles by their corner distance: below 0 inside.
  auto rounded = [](double x, double y, double half_w, double half_h, double radius) {
    const double qx = std::abs(x) - half_w + radius, qy = std::abs(y) - half_h + radius;
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
  };
  const double hw = w / 2 * kDisplayAspect, hh = h / 2;  // in units of the display's height
  const double case_w = hw + border * 1.2, case_h = hh + border;
  const double px = 1.0 / c.height;
  c.each([&](double u, double v, Rgb& p) {
    const double x = (u - cx) * kDisplayAspect, y = v - cy;
    const double glass = rounded(x, y, hw, hh, hh * 0.12);
    if (glass < 0) {
      // Barrel curvature: the middle of the glass bulges towards the viewer.
      const double sx = x / hw, sy = y / hh;
      const double bx = sx * (1 + curve * sy * sy), by = sy * (1 + curve * sx * sx);
      Rgb colour = screen.sample((bx + 1) / 2, (by + 1) / 2);
      if (std::abs(bx) > 1 || std::abs(by) > 1) colour = Rgb{};
      const double line = 0.5 + 0.5 * std::cos((by + 1) / 2 * kPi * 2 * 120);
      colour = colour * (1 - scanlines * line);
      // Darker towards the rim, a soft highlight at the upper left.
      const double rim = smoothstep(0, -hh * 0.15, glass);
      colour = colour * (0.55 + 0.45 * rim);
      const double g = std::exp(-((sx + 0.45) * (sx + 0.45) * 3 + (sy + 0.55) * (sy + 0.55) * 8));
      p = colour + Rgb{1, 1, 1} * (glare * g) * smoothstep(0, -px * 2, glass);
      return;
    }
    const double shell = rounded(x, y, case_w, case_h, border * 1.2);
    if (shell < 0) {
      // The case: a bevel catching the screen's light near the glass, shaded
      // darker towards its outer edge, and a power light at the lower right.
      const double t = clamp01(glass / (border * 1.1));
      Rgb colour = plastic * (0.16 + 0.22 * (1 - t)) + light * (0.25 * std::exp(-glass / (border * 0.3)));
      colour = mix(colour, plastic * 0.05, smoothstep(-px * 6, 0, shell));
      const double dl = std::hypot(x - (case_w - border * 0.9), y - (case_h - border * 0.5));
      colour = colour + led * std::exp(-dl / (border * 0.06)) * 1.2;
      p = colour;
      return;
    }
    // The room: dark, lit blue from the glass; the desk below.
    const double spill = std::exp(-shell / 0.18);
    Rgb colour = room + light * (0.22 * spill);
    if (v > desk) {
      colour = desk_colour * (0.6 + 0.4 * (v - desk) / std::max(1e-6, 1 - desk)) + light * (0.3 * spill);
      colour = colour + light * (0.4 * std::exp(-(v - desk) * c.height / (3.0 * kSupersample)));
    }
    p = colour;
  });
}

void layer_mandelbrot(Canvas& c, const Settings& s) { layer_fractal(c, s, false); }
void layer_julia(Canvas& c, const Settings& s) { layer_fractal(c, s, true); }

// clang-format off
constexpr LayerKind kLayerKinds[] = {
    {"gradient", layer_gradient},   {"plasma", layer_plasma},   {"mandelbrot", layer_mandelbrot},
    {"julia", layer_julia},         {"stars", layer_stars},     {"nebula", layer_nebula},
    {"sun", layer_sun},             {"moon", layer_moon},       {"planet", layer_planet},
    {"mountains", layer_mountains}, {"reflect", layer_reflect}, {"grid", layer_grid},
    {"glitter", layer_glitter},     {"haze", layer_haze},       {"checker", layer_checker},
    {"bars", layer_bars},           {"city", layer_city},       {"tunnel", layer_tunnel},
    {"vignette", layer_vignette},   {"text", layer_text},       {"dither", layer_dither},
    {"monitor", layer_monitor},
};
// clang-format on

}  // namespace

std::span<const LayerKind> layer_kinds() { return kLayerKinds; }

void paint(Canvas& canvas, const Layer& layer) {
  const LayerKind* kind = nullptr;
  for (const LayerKind& k : kLayerKinds)
    if (layer.kind == k.name) kind = &k;
  if (kind == nullptr) throw SceneError("unknown layer '" + layer.kind + "'", layer.line);
  try {
    kind->paint(canvas, layer.settings);
    if (const std::string key = layer.settings.unused(); !key.empty())
      throw SceneError("layer '" + layer.kind + "' has no setting '" + key + "'");
  } catch (const std::exception& e) {
    throw SceneError(e.what(), layer.line);
  }
}

}  // namespace kel::picture_maker
