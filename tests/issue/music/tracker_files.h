// Small tunes written by the tests themselves in the trackers' own formats
// (MOD, XM, S3M, IT, MTM), from one description, for the music tool to
// import. Only what the tests need: one sample per instrument, a handful of
// effects, notes counted in semitones from the sample's own pitch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tracker {

enum class Fx {
  None,
  Speed,
  Tempo,
  Jump,
  Break,
  VolumeDown,
  Vibrato,
  Tremolo,
  PatternLoop,
  Arpeggio,
  PortaUp
};

constexpr int kKeyOff = -100;  // Event::note: the note is released

struct Event {
  int row = 0;
  int channel = 0;
  // Semitones from the note at which the sample plays at its own rate
  // (8363 Hz): MOD C-2, XM and S3M C-4, IT C-5. -12..23, kKeyOff, or none.
  int note = kNone;
  int instrument = 0;  // 1-based, 0: none
  int volume = -1;     // 0..64 in the volume column (MOD: a set volume effect)
  Fx fx = Fx::None;
  int param = 0;
  static constexpr int kNone = -1000;
};

struct Pattern {
  int rows = 64;
  std::vector<Event> events;
};

struct Sample {
  std::string name;
  std::vector<std::int16_t> data;    // full scale; 8-bit files keep the high byte
  bool sixteen_bit = false;          // XM and IT only
  bool ping_pong = false;            // XM and IT only
  bool fades = false;                // XM only: a volume envelope that falls to 0
  int loop_start = 0, loop_end = 0;  // in samples; end 0: no loop
  int volume = 64;
};

struct Tune {
  std::string title;
  int channels = 4;
  int speed = 6, tempo = 125;
  bool linear = false;  // XM and IT: bend pitch on a linear scale, not by periods
  std::vector<Sample> samples;
  std::vector<Pattern> patterns;
  std::vector<int> orders;
};

std::vector<std::uint8_t> mod(const Tune& tune);
std::vector<std::uint8_t> xm(const Tune& tune);
std::vector<std::uint8_t> s3m(const Tune& tune);
std::vector<std::uint8_t> it(const Tune& tune);
std::vector<std::uint8_t> mtm(const Tune& tune);

// A looped square wave of `period` samples, `cycles` times over.
Sample square(const std::string& name, int period = 32, int cycles = 64);
// Two patterns of a bass line and a tune on four channels, played in the
// order 0 1 0; the last pattern ends on a jump back to the first.
Tune small_tune(int channels = 4);

}  // namespace tracker
