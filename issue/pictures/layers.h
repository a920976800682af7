// The layer kinds a scene may use, each a function that paints one layer
// over what is already on the canvas, reading its settings.
#pragma once

#include <span>

#include "issue/pictures/canvas.h"
#include "issue/pictures/scene.h"

namespace kel::picture_maker {

struct LayerKind {
  const char* name;
  void (*paint)(Canvas& canvas, const Settings& settings);
};

std::span<const LayerKind> layer_kinds();

// Paints one layer; throws SceneError for an unknown kind or a setting the
// kind does not take (or cannot use).
void paint(Canvas& canvas, const Layer& layer);

}  // namespace kel::picture_maker
