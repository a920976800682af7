// The issue's pictures as built: every file of the picture table is a
// 256-colour GIF at its mode's size, and a picture, not a blank.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "pictures/picture_table.h"
#include "viewer/gif_image.h"

namespace kel::viewer {
namespace {

TEST(IssuePictures, MatchTheirModes) {
  std::vector<PictureFile> all = {kOpeningPicture, kClosingPicture};
  all.insert(all.end(), std::begin(kPictures), std::end(kPictures));
  for (const PictureFile& p : all) {
    SCOPED_TRACE(p.file);
    const std::string path = std::string(KEL_ISSUE_DIR) + "/" + p.file;
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(p.mode, "%dx%dx256", &width, &height), 2);

    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    ASSERT_NE(gif, nullptr) << GifErrorString(error);
    EXPECT_EQ(gif->SWidth, width);
    EXPECT_EQ(gif->SHeight, height);
    ASSERT_NE(gif->SColorMap, nullptr);
    EXPECT_EQ(gif->SColorMap->ColorCount, 256);
    DGifCloseFile(gif, &error);

    const GifResult r = load_first_frame(path);
    ASSERT_TRUE(r.ok) << r.error;
    std::set<unsigned> colours;
    for (std::size_t i = 0; i < r.image.pixels.size(); i += 4)
      colours.insert((r.image.pixels[i] << 16) | (r.image.pixels[i + 1] << 8) | r.image.pixels[i + 2]);
    EXPECT_GT(colours.size(), 100u) << "hardly a picture";
  }
}

}  // namespace
}  // namespace kel::viewer
