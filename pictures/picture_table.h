// The pictures: the file and video mode of each. The tool that makes
// the pictures includes this same table.
#pragma once

struct PictureFile {
  const char* file;
  const char* mode;  // "640x480x256" or "320x200x256"
};

inline constexpr PictureFile kOpeningPicture{"KEL3.DAT", "640x480x256"};
inline constexpr PictureFile kClosingPicture{"KEL4.DAT", "320x200x256"};
// Pictures 1 to 8 of the picture action.
inline constexpr PictureFile kPictures[8] = {
    {"KEL5.DAT", "640x480x256"},  {"KEL6.DAT", "640x480x256"},  {"KEL7.DAT", "640x480x256"},
    {"KEL8.DAT", "320x200x256"},  {"KEL9.DAT", "320x200x256"},  {"KEL10.DAT", "320x200x256"},
    {"KEL11.DAT", "320x200x256"}, {"KEL12.DAT", "640x480x256"},
};
inline constexpr const char* kViewerProgram = "KEL0.DAT";
