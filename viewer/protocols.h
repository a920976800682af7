// The ways the viewer can put a picture on a terminal, one record each:
// what draws it, how it is sized and placed, what bounds it and what takes
// it off again. Everything else (the choice, the fit, the drawing, the
// clean-up) reads these records instead of asking which protocol it has.
#pragma once

#include <string_view>

namespace kel::viewer {

enum class PixelMode { kSymbols, kSixels, kKitty, kIterm2, kInlineGif };

// What makes the bytes of the picture.
enum class Encoder {
  kChafaSymbols,  // libchafa, character cells
  kChafaSixels,   // libchafa, DEC sixel graphics
  kChafaKitty,    // libchafa, kitty graphics (our own image id)
  kChafaIterm2,   // libchafa, OSC 1337 with a TIFF
  kOwnGif,        // the picture file's own GIF bytes in OSC 1337 File=
};

// How the picture's size is given: in whole cells, which the terminal
// scales the image into, or in exact pixels from the cell it starts at.
enum class Sizing { kCells, kPixels };

// Where the terminal leaves its cursor after the image.
enum class CursorAfter {
  kStays,             // where it was (cells, kitty with C=1)
  kBelow,             // on the line under the image: the bottom row stays free
  kBelowUnlessAsked,  // below, or beside the image while mode 8452 is set
};

// What takes the picture off the screen again.
enum class CleanUp {
  kClearScreen,  // erasing the screen erases the image
  kDeleteImage,  // the image lives on its own and is deleted by its id
};

struct Protocol {
  PixelMode mode;
  const char* name;  // as KEL_VIEWER_OUTPUT names it
  Encoder encoder;
  // A terminal libchafa's database knows with this protocol's sequences,
  // lent to a terminal that answered for the protocol but that the
  // database does not know; nullptr when none is needed.
  const char* donor_env;
  Sizing sizing;
  CursorAfter cursor;
  bool through_tmux;  // may travel wrapped in tmux passthrough
  // The largest image sent, in pixels, so a huge window costs no more
  // memory than a large one: the picture's size for pixel sizing, the
  // image scaled into the cells for cell sizing; 0 for character cells
  // (bounded in cells).
  int max_width_px;
  int max_height_px;
  CleanUp clean_up;
};

// The record of `mode`; every mode has one.
const Protocol& protocol_of(PixelMode mode);

// The record named `name`, or nullptr.
const Protocol* protocol_named(std::string_view name);

// The largest box of character cells drawn, whatever the window: beyond it
// a cell adds no detail to a 640x480 picture, only memory and bytes.
constexpr int kMaxSymbolCols = 256;
constexpr int kMaxSymbolRows = 128;

}  // namespace kel::viewer
