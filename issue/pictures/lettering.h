// The text layer: lettering in the pictures' block font, with fill ramp,
// outline, glow, shadow and bevel.
#pragma once

#include "issue/pictures/canvas.h"
#include "issue/pictures/scene.h"

namespace kel::picture_maker {

void layer_text(Canvas& c, const Settings& s);

}  // namespace kel::picture_maker
