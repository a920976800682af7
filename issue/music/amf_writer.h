// Writes DSMI AMF modules (revision 0x0E) that libxmp and libopenmpt load and
// play alike.
//
// The writer owns the byte layout and every count in it: the format has no
// offsets or chunk sizes, so one wrong count shifts everything after it. It
// refuses, with a message that says what to change, anything the two players
// would read differently: pans they place apart, notes outside 24..96, effects
// they interpret differently, zero effect values ("reuse the last value", kept
// differently by each), unsorted or out-of-range rows, and loops that one of
// them would not honour.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace amf {

constexpr std::uint8_t kRevision = 0x0E;
constexpr int kMaxChannels = 32;
constexpr int kMaxRows = 64;                // libxmp keeps 64 rows a track
constexpr std::size_t kMinFileBytes = 256;  // libxmp 4.5.0 refuses smaller files by path

// Event commands (the note commands are the note numbers themselves).
namespace cmd {
constexpr std::uint8_t kInstrument = 0x80;       // value: sample number - 1
constexpr std::uint8_t kSpeed = 0x81;            // 1..31 ticks a row
constexpr std::uint8_t kVolumeSlide = 0x82;      // signed: +up, -down, per tick
constexpr std::uint8_t kVolume = 0x83;           // 0..64
constexpr std::uint8_t kPortamento = 0x84;       // signed: +down, -up
constexpr std::uint8_t kTonePorta = 0x86;        // speed
constexpr std::uint8_t kArpeggio = 0x88;         // xy semitones
constexpr std::uint8_t kVibrato = 0x89;          // x speed, y depth
constexpr std::uint8_t kTonePortaSlide = 0x8A;   // signed, as volume slide
constexpr std::uint8_t kVibratoSlide = 0x8B;     // signed, as volume slide
constexpr std::uint8_t kPatternBreak = 0x8C;     // row 0..9 of the next order
constexpr std::uint8_t kJump = 0x8D;             // order index
constexpr std::uint8_t kRetrigger = 0x8F;        // 1..15
constexpr std::uint8_t kOffset = 0x90;           // x 256 bytes
constexpr std::uint8_t kFineVolumeSlide = 0x91;  // 1..15 up, once (the players read slides down apart)
constexpr std::uint8_t kNoteDelay = 0x93;        // 1..15 ticks
constexpr std::uint8_t kNoteCut = 0x94;          // 1..15 ticks
constexpr std::uint8_t kTempo = 0x95;            // 33..255 BPM
constexpr std::uint8_t kPan = 0x97;              // signed -64..63
}  // namespace cmd

constexpr int kMinNote = 24;
constexpr int kMaxNote = 96;
constexpr std::uint8_t kKeepVolume = 0xFF;  // note value: keep the channel's volume

struct Event {
  std::uint8_t row;
  std::uint8_t command;
  std::uint8_t value;
  friend bool operator==(const Event&, const Event&) = default;
};

// One channel's events for one pattern, in row order. Within a row: the
// instrument, then the note, then at most one effect.
using Track = std::vector<Event>;

struct Sample {
  std::string name;                // up to 32 bytes
  std::vector<std::uint8_t> data;  // unsigned 8-bit mono, 0x80 is silence
  std::uint16_t rate_hz = 8363;    // plays at this rate at note 60
  std::uint8_t volume = 64;        // default volume 0..64
  std::uint32_t loop_start = 0;    // loop [start, end); 0 and 0: one-shot
  std::uint32_t loop_end = 0;
};

struct Order {
  std::uint16_t rows = kMaxRows;
  std::vector<std::uint16_t> tracks;  // per channel: 1-based index into Module::tracks, 0 = empty
};

struct Module {
  std::string title;              // up to 32 bytes
  std::uint8_t tempo_bpm = 125;   // 32..255
  std::uint8_t speed = 6;         // 1..31 ticks a row
  std::vector<std::int8_t> pans;  // one per channel, -64..63; the channel count
  std::vector<Sample> samples;
  std::vector<Order> orders;  // order i plays pattern i
  std::vector<Track> tracks;  // stored track t is tracks[t - 1]
};

// What the writer refuses, with the place and what to change.
struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The module's bytes. Throws FormatError.
std::vector<std::uint8_t> write(const Module& module);

}  // namespace amf
