// Putting a picture on the terminal and taking it off again: the terminal
// questions, the choice of protocol, the drawing and the wait for a key,
// inside the terminal session (session.h). Where the picture goes and its
// bytes are render.h's; the GIF and the terminal questions have their own
// files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "viewer/gif_image.h"
#include "viewer/render.h"
#include "viewer/terminal_probe.h"

namespace kel::viewer {

// `text` as it may be shown: every control (C0, DEL, C1 whether as raw
// bytes 0x80-0x9F or as U+0080-U+009F) and every byte that is not part of
// valid UTF-8 becomes '?'. At most `max_chars` characters; `chars`, when
// given, receives how many there are.
std::string printable(std::string_view text, std::size_t max_chars = std::string_view::npos,
                      std::size_t* chars = nullptr);

struct ShowRequest {
  const RgbaImage* picture = nullptr;
  // The file the picture came from and how many image blocks its first
  // frame has: a terminal that draws GIFs itself gets the file's own bytes
  // when that frame is one image, as a browser shows it.
  std::string path;
  int image_blocks = 0;
  // The screen the picture was made for: its pixels fill a 4:3 display, as
  // a VGA mode does, whatever their own shape. Without a mode (0 x 0) the
  // picture is its own screen with square pixels.
  int mode_width_px = 0;
  int mode_height_px = 0;
  std::string caption;  // bottom line while shown; empty for none
  int probe_timeout_ms = 150;
};

struct ShowResult {
  int status = 0;     // exit status for the program
  std::string error;  // one line when status != 0
  PixelMode mode = PixelMode::kSymbols;
};

// Shows the picture on the terminal at `in_fd`/`out_fd` until a key is
// pressed, then gives the terminal back as it was found. A fatal signal
// meanwhile restores the terminal too and then ends the process by that
// signal.
ShowResult show_picture(const ShowRequest& request, int in_fd, int out_fd, const TerminalEnv& env);

}  // namespace kel::viewer
