// The AMF byte layout: header, order table, sample headers, the track map,
// track bodies and sample data, back to back with exact counts. Everything is
// checked before a byte is written, so a refused module never half-writes.
#include "issue/music/amf_writer.h"

#include <algorithm>
#include <set>
#include <string>

namespace amf {
namespace {

// Turns a Module into the bytes of an AMF file. write first calls check, which tests the counts,
// samples, orders and tracks and leaves through refuse, a FormatError, at the first broken rule.
// The put functions then append each section to one growing vector. Sections refer to each other
// by count and number, so the order of the writes is part of the format. A last refusal, for size,
// comes when the vector is complete, and the throw discards it.
[[noreturn]] void refuse(const std::string& what) { throw FormatError(what); }

// Keeps the low eight bits only, so values must already be in range; check sees to that for the
// module's counts.
void put8(std::vector<std::uint8_t>& out, unsigned value) { out.push_back(static_cast<std::uint8_t>(value)); }
// Low byte first: 0x1234 is written as 34 12. put32 builds on this and writes its low half first.
void put16(std::vector<std::uint8_t>& out, unsigned value) {
  put8(out, value & 0xFF);
  put8(out, (value >> 8) & 0xFF);
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
// Always writes width bytes, padding with zeros. A text that fills the width gets no closing zero,
// and a longer one would be cut, which is why check limits titles and names to 32.
void put_text(std::vector<std::uint8_t>& out, const std::string& text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    put8(out, i < text.size() ? static_cast<unsigned char>(text[i]) : 0);
}

int as_signed(std::uint8_t value) { return static_cast<std::int8_t>(value); }

// Effects whose value both players read the same way, with the values allowed.
bool effect_value_ok(std::uint8_t command, std::uint8_t value, std::string& why) {
  // Slides and pans are two's complement bytes: 0xF1 is -15, the lowest slide allowed, and 0xF0,
  // or -16, is refused. why is set only when the result is false.
  const int s = as_signed(value);
  switch (command) {
    case cmd::kSpeed:
      if (value >= 1 && value <= 31) return true;
      why = "speed must be 1..31";
      return false;
    case cmd::kVolumeSlide:
    case cmd::kTonePortaSlide:
    case cmd::kVibratoSlide:
      if (s != 0 && s >= -15 && s <= 15) return true;
      why = "slide must be -15..-1 or 1..15";
      return false;
    case cmd::kVolume:
      if (value <= 64) return true;
      why = "volume must be 0..64";
      return false;
    case cmd::kPortamento:
    case cmd::kTonePorta:
    case cmd::kArpeggio:
    case cmd::kVibrato:
    case cmd::kOffset:
      if (value != 0) return true;
      why = "a value of 0 means 'reuse the last one', which the players keep differently";
      return false;
    // Byte 0x10 is row 16 in binary but row 10 in BCD; up to 9 the two readings agree.
    case cmd::kPatternBreak:
      if (value <= 9) return true;
      why = "pattern break rows above 9 are read as BCD by one player and binary by the other";
      return false;
    case cmd::kFineVolumeSlide:
      if (value >= 1 && value <= 15) return true;
      why = "fine volume slide must be 1..15 (up): the players read slides down apart";
      return false;
    case cmd::kJump: return true;  // checked against the order count by the caller
    case cmd::kRetrigger:
    case cmd::kNoteDelay:
    case cmd::kNoteCut:
      if (value >= 1 && value <= 15) return true;
      why = "ticks must be 1..15";
      return false;
    case cmd::kTempo:
      // One higher than the lowest header tempo, which check accepts from 32, so the two limits
      // cannot share a test.
      if (value >= 33) return true;
      why = "tempo must be 33..255";
      return false;
    case cmd::kPan:
      if (s >= -64 && s <= 63) return true;
      why = "pan must be -64..63";
      return false;
    // Anything without a case above is refused, so a new effect needs its own case before
    // check_track lets it through.
    default: why = "this effect is played differently by libxmp and libopenmpt (or not at all)"; return false;
  }
}

// Goes through the events once, with flags for what the current row already holds. A row may have
// an instrument, a note and an effect, each optional, at most once and in that order.
void check_track(const Track& track, std::size_t index, const Module& module, int rows) {
  const std::string where = "track " + std::to_string(index + 1);
  int last_row = -1;
  bool note_on_row = false, effect_on_row = false, instrument_on_row = false;
  for (const Event& e : track) {
    const std::string at = where + " row " + std::to_string(e.row);
    if (e.row >= rows) refuse(at + ": row beyond the pattern's " + std::to_string(rows) + " rows");
    if (e.row < last_row) refuse(at + ": events must be in row order");
    // Has to run before last_row is updated; otherwise the flags would never clear and a note on a
    // second row would be refused.
    if (e.row != last_row) note_on_row = effect_on_row = instrument_on_row = false;
    last_row = e.row;
    // Below 0x7F the command byte is itself the note number, and value is its volume. From 0x7F up
    // it names an instrument change or an effect.
    if (e.command < 0x7F) {
      if (e.command < kMinNote || e.command > kMaxNote)
        refuse(at + ": note " + std::to_string(e.command) + " outside " + std::to_string(kMinNote) + ".." +
               std::to_string(kMaxNote));
      if (e.value > 64 && e.value != kKeepVolume) refuse(at + ": note volume must be 0..64");
      if (note_on_row || effect_on_row) refuse(at + ": one note a row, before the row's effect");
      note_on_row = true;
    } else if (e.command == cmd::kInstrument) {
      // Samples count from 0 here, unlike track numbers in the orders, which count from 1.
      if (e.value >= module.samples.size()) refuse(at + ": instrument names a sample that does not exist");
      if (instrument_on_row || note_on_row || effect_on_row)
        refuse(at + ": the instrument comes first in its row");
      instrument_on_row = true;
    } else {
      std::string why;
      if (!effect_value_ok(e.command, e.value, why)) refuse(at + ": " + why);
      // Orders count from 0 too: with ten of them, jumps to 0 through 9 are valid.
      if (e.command == cmd::kJump && e.value >= module.orders.size())
        refuse(at + ": jump beyond the last order");
      if (effect_on_row) refuse(at + ": one effect a row");
      effect_on_row = true;
    }
  }
}

void check(const Module& m) {
  if (m.title.size() > 32) refuse("title longer than 32 bytes");
  const std::size_t channels = m.pans.size();
  if (channels < 1 || channels > kMaxChannels) refuse("a module needs 1 to 32 channels");
  for (std::size_t c = 0; c < channels; ++c)
    if (m.pans[c] < -64 || m.pans[c] > 63)
      refuse("pan of channel " + std::to_string(c + 1) + " outside -64..63");
  if (m.tempo_bpm < 32) refuse("tempo must be 32..255");
  if (m.speed < 1 || m.speed > 31) refuse("speed must be 1..31");
  // These upper limits match the header fields in write: one byte each for samples and orders, two
  // for tracks.
  if (m.samples.empty() || m.samples.size() > 255) refuse("a module needs 1 to 255 samples");
  if (m.orders.empty() || m.orders.size() > 255) refuse("a module needs 1 to 255 orders");
  if (m.tracks.empty() || m.tracks.size() > 65535) refuse("a module needs 1 to 65535 tracks");

  for (std::size_t i = 0; i < m.samples.size(); ++i) {
    const Sample& s = m.samples[i];
    const std::string where = "sample " + std::to_string(i + 1) + " '" + s.name + "'";
    if (s.name.size() > 32) refuse(where + ": name longer than 32 bytes");
    if (s.data.empty()) refuse(where + ": no data");
    if (s.rate_hz == 0) refuse(where + ": rate 0");
    if (s.volume > 64) refuse(where + ": volume above 64");
    const bool one_shot = s.loop_start == 0 && s.loop_end == 0;
    // With a start of 100, an end of 102 is refused and 103 accepted, provided the data has at
    // least 103 bytes. The end may equal the length.
    if (!one_shot && !(s.loop_start + 2 < s.loop_end && s.loop_end <= s.data.size()))
      refuse(where + ": a loop needs start + 2 < end <= length (or 0 and 0 for none)");
  }

  // Holds the rows of the longest order that uses each track; 0 means no order uses it.
  std::vector<int> rows_of_track(m.tracks.size(), 0);
  for (std::size_t o = 0; o < m.orders.size(); ++o) {
    const Order& order = m.orders[o];
    const std::string where = "order " + std::to_string(o);
    if (order.rows < 1 || order.rows > kMaxRows) refuse(where + ": 1 to 64 rows");
    if (order.tracks.size() != channels) refuse(where + ": one track per channel");
    for (const std::uint16_t t : order.tracks) {
      // Track numbers count from 1 and 0 names no track, so t may equal the number of tracks and
      // the index is t - 1.
      if (t > m.tracks.size())
        refuse(where + ": names track " + std::to_string(t) + ", which does not exist");
      if (t != 0) rows_of_track[t - 1] = std::max<int>(rows_of_track[t - 1], order.rows);
    }
  }
  // The longest order sets the limit here, and the loop after it tests the shorter ones. If orders
  // of 64 and 32 rows share a track with an event on row 40, it passes here and is refused there.
  // Unused tracks are held to kMaxRows.
  for (std::size_t t = 0; t < m.tracks.size(); ++t)
    check_track(m.tracks[t], t, m, rows_of_track[t] == 0 ? kMaxRows : rows_of_track[t]);
  // A shared track must fit every pattern that plays it.
  for (std::size_t o = 0; o < m.orders.size(); ++o)
    for (const std::uint16_t t : m.orders[o].tracks)
      if (t != 0)
        for (const Event& e : m.tracks[t - 1])
          if (e.row >= m.orders[o].rows)
            refuse("track " + std::to_string(t) + " has events beyond order " + std::to_string(o) +
                   "'s rows");
}

}  // namespace

std::vector<std::uint8_t> write(const Module& m) {
  // Must come first: the casts below cut counts to one or two bytes, and the pan table reads
  // m.pans[0], which needs at least one channel.
  check(m);
  const std::size_t channels = m.pans.size();
  std::vector<std::uint8_t> out;

  out.insert(out.end(), {'A', 'M', 'F', kRevision});
  put_text(out, m.title, 32);
  put8(out, static_cast<unsigned>(m.samples.size()));
  put8(out, static_cast<unsigned>(m.orders.size()));
  put16(out, static_cast<unsigned>(m.tracks.size()));
  put8(out, static_cast<unsigned>(channels));
  // libxmp 4.5.0 takes entry 31 alone, for channel 0: keep it equal to
  // channel 0's pan so both players place channel 0 alike.
  for (int c = 0; c < kMaxChannels; ++c) {
    // All 32 entries are written whatever the channel count. With four channels, entries 0 to 3
    // are their own pans, 4 to 30 are 0, and 31 repeats entry 0. With 32 channels, entry 31 keeps
    // its own pan.
    std::int8_t pan = c < static_cast<int>(channels) ? m.pans[c] : 0;
    if (c == kMaxChannels - 1 && channels < kMaxChannels) pan = m.pans[0];
    put8(out, static_cast<std::uint8_t>(pan));
  }
  put8(out, m.tempo_bpm);
  put8(out, m.speed);

  // No track count is written per order; the channel count in the header implies it, and check has
  // made sure that each order has that many.
  for (const Order& order : m.orders) {
    put16(out, order.rows);
    for (const std::uint16_t t : order.tracks) put16(out, t);
  }

  for (std::size_t i = 0; i < m.samples.size(); ++i) {
    const Sample& s = m.samples[i];
    put8(out, 1);  // type: libopenmpt loops only samples whose type is not 0
    put_text(out, s.name, 32);
    put_text(out, "", 13);
    // Numbered from 1 in the order the last loop appends the data, so both loops must walk
    // m.samples alike.
    put32(out, static_cast<std::uint32_t>(i + 1));  // the data block of this header
    put32(out, static_cast<std::uint32_t>(s.data.size()));
    put16(out, s.rate_hz);
    put8(out, s.volume);
    put32(out, s.loop_start);
    put32(out, s.loop_end);
  }

  // Entry t names body t, so the numbers in the order table lead straight to the bodies written
  // next, in the order of m.tracks.
  for (std::size_t t = 1; t <= m.tracks.size(); ++t) put16(out, static_cast<unsigned>(t));  // identity map

  for (const Track& track : m.tracks) {
    // Three events give a count of 4, and the body takes 2 + 1 + 4 * 3 = 15 bytes. An empty track
    // still has a count of 1, for its marker.
    put16(out, static_cast<unsigned>(track.size() + 1));  // the end marker counts
    put8(out, 0);
    for (const Event& e : track) {
      put8(out, e.row);
      put8(out, e.command);
      put8(out, e.value);
    }
    out.insert(out.end(), {0xFF, 0xFF, 0xFF});
  }

  for (const Sample& s : m.samples) out.insert(out.end(), s.data.begin(), s.data.end());

  // Tested here rather than in check because the size is known only once every section is
  // appended.
  if (out.size() < kMinFileBytes)
    refuse("module of " + std::to_string(out.size()) +
           " bytes: libxmp refuses files under 256 bytes; add sample data");
  return out;
}

}  // namespace amf
