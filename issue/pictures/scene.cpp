/*
 * Turns scene text into an ordered list of layers whose settings stay raw strings until a layer
 * asks for them as numbers, colours or stops. parse_scene checks only the shape of each line, so a
 * bad value surfaces when it is read, not when the scene is parsed. The typed readers all go
 * through raw, which records each key asked for. unused compares that record with the settings
 * given, so it is meaningful only once a layer has made all its reads.
 */
#include "issue/pictures/scene.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "pictures/picture_table.h"

namespace kel::picture_maker {
namespace {

// No setting is meant to be larger: positions and sizes are in screen units,
// counts are at most a few thousand. The bound keeps every product of a
// setting and a pixel count well inside an int.
constexpr double kLargestSetting = 1e5;

// A whole decimal number within the bound.
bool parse_number(const std::string& text, double* value) {
  std::size_t end = 0;
  try {
    *value = std::stod(text, &end);
  } catch (const std::exception&) {
    return false;
  }
  // Trailing characters such as the x in 12x fail here, and so do inf and nan, which stod accepts.
  return end == text.size() && std::isfinite(*value);
}

// Quotes are dropped and may open in the middle of a word, so text="A B" becomes the single word
// text=A B. A carriage return separates words like a space, which lets files with CRLF line ends
// parse the same.
std::vector<std::string> split_words(std::string_view line, int line_no) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char ch : line) {
    if (ch == '"') {
      quoted = !quoted;
      // Marks a word as begun even if nothing is between the quotes, so "" yields an empty word
      // instead of vanishing.
      any = true;
    } else if (!quoted && (ch == ' ' || ch == '\t' || ch == '\r')) {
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

}  // namespace

Rgb parse_colour(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') throw SceneError("colour '" + text + "' is not #rrggbb");
  unsigned value = 0;
  for (std::size_t i = 1; i < 7; ++i) {
    const char c = text[i];
    unsigned d = 0;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      throw SceneError("colour '" + text + "' is not #rrggbb");
    value = value * 16 + d;
  }
  // For #ff8040 the channels are 255, 128 and 64, giving about 1.0, 0.502 and 0.251.
  return {((value >> 16) & 255) / 255.0, ((value >> 8) & 255) / 255.0, (value & 255) / 255.0};
}

const std::string* Settings::raw(const std::string& key) const {
  // Recorded even when the key is absent; the set is mutable so that the const readers can do
  // this.
  used_.insert(key);
  auto it = values.find(key);
  return it == values.end() ? nullptr : &it->second;
}

double Settings::num(const std::string& key, double fallback) const {
  const std::string* v = raw(key);
  if (v == nullptr) return fallback;
  double d = 0;
  if (!parse_number(*v, &d)) throw SceneError(key + "=" + *v + " is not a number");
  if (std::fabs(d) > kLargestSetting)
    throw SceneError(key + "=" + *v + " is out of range (at most 100000 either way)");
  return d;
}

int Settings::integer(const std::string& key, int fallback) const {
  // Rounds to nearest with halves away from zero, so 2.5 gives 3 and -2.5 gives -3. The bound in
  // num keeps the result within an int.
  return static_cast<int>(std::lround(num(key, fallback)));
}

Rgb Settings::colour(const std::string& key, const std::string& fallback) const {
  const std::string* v = raw(key);
  return parse_colour(v == nullptr ? fallback : *v);
}

std::string Settings::text(const std::string& key, const std::string& fallback) const {
  const std::string* v = raw(key);
  return v == nullptr ? fallback : *v;
}

Stops Settings::stops(const std::string& key, const std::string& fallback) const {
  const std::string* v = raw(key);
  const std::string& s = v == nullptr ? fallback : *v;
  Stops out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) {
    const std::size_t at = item.find('@');
    double position = 0;
    if (at == std::string::npos || !parse_number(item.substr(at + 1), &position))
      throw SceneError("stop '" + item + "' is not #rrggbb@position");
    out.points.emplace_back(position, parse_colour(item.substr(0, at)));
  }
  if (out.points.empty()) throw SceneError(key + " has no colour stops");
  for (std::size_t i = 1; i < out.points.size(); ++i)
    if (out.points[i].first < out.points[i - 1].first)
      throw SceneError(key + ": stop positions must not go down");
  return out;
}

// The map is sorted by key, so with several unread settings the alphabetically first is named, not
// the first in the scene line.
std::string Settings::unused() const {
  for (const auto& [key, value] : values)
    if (used_.count(key) == 0) return key;
  return {};
}

Scene parse_scene(std::string_view text) {
  Scene scene;
  int line_no = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline takes all the remaining text, which empties the view and ends
    // the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_no;
    const std::vector<std::string> words = split_words(line, line_no);
    if (words.empty()) continue;
    if (words[0] == "picture") {
      if (words.size() != 2) throw SceneError("line " + std::to_string(line_no) + ": picture FILE");
      // A later picture line replaces an earlier one.
      scene.picture = words[1];
      continue;
    }
    Layer layer;
    layer.kind = words[0];
    layer.line = line_no;
    for (std::size_t i = 1; i < words.size(); ++i) {
      // Splits at the first equals sign, so a value may contain more of them; key= gives an empty
      // value and =value is refused.
      const std::size_t eq = words[i].find('=');
      if (eq == std::string::npos || eq == 0)
        throw SceneError("line " + std::to_string(line_no) + ": '" + words[i] + "' is not key=value");
      // A key repeated on one line keeps its last value.
      layer.settings.values[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
    scene.layers.push_back(std::move(layer));
  }
  if (scene.picture.empty()) throw SceneError("no 'picture FILE' line");
  return scene;
}

Scene read_scene(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SceneError("cannot read " + path);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw SceneError("cannot read " + path);
  return parse_scene(text);
}

PictureSize picture_size(const std::string& picture) {
  const char* mode = nullptr;
  if (picture == kOpeningPicture.file) mode = kOpeningPicture.mode;
  if (picture == kClosingPicture.file) mode = kClosingPicture.mode;
  for (const PictureFile& p : kPictures)
    if (picture == p.file) mode = p.mode;
  if (mode == nullptr) throw SceneError(picture + " is not one of the issue's pictures");
  PictureSize size;
  // Reads only the two leading numbers: 640x480x256 gives 640 and 480, and the rest of the mode
  // text is ignored.
  if (std::sscanf(mode, "%dx%d", &size.width, &size.height) != 2) throw SceneError("bad mode text");
  return size;
}

}  // namespace kel::picture_maker
