// The instruments of the music, synthesized from a few parameters
// into unsigned 8-bit samples for an AMF module.
//
// Tonal instruments are tuned to A = 440 Hz: each sample's rate is chosen so
// that note 60 sounds as the instrument's root note, and looped samples loop
// whole cycles of every partial, so a held note never clicks at the seam.
// Everything is deterministic (noise comes from a fixed-seed generator), so
// the same song source always gives the same bytes.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

#include "issue/music/amf_writer.h"

namespace music {

struct InstrumentRecipe {
  std::string name;
  std::string kind;  // one of the kinds in synth.cpp's table, such as lead or kick
  std::map<std::string, std::string> params;
};

struct Instrument {
  amf::Sample sample;
  int root_midi = 60;  // the MIDI note that note 60 of the module plays
};

// Throws std::invalid_argument naming the bad kind or parameter.
Instrument synthesize(const InstrumentRecipe& recipe);

// MIDI number of a note name such as "C4", "F#2", "Bb3" (C4 = 60), or -1.
int parse_note_name(const std::string& text);

}  // namespace music
