// The five formats' layouts, as far as these tunes need them. Multi-byte
// fields are little-endian except MOD's, which are big-endian.
#include "tests/issue/music/tracker_files.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>

namespace tracker {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns one Tune into the bytes of a MOD, XM, S3M, IT or MTM file, so that the same notes can be
// had in each format. Each writer appends its file from front to back to one byte vector through
// the small helpers here. Where a size or position is not known yet it appends zeros, remembers
// where they are, and overwrites them once the data has been placed. For each cell the writers
// look up the event with at and translate its effect with protracker_effect or scream_effect. The
// order of the appending calls is the file layout, so moving or dropping one shifts all that
// follows.
void u8(Bytes& b, int v) { b.push_back(static_cast<std::uint8_t>(v)); }
// The low byte goes first, and bits above the sixteenth are dropped.
void u16(Bytes& b, unsigned v) {
  u8(b, v & 0xFF);
  u8(b, (v >> 8) & 0xFF);
}
void u32(Bytes& b, std::uint32_t v) {
  u16(b, v & 0xFFFF);
  u16(b, v >> 16);
}
void be16(Bytes& b, unsigned v) {
  u8(b, (v >> 8) & 0xFF);
  u8(b, v & 0xFF);
}
// Writes exactly width bytes: a longer string is cut and a shorter one filled with zeros. A string
// that fills the field gets no zero at its end.
void text(Bytes& b, const std::string& s, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) u8(b, i < s.size() ? static_cast<unsigned char>(s[i]) : 0);
}
// Overwrites bytes that were appended earlier as a placeholder. It does not grow the vector, so
// both bytes must exist already.
void put16_at(Bytes& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
void put32_at(Bytes& b, std::size_t at, std::uint32_t v) {
  put16_at(b, at, v & 0xFFFF);
  put16_at(b, at + 2, v >> 16);
}
// S3M gives positions in units of 16 bytes, so whatever is pointed to must start on such a
// boundary.
void align16(Bytes& b) {
  while (b.size() % 16 != 0) u8(b, 0);
}

// Makes an 8-bit sample of a 16-bit one by rounding down: 12000 becomes 46 and -12000 becomes -47.
int high_byte(std::int16_t v) { return v >> 8; }
// Puts the decimal digits into the two halves of a byte, so row 16 becomes 0x16. This works for
// rows 0 to 99.
int bcd(int row) { return (row / 10) << 4 | row % 10; }

int pattern_count(const Tune& t) { return static_cast<int>(t.patterns.size()); }

// The first match wins if a cell has two events. The pointer goes into the pattern's own list and
// is good only while that list is unchanged.
const Event* at(const Pattern& p, int row, int channel) {
  for (const Event& e : p.events)
    if (e.row == row && e.channel == channel) return &e;
  return nullptr;
}

// MOD-style effect number and value (MOD, XM, MTM).
std::pair<int, int> protracker_effect(const Event& e) {
  switch (e.fx) {
    case Fx::None: return {0, 0};
    case Fx::Speed: return {0xF, e.param};
    // Speed and tempo share one effect, and players tell them apart by the value: below 32 it is a
    // speed. A tempo therefore has to be 32 or more.
    case Fx::Tempo: return {0xF, e.param};
    case Fx::Jump: return {0xB, e.param};
    case Fx::Break: return {0xD, bcd(e.param)};
    case Fx::VolumeDown: return {0xA, e.param & 15};
    case Fx::Vibrato: return {0x4, e.param};
    case Fx::Tremolo: return {0x7, e.param};
    // A loop value of 0 marks the start of the loop, and a higher one is the number of repeats.
    case Fx::PatternLoop: return {0xE, 0x60 | (e.param & 15)};
    case Fx::Arpeggio: return {0x0, e.param};
    case Fx::PortaUp: return {0x1, e.param};
  }
  return {0, 0};
}

// S3M and IT command letters (A = 1) and values.
std::pair<int, int> scream_effect(const Event& e, bool hex_break) {
  switch (e.fx) {
    case Fx::None: return {0, 0};
    case Fx::Speed: return {1, e.param};
    case Fx::Tempo: return {20, e.param};
    case Fx::Jump: return {2, e.param};
    // S3M stores the row to go on from as BCD and IT as a plain number: row 16 is 0x16 in the one
    // and 0x10 in the other.
    case Fx::Break: return {3, hex_break ? e.param : bcd(e.param)};
    case Fx::VolumeDown: return {4, e.param & 15};
    case Fx::Vibrato: return {8, e.param};
    case Fx::Tremolo: return {18, e.param};
    case Fx::PatternLoop: return {19, 0xB0 | (e.param & 15)};
    case Fx::Arpeggio: return {10, e.param};
    case Fx::PortaUp: return {6, e.param};
  }
  return {0, 0};
}

// Asks for the note when what is 0 and for the instrument otherwise. An empty cell has neither.
bool has(const Event* e, int what) {
  if (e == nullptr) return false;
  return what == 0 ? e->note != Event::kNone : e->instrument != 0;
}

}  // namespace

// The loop covers the whole sample, and that is a whole number of periods, so it repeats without a
// step out of place.
Sample square(const std::string& name, int period, int cycles) {
  Sample s;
  s.name = name;
  for (int i = 0; i < period * cycles; ++i) s.data.push_back(i % period < period / 2 ? 12000 : -12000);
  s.loop_start = 0;
  s.loop_end = period * cycles;
  return s;
}

// Writes to channels 0 to 3. With fewer channels the writers never look up the events of the
// higher ones, and the jump on channel 3 is lost with them.
Tune small_tune(int channels) {
  Tune t;
  t.title = "kel test tune";
  t.channels = channels;
  t.samples.push_back(square("bass", 64));
  // A quarter of the bass's period, so the same note sounds two octaves higher.
  t.samples.push_back(square("lead", 16));
  Pattern a, b;
  for (int r = 0; r < 64; r += 8) {
    a.events.push_back({r, 0, (r / 8) % 2 == 0 ? 0 : 7, 1, 48});
    b.events.push_back({r, 0, (r / 8) % 2 == 0 ? 5 : 3, 1, 48});
  }
  for (int r = 0; r < 64; r += 4) {
    // Steps through five notes: 12 at row 0, 16 at row 16, and 12 again at row 20.
    a.events.push_back({r, 1, 12 + (r / 4) % 5, 2, 32});
    b.events.push_back({r, 1, 19 - (r / 4) % 5, 2, 32});
  }
  a.events.push_back({16, 2, 12, 2, 24, Fx::Vibrato, 0x44});
  a.events.push_back({32, 3, 4, 1, 40, Fx::VolumeDown, 2});
  b.events.push_back({48, 2, 16, 2, 30, Fx::Arpeggio, 0x37});
  // Pattern b ends order 1, so the jump to order 0 is taken there, and a player starting from the
  // top does not get to orders 2 and 3.
  b.events.push_back({63, 3, Event::kNone, 0, -1, Fx::Jump, 0});
  t.patterns = {a, b};
  t.orders = {0, 1, 0, 1};
  return t;
}

// --- MOD -----------------------------------------------------------------------------

std::vector<std::uint8_t> mod(const Tune& t) {
  static const int kPeriods[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                                   428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                   214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};
  Bytes b;
  text(b, t.title, 20);
  // The format has room for exactly 31 samples, and unused ones still need their header.
  for (int i = 0; i < 31; ++i) {
    const Sample* s = i < static_cast<int>(t.samples.size()) ? &t.samples[i] : nullptr;
    text(b, s ? s->name : "", 22);
    // Lengths count 16-bit words. An odd number of bytes is rounded up, and the data further down
    // gets a zero byte to match.
    const int words = s ? static_cast<int>(s->data.size() + 1) / 2 : 0;
    be16(b, words);
    u8(b, 0);
    u8(b, s ? s->volume : 0);
    if (s && s->loop_end > 0) {
      be16(b, s->loop_start / 2);
      be16(b, (s->loop_end - s->loop_start) / 2);
    } else {
      // A loop of one word at position 0 is how MOD says that there is no loop.
      be16(b, 0);
      be16(b, 1);
    }
  }
  u8(b, static_cast<int>(t.orders.size()));
  u8(b, 127);
  // No pattern count is stored. Players take the highest number in this table, so the last pattern
  // must appear in the orders or the samples would be looked for too early.
  for (int i = 0; i < 128; ++i) u8(b, i < static_cast<int>(t.orders.size()) ? t.orders[i] : 0);
  if (t.channels == 4) {
    text(b, "M.K.", 4);
  } else if (t.channels < 10) {
    text(b, std::to_string(t.channels) + "CHN", 4);
  } else {
    text(b, std::to_string(t.channels) + "CH", 4);
  }
  for (const Pattern& p : t.patterns)
    for (int r = 0; r < 64; ++r)
      for (int c = 0; c < t.channels; ++c) {
        const Event* e = at(p, r, c);
        int period = 0, sample = 0, effect = 0, value = 0;
        if (e) {
          // The table covers three octaves, and note 0 is its thirteenth entry, period 428. A note
          // outside it is written as period 0, which means no note.
          if (e->note >= -12 && e->note <= 23) period = kPeriods[e->note + 12];
          sample = e->instrument;
          std::tie(effect, value) = protracker_effect(*e);
          // A cell has room for one effect, and setting the volume is itself an effect. An event
          // with another effect therefore loses its volume and plays at the sample's own.
          if (e->fx == Fx::None && e->volume >= 0) std::tie(effect, value) = std::pair{0xC, e->volume};
        }
        // The sample number is split over two bytes around the 12-bit period. Sample 1 with period
        // 428 (0x1AC) and volume 48 becomes 01 AC 1C 30.
        u8(b, (sample & 0xF0) | (period >> 8));
        u8(b, period & 0xFF);
        u8(b, (sample & 0x0F) << 4 | effect);
        u8(b, value);
      }
  for (const Sample& s : t.samples) {
    for (const std::int16_t v : s.data) u8(b, high_byte(v));
    if (s.data.size() % 2) u8(b, 0);
  }
  return b;
}

// --- XM ------------------------------------------------------------------------------

std::vector<std::uint8_t> xm(const Tune& t) {
  Bytes b;
  text(b, "Extended Module: ", 17);
  text(b, t.title, 20);
  u8(b, 0x1A);
  text(b, "kel tests", 20);
  u16(b, 0x0104);
  // The header's size counted from this field: 4 bytes for itself, 16 for the eight numbers after
  // it and 256 for the orders.
  u32(b, 276);
  u16(b, static_cast<unsigned>(t.orders.size()));
  u16(b, 0);  // restart
  u16(b, static_cast<unsigned>(t.channels));
  u16(b, static_cast<unsigned>(pattern_count(t)));
  u16(b, static_cast<unsigned>(t.samples.size()));
  u16(b, t.linear ? 1 : 0);
  u16(b, static_cast<unsigned>(t.speed));
  u16(b, static_cast<unsigned>(t.tempo));
  for (int i = 0; i < 256; ++i) u8(b, i < static_cast<int>(t.orders.size()) ? t.orders[i] : 0);
  for (const Pattern& p : t.patterns) {
    // The length of the pattern header, itself included: 4 + 1 + 2 + 2. The size patched in below
    // covers only the packed cells after it.
    u32(b, 9);
    u8(b, 0);
    u16(b, static_cast<unsigned>(p.rows));
    const std::size_t size_at = b.size();
    u16(b, 0);
    const std::size_t start = b.size();
    for (int r = 0; r < p.rows; ++r)
      for (int c = 0; c < t.channels; ++c) {
        const Event* e = at(p, r, c);
        if (e == nullptr) {
          u8(b, 0x80);  // packed: nothing
          continue;
        }
        const auto [effect, value] = protracker_effect(*e);
        // A first byte without the top bit means that all five fields follow, and a note never
        // sets that bit. Note 0 is stored as 49 and a key-off as 97.
        u8(b, e->note == kKeyOff ? 97 : e->note != Event::kNone ? 49 + e->note : 0);
        u8(b, e->instrument);
        // The volume has a column of its own here, from 0x10 for silence to 0x50 for 64, so it is
        // kept next to an effect.
        u8(b, e->volume >= 0 ? 0x10 + e->volume : 0);
        u8(b, effect);
        u8(b, value);
      }
    put16_at(b, size_at, static_cast<unsigned>(b.size() - start));
  }
  for (const Sample& s : t.samples) {
    const std::size_t header = b.size();
    u32(b, 263);
    text(b, s.name, 22);
    u8(b, 0);
    u16(b, 1);
    u32(b, 40);
    while (b.size() < header + 263) u8(b, 0);  // key map, envelopes, vibrato, fade-out: none
    // The fields are reached by their offset in the header, which works only after it has been
    // filled up to its 263 bytes.
    if (s.fades) {                             // two points, (0, 64) to (32, 0), switched on
      put16_at(b, header + 129, 0);
      put16_at(b, header + 131, 64);
      put16_at(b, header + 133, 32);
      put16_at(b, header + 135, 0);
      b[header + 225] = 2;
      b[header + 233] = 1;
    }
    const std::uint32_t width = s.sixteen_bit ? 2 : 1;
    // XM counts the length and the loop in bytes, so 16-bit samples double all three.
    u32(b, static_cast<std::uint32_t>(s.data.size()) * width);
    u32(b, static_cast<std::uint32_t>(s.loop_start) * width);
    u32(b, static_cast<std::uint32_t>(s.loop_end - s.loop_start) * width * (s.loop_end > 0));
    u8(b, s.volume);
    u8(b, 0);  // finetune
    u8(b, (s.loop_end > 0 ? (s.ping_pong ? 2 : 1) : 0) | (s.sixteen_bit ? 0x10 : 0));
    u8(b, 128);
    u8(b, 0);  // relative note
    u8(b, 0);
    text(b, s.name, 22);
    // Each sample starts again from 0. Differences wrap around: a step from 46 to -47 is -93,
    // stored as 0xA3, and the player's sum wraps back in the same way.
    int last = 0;
    for (const std::int16_t v : s.data) {  // stored as differences
      const int value = s.sixteen_bit ? v : high_byte(v);
      if (s.sixteen_bit) {
        u16(b, static_cast<std::uint16_t>(value - last));
      } else {
        u8(b, (value - last) & 0xFF);
      }
      last = value;
    }
  }
  return b;
}

// --- S3M -----------------------------------------------------------------------------

std::vector<std::uint8_t> s3m(const Tune& t) {
  Bytes b;
  text(b, t.title, 28);
  u8(b, 0x1A);
  u8(b, 16);
  u16(b, 0);
  // Four orders give 6 entries, two of them end markers, and five also give 6, with one. There is
  // always at least one marker.
  const int orders = static_cast<int>(t.orders.size() + 2) / 2 * 2;  // an end marker, padded to even
  u16(b, static_cast<unsigned>(orders));
  u16(b, static_cast<unsigned>(t.samples.size()));
  u16(b, static_cast<unsigned>(pattern_count(t)));
  u16(b, 0);
  u16(b, 0x1320);
  u16(b, 2);  // unsigned samples
  text(b, "SCRM", 4);
  u8(b, 64);
  u8(b, t.speed);
  u8(b, t.tempo);
  u8(b, 0x80 | 48);
  u8(b, 0);
  u8(b, 0);
  for (int i = 0; i < 8; ++i) u8(b, 0);
  u16(b, 0);
  static const int kLayout[4] = {0, 8, 9, 1};  // L R R L
  // Values 0 to 7 are left channels and 8 to 15 right ones. Each further group of four moves on by
  // 2, so channels 4 to 7 become 2, 10, 11 and 3. The numbers stay on their sides for up to 16
  // channels.
  for (int c = 0; c < 32; ++c) u8(b, c < t.channels ? kLayout[c % 4] + 2 * (c / 4) : 255);
  for (int i = 0; i < orders; ++i) u8(b, i < static_cast<int>(t.orders.size()) ? t.orders[i] : 255);
  const std::size_t pointers = b.size();
  for (std::size_t i = 0; i < t.samples.size() + t.patterns.size(); ++i) u16(b, 0);
  std::vector<std::size_t> memseg;
  for (std::size_t i = 0; i < t.samples.size(); ++i) {
    const Sample& s = t.samples[i];
    align16(b);
    put16_at(b, pointers + 2 * i, static_cast<unsigned>(b.size() / 16));
    u8(b, 1);
    text(b, "", 12);
    // The sample data comes after the patterns, so its position is filled in at the very end.
    memseg.push_back(b.size());
    u8(b, 0);
    u16(b, 0);
    u32(b, static_cast<std::uint32_t>(s.data.size()));
    u32(b, static_cast<std::uint32_t>(s.loop_start));
    u32(b, static_cast<std::uint32_t>(s.loop_end));
    u8(b, s.volume);
    u8(b, 0);
    u8(b, 0);
    u8(b, s.loop_end > 0 ? 1 : 0);
    u32(b, 8363);
    for (int k = 0; k < 12; ++k) u8(b, 0);
    text(b, s.name, 28);
    text(b, "SCRS", 4);
  }
  for (std::size_t i = 0; i < t.patterns.size(); ++i) {
    const Pattern& p = t.patterns[i];
    align16(b);
    put16_at(b, pointers + 2 * (t.samples.size() + i), static_cast<unsigned>(b.size() / 16));
    const std::size_t start = b.size();
    u16(b, 0);
    for (int r = 0; r < 64; ++r) {
      for (int c = 0; c < t.channels; ++c) {
        const Event* e = at(p, r, c);
        if (e == nullptr) continue;
        const auto [command, value] = scream_effect(*e, false);
        const bool note = has(e, 0) || has(e, 1);
        // The low five bits are the channel, and the upper three say which fields follow. A reader
        // depends on them to find the next cell.
        u8(b, c | (note ? 0x20 : 0) | (e->volume >= 0 ? 0x40 : 0) | (command ? 0x80 : 0));
        if (note) {
          if (e->note == kKeyOff) {
            u8(b, 254);
          } else if (e->note == Event::kNone) {
            u8(b, 255);
          } else {
            // Octave and semitone go into the two halves of the byte: note 0 becomes 0x40, and
            // note -1 is 47 and becomes 0x3B.
            const int n = 48 + e->note;  // C-4 plays at the sample's rate
            u8(b, (n / 12) << 4 | n % 12);
          }
          u8(b, e->instrument);
        }
        if (e->volume >= 0) u8(b, e->volume);
        if (command) {
          u8(b, command);
          u8(b, value);
        }
      }
      u8(b, 0);
    }
    // The length includes its own two bytes.
    put16_at(b, start, static_cast<unsigned>(b.size() - start));
  }
  for (std::size_t i = 0; i < t.samples.size(); ++i) {
    align16(b);
    const std::size_t para = b.size() / 16;
    // The position has 24 bits, with the highest byte stored in front of the low sixteen.
    b[memseg[i]] = static_cast<std::uint8_t>(para >> 16);
    put16_at(b, memseg[i] + 1, static_cast<unsigned>(para & 0xFFFF));
    for (const std::int16_t v : t.samples[i].data) u8(b, high_byte(v) + 128);
  }
  return b;
}

// --- IT (samples only, no instruments) --------------------------------------------------

std::vector<std::uint8_t> it(const Tune& t) {
  Bytes b;
  text(b, "IMPM", 4);
  text(b, t.title, 26);
  u16(b, 0x1004);
  const int orders = static_cast<int>(t.orders.size()) + 1;  // with the end marker
  u16(b, static_cast<unsigned>(orders));
  u16(b, 0);
  u16(b, static_cast<unsigned>(t.samples.size()));
  u16(b, static_cast<unsigned>(pattern_count(t)));
  u16(b, 0x0214);
  u16(b, 0x0200);
  u16(b, 1 | (t.linear ? 8 : 0));  // stereo
  u16(b, 0);
  u8(b, 128);
  u8(b, 48);
  u8(b, t.speed);
  u8(b, t.tempo);
  u8(b, 128);
  u8(b, 0);
  u16(b, 0);
  u32(b, 0);
  u32(b, 0);
  static const int kLayout[4] = {16, 48, 48, 16};  // L R R L at half width
  // Pans run from 0 to 64. Adding 128 switches off the channels that the tune does not use.
  for (int c = 0; c < 64; ++c) u8(b, c < t.channels ? kLayout[c % 4] : 128 + 32);
  for (int c = 0; c < 64; ++c) u8(b, 64);
  for (int i = 0; i < orders; ++i) u8(b, i < static_cast<int>(t.orders.size()) ? t.orders[i] : 255);
  const std::size_t sample_offsets = b.size();
  // Positions are plain byte offsets here, so nothing needs aligning as it does in S3M.
  for (std::size_t i = 0; i < t.samples.size() + t.patterns.size(); ++i) u32(b, 0);
  const std::size_t pattern_offsets = sample_offsets + 4 * t.samples.size();
  std::vector<std::size_t> data_pointer;
  for (std::size_t i = 0; i < t.samples.size(); ++i) {
    const Sample& s = t.samples[i];
    put32_at(b, sample_offsets + 4 * i, static_cast<std::uint32_t>(b.size()));
    text(b, "IMPS", 4);
    text(b, "", 12);
    u8(b, 0);
    u8(b, 64);
    u8(b, 1 | (s.sixteen_bit ? 2 : 0) | (s.loop_end > 0 ? 16 : 0) | (s.ping_pong ? 64 : 0));
    u8(b, s.volume);
    text(b, s.name, 26);
    u8(b, 1);  // signed
    u8(b, 32);
    // IT counts samples, not bytes, so 16-bit data is not doubled as it is in XM.
    u32(b, static_cast<std::uint32_t>(s.data.size()));
    u32(b, static_cast<std::uint32_t>(s.loop_start));
    u32(b, static_cast<std::uint32_t>(s.loop_end));
    u32(b, 8363);
    u32(b, 0);
    u32(b, 0);
    data_pointer.push_back(b.size());
    u32(b, 0);
    u32(b, 0);  // vibrato: none
  }
  for (std::size_t i = 0; i < t.patterns.size(); ++i) {
    const Pattern& p = t.patterns[i];
    put32_at(b, pattern_offsets + 4 * i, static_cast<std::uint32_t>(b.size()));
    const std::size_t start = b.size();
    u16(b, 0);
    u16(b, static_cast<unsigned>(p.rows));
    u32(b, 0);
    for (int r = 0; r < p.rows; ++r) {
      for (int c = 0; c < t.channels; ++c) {
        const Event* e = at(p, r, c);
        if (e == nullptr) continue;
        const auto [command, value] = scream_effect(*e, true);
        // One bit for each field that follows: note, instrument, volume, command. The fields must
        // then be written in that same order.
        const int mask =
            (has(e, 0) ? 1 : 0) | (has(e, 1) ? 2 : 0) | (e->volume >= 0 ? 4 : 0) | (command ? 8 : 0);
        // Channels count from 1, as 0 ends the row. The top bit says that a mask byte follows.
        u8(b, (c + 1) | 0x80);
        u8(b, mask);
        if (mask & 1) u8(b, e->note == kKeyOff ? 255 : 60 + e->note);
        if (mask & 2) u8(b, e->instrument);
        if (mask & 4) u8(b, e->volume);
        if (mask & 8) {
          u8(b, command);
          u8(b, value);
        }
      }
      u8(b, 0);
    }
    // Unlike in S3M, the length leaves out the pattern's header of 8 bytes.
    put16_at(b, start, static_cast<unsigned>(b.size() - start - 8));
  }
  for (std::size_t i = 0; i < t.samples.size(); ++i) {
    put32_at(b, data_pointer[i], static_cast<std::uint32_t>(b.size()));
    for (const std::int16_t v : t.samples[i].data) {
      if (t.samples[i].sixteen_bit) {
        u16(b, static_cast<std::uint16_t>(v));
      } else {
        u8(b, high_byte(v) & 0xFF);
      }
    }
  }
  return b;
}

// --- MTM -----------------------------------------------------------------------------

std::vector<std::uint8_t> mtm(const Tune& t) {
  // Tracks are the patterns' channels, stored once each (track 0 is the
  // empty one and is not stored).
  std::vector<Bytes> tracks;
  std::vector<std::vector<int>> sequence;
  for (const Pattern& p : t.patterns) {
    std::vector<int> row_of(32, 0);
    for (int c = 0; c < t.channels; ++c) {
      Bytes track;
      bool any = false;
      for (int r = 0; r < 64; ++r) {
        const Event* e = at(p, r, c);
        int note = 0, ins = 0, effect = 0, value = 0;
        if (e) {
          any = true;
          // Note 0 means an empty cell, so the lowest note, -12, is stored as 12.
          if (e->note >= -12 && e->note <= 23) note = 24 + e->note;
          ins = e->instrument;
          std::tie(effect, value) = protracker_effect(*e);
          if (e->fx == Fx::None && e->volume >= 0) std::tie(effect, value) = std::pair{0xC, e->volume};
        }
        // Six bits of note and six of instrument share the first bytes with the effect. Note 24,
        // instrument 1 and volume 48 become 60 1C 30.
        u8(track, note << 2 | ins >> 4);
        u8(track, (ins & 15) << 4 | effect);
        u8(track, value);
      }
      if (!any) continue;
      tracks.push_back(track);
      // Taken after the track was added, so numbering starts at 1 and 0 is left for the empty
      // track.
      row_of[c] = static_cast<int>(tracks.size());
    }
    sequence.push_back(row_of);
  }
  Bytes b;
  text(b, "MTM", 3);
  u8(b, 0x10);
  text(b, t.title, 20);
  u16(b, static_cast<unsigned>(tracks.size()));
  // Stores the number of the last pattern, and next to it that of the last order, not how many
  // there are. Both lists must therefore hold at least one entry.
  u8(b, pattern_count(t) - 1);
  u8(b, static_cast<int>(t.orders.size()) - 1);
  u16(b, 0);  // no comment
  u8(b, static_cast<int>(t.samples.size()));
  u8(b, 0);
  u8(b, 64);
  u8(b, t.channels);
  static const int kLayout[4] = {4, 11, 11, 4};  // L R R L at half width
  for (int c = 0; c < 32; ++c) u8(b, kLayout[c % 4]);
  for (const Sample& s : t.samples) {
    text(b, s.name, 22);
    u32(b, static_cast<std::uint32_t>(s.data.size()));
    u32(b, static_cast<std::uint32_t>(s.loop_start));
    u32(b, static_cast<std::uint32_t>(s.loop_end));
    u8(b, 0);
    u8(b, s.volume);
    u8(b, 0);
  }
  for (int i = 0; i < 128; ++i) u8(b, i < static_cast<int>(t.orders.size()) ? t.orders[i] : 0);
  // The tracks must come before the table that numbers them, and the sample data last. Nothing in
  // the file points to these blocks, and readers find them by counting.
  for (const Bytes& track : tracks) b.insert(b.end(), track.begin(), track.end());
  for (const std::vector<int>& row_of : sequence)
    for (const int track : row_of) u16(b, static_cast<unsigned>(track));
  // The samples are unsigned, so the signed high byte is moved up by 128: 46 becomes 174 and -47
  // becomes 81.
  for (const Sample& s : t.samples)
    for (const std::int16_t v : s.data) u8(b, high_byte(v) + 128);
  return b;
}

}  // namespace tracker
