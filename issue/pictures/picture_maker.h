// The picture maker: paints a scene (see scene.h) and writes one
// 256-colour GIF at the size of the picture's video mode, which it takes
// from the program's own picture table.
//
// Scenes are drawn in screen units, not pixels: x runs 0..1 across and y
// 0..1 down a 4:3 display, so a circle stays round in 640x480 and in
// 320x200 alike (where pixels are 1.2 times taller than wide). The picture
// is rendered at twice its size, averaged down, reduced to 256 colours with
// libimagequant and mapped onto that palette with an ordered dither, which
// keeps gradients smooth without noise. Every step is
// deterministic, so the same scene gives the same bytes.
#pragma once

#include <string>

#include "issue/pictures/gif_output.h"
#include "issue/pictures/scene.h"

namespace kel::picture_maker {

// Paints every layer onto a canvas of `size` and averages it down to 8-bit
// RGB. Throws SceneError carrying the failing layer's line.
RgbImage render_scene(const Scene& scene, PictureSize size);

// SCENE file in, GIF file out. Throws std::runtime_error with one line for
// the maker to print ("SCENE:LINE: why" or "SCENE: why"); on any failure
// nothing is left at `gif_path`.
void make_picture(const std::string& scene_path, const std::string& gif_path);

}  // namespace kel::picture_maker
