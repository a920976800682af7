// The song source: an editable text form of the music, and its
// compiler into an AMF module.
//
// A song names its channels, describes its instruments (synthesized, see
// synth.h), writes its music as phrases (one channel's line over at most one
// 64-row pattern), stacks phrases into patterns and lists the patterns in
// play order. The last pattern jumps back to the first, so the song loops.
// The format is described at the top of issue/music/kel1.song.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "issue/music/amf_writer.h"

namespace music {

// A refused source: "file:line: what to change".
struct SongError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

amf::Module compile_song(std::string_view source, const std::string& file_name);

}  // namespace music
