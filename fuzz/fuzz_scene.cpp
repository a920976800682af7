// Fuzz target: the picture maker's reading of a scene, and the painting of
// every layer it accepts.
//
// The input is a scene (the form of issue/pictures/*.scene). A refused scene
// must be refused with one line; one that reads is painted on a small canvas
// (the picture's own size would spend the run on pixels, not settings), and
// its colours reduced to a palette as the maker does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "issue/pictures/gif_output.h"
#include "issue/pictures/picture_maker.h"
#include "issue/pictures/scene.h"

namespace {

void one_line(const std::string& message) {
  if (message.empty() || message.find('\n') != std::string::npos) {
    std::fprintf(stderr, "fuzz_scene: a refusal that is not one line\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kel::picture_maker;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const Scene scene = parse_scene(text);
    reduce_to_256(render_scene(scene, PictureSize{16, 12}));
  } catch (const SceneError& e) {
    one_line(e.what());
  }
  return 0;
}
