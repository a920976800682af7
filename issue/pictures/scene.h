// Scenes: the text files the pictures are painted from. A scene
// names the issue file it makes and lists its layers, one a line, painted
// in order:
//
//   picture KEL3.DAT
//   gradient stops=#000010@0,#ff8040@1 bottom=0.6   # a comment
//   text text="SUNSET" x=0.5 y=0.1 h=0.12
//
// A layer is a kind followed by key=value settings; a value may be quoted
// to hold spaces. Which settings a kind takes is up to the kind, and every
// setting given must be one it reads (see Settings).
#pragma once

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "issue/pictures/canvas.h"

namespace kel::picture_maker {

// A fault in a scene. `line` is the scene line it is on, or 0 when it is
// not on one line (no picture line, a file that cannot be read).
class SceneError : public std::runtime_error {
 public:
  explicit SceneError(const std::string& what, int line = 0) : std::runtime_error(what), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

// "#rrggbb"; throws SceneError.
Rgb parse_colour(const std::string& text);

// One layer's settings, key=value. The layer reads each setting it knows,
// with a default for those not given; afterwards unused() names any setting
// it did not read, so a misspelt key is an error and not silently ignored.
class Settings {
 public:
  std::map<std::string, std::string> values;

  double num(const std::string& key, double fallback) const;
  int integer(const std::string& key, int fallback) const;
  Rgb colour(const std::string& key, const std::string& fallback) const;
  std::string text(const std::string& key, const std::string& fallback) const;
  // "#000000@0,#ff0000@0.5,#ffffff@1": positions that never go down.
  Stops stops(const std::string& key, const std::string& fallback) const;
  // The first setting given that no read asked for, or "".
  std::string unused() const;

 private:
  const std::string* raw(const std::string& key) const;
  mutable std::set<std::string> used_;
};

struct Layer {
  std::string kind;
  Settings settings;
  int line = 0;
};

struct Scene {
  std::string picture;  // the issue file it makes, e.g. KEL3.DAT
  std::vector<Layer> layers;
};

// Reads a scene's text; throws SceneError. Layer kinds and settings are
// checked when the layers are painted.
Scene parse_scene(std::string_view text);
Scene read_scene(const std::string& path);

// The picture's size in pixels, from the program's picture table.
struct PictureSize {
  int width = 0, height = 0;
};
// Throws SceneError when `picture` is not one of the pictures.
PictureSize picture_size(const std::string& picture);

}  // namespace kel::picture_maker
