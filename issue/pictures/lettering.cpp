#include "issue/pictures/lettering.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "issue/pictures/font.h"

namespace kel::picture_maker {
namespace {

using kel::pictures::find_glyph;
using kel::pictures::Glyph;
using kel::pictures::kGlyphHeight;
using kel::pictures::kGlyphWidth;

// Lettering from the block font. Each glyph becomes a signed distance
// field (in font cells): its ink cells and the strokes that join diagonal
// neighbours are drawn sharp into a fine raster, an exact Euclidean
// distance transform measures it, and a morphological opening rounds the
// outer corners while strokes stay straight and inner corners crisp.
// Outline, glow and shadow are then all distances from one shape.
constexpr int kFieldScale = 24;  // raster pixels per font cell
constexpr int kFieldPad = 4;     // cells of margin, for glows
constexpr double kCorner = 0.3;  // rounding of outer corners, in cells

// Squared distance to the nearest feature along one line (Felzenszwalb and
// Huttenlocher's lower envelope of parabolas); f is 0 at features, huge elsewhere.
void distance_1d(const std::vector<double>& f, std::vector<double>& d) {
  const int n = static_cast<int>(f.size());
  std::vector<int> v(n);
  std::vector<double> z(n + 1);
  int k = 0;
  v[0] = 0;
  z[0] = -1e30;
  z[1] = 1e30;
  for (int q = 1; q < n; ++q) {
    double s = ((f[q] + 1.0 * q * q) - (f[v[k]] + 1.0 * v[k] * v[k])) / (2.0 * q - 2.0 * v[k]);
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
  for (std::size_t i = 0; i < sd.size(); ++i)
    sd[i] = (inside[i] ? 0.5 - to_paper[i] : to_ink[i] - 0.5) / kFieldScale;
  return sd;
}

struct GlyphField {
  int width = 0, height = 0;  // raster pixels
  std::vector<double> distance;

  // Distance at (gx, gy) in font cells from the glyph's top left.
  double at(double gx, double gy) const {
    const double x = (gx + kFieldPad) * kFieldScale - 0.5, y = (gy + kFieldPad) * kFieldScale - 0.5;
    if (x < 0 || y < 0 || x > width - 1 || y > height - 1) return 1e3;  // far from any ink
    const int x0 = std::min(static_cast<int>(x), width - 2), y0 = std::min(static_cast<int>(y), height - 2);
    const double fx = x - x0, fy = y - y0;
    auto d = [&](int xx, int yy) { return distance[static_cast<std::size_t>(yy) * width + xx]; };
    return (d(x0, y0) * (1 - fx) + d(x0 + 1, y0) * fx) * (1 - fy) +
           (d(x0, y0 + 1) * (1 - fx) + d(x0 + 1, y0 + 1) * fx) * fy;
  }
};

GlyphField make_glyph_field(const Glyph& g) {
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
            if (!ink(c, r) || !ink(c + 1, r + dir) || ink(c + 1, r) || ink(c, r + dir)) continue;
            const double px = gx - (c + 0.5), py = gy - (r + 0.5);
            const double h = std::clamp((px + py * dir) / 2.0, 0.0, 1.0);
            in = std::hypot(px - h, py - dir * h) < 0.5;
          }
      inside[static_cast<std::size_t>(y) * field.width + x] = in;
    }
  // Opening by kCorner: erode, then grow back by the same amount.
  const std::vector<double> sharp = signed_distance(inside, field.width, field.height);
  std::vector<bool> core(inside.size());
  for (std::size_t i = 0; i < core.size(); ++i) core[i] = sharp[i] < -kCorner;
  field.distance = signed_distance(core, field.width, field.height);
  for (double& d : field.distance) d -= kCorner;
  return field;
}

}  // namespace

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
  if (h <= 0) throw SceneError("h must be above 0");
  if (spacing <= -kGlyphWidth) throw SceneError("spacing must be above -" + std::to_string(kGlyphWidth));

  std::vector<const Glyph*> glyphs;
  std::map<char, GlyphField> fields;
  for (char ch : text) {
    const Glyph* g = find_glyph(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch);
    if (g == nullptr) throw SceneError(std::string("the font has no '") + ch + "'");
    glyphs.push_back(g);
    if (fields.count(g->ch) == 0) fields.emplace(g->ch, make_glyph_field(*g));
  }
  const double cell_v = h / kGlyphHeight;
  const double cell_u = cell_v / kDisplayAspect;
  const double advance = kGlyphWidth + spacing;
  const double width_cells = glyphs.empty() ? 0 : glyphs.size() * advance - spacing;
  const double left = cx - width_cells * cell_u / 2;
  const double slant = std::abs(shear) * kGlyphHeight * cell_u;
  if (left - slant < 0 || left + width_cells * cell_u + slant > 1)
    throw SceneError("text \"" + text + "\" is wider than the picture: shorten it or lower h");

  auto distance = [&](double u, double v) {
    double gy = (v - top) / cell_v;
    double gx = (u - left) / cell_u + shear * (kGlyphHeight - gy);
    // The glyph under gx and its neighbours; far outside the text, none.
    const double slot = std::floor(gx / advance + spacing / (2 * advance));
    const int index = static_cast<int>(std::clamp(slot, -2.0, glyphs.size() + 1.0));
    double best = 1e9;
    for (int i = std::max(0, index - 1); i <= std::min<int>(glyphs.size() - 1, index + 1); ++i)
      best = std::min(best, fields.at(glyphs[i]->ch).at(gx - i * advance, gy));
    return best;  // in font cells
  };
  const double px_cells = 1.0 / (c.height * cell_v);  // a pixel in font cells
  const double reach = std::max({glow_r, outline_w, 0.0}) + 2;
  c.each([&](double u, double v, Rgb& p) {
    if (v < top - reach * cell_v - std::abs(shadow_dy) || v > top + h + reach * cell_v + std::abs(shadow_dy))
      return;
    if (shadow_k > 0 && (shadow_dx != 0 || shadow_dy != 0)) {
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
      const double gx = distance(u + e, v) - distance(u - e, v);
      const double gy = distance(u, v + e) - distance(u, v - e);
      const double len = std::hypot(gx, gy) + 1e-12;
      const double facing = (-gx - gy) / len * 0.7071;
      const double rim = smoothstep(-0.35, 0.0, d);
      colour = colour + shine * (shine_k * rim * std::max(0.0, facing));
    }
    p = mix(p, colour, smoothstep(px_cells, -px_cells, d));
  });
}

}  // namespace kel::picture_maker
