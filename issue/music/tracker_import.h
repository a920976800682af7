// Importing a module from the trackers (MOD, S3M, XM, IT, MTM and whatever
// else libxmp loads) into the AMF form.
//
// libxmp reads the module; its module data (patterns, instruments, samples,
// orders) is carried over into an amf::Module that the AMF writer accepts,
// so the result plays alike in libxmp and libopenmpt. What AMF cannot hold is
// reported, one line for each kind of thing, at the order, row and channel
// where it first occurs (orders and rows counted from 0 as trackers show
// them, channels from 1):
//
//   tune.xm: order 2 row 16 channel 3: tremolo has no AMF form: left out (and 5 more)
//
// Most things are approximated (the line says how). What would make the
// tune play wrong (its timing or its order changed, more channels than the
// magazine plays, nothing to play) is refused: import_tracker_module throws
// ImportError holding every line, the refusals marked "refused".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "issue/music/amf_writer.h"

namespace music {

// The magazine sets up the module's channels plus two for its sound effects,
// out of the 32 its sound kit has.
constexpr int kMaxImportChannels = 30;
// Nothing a tracker of the time wrote comes near this; a bigger file is not
// read at all.
constexpr std::size_t kMaxImportBytes = 16u << 20;
// The magazine loads its music whole at start-up.
constexpr std::size_t kMaxAmfBytes = 1u << 20;

struct ImportError : std::runtime_error {
  ImportError(const std::string& summary, std::vector<std::string> lines)
      : std::runtime_error(summary), lines(std::move(lines)) {}
  std::vector<std::string> lines;  // every report line, refusals included
};

struct Imported {
  amf::Module module;
  std::vector<std::string> report;  // the approximations, one line a kind
};

// `name` is the file name the report lines start with.
Imported import_tracker_module(const std::vector<std::uint8_t>& bytes, const std::string& name);

}  // namespace music
