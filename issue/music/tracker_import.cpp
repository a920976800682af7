// From libxmp's module data to an amf::Module.
//
// The walk goes through the orders as they are listed, channel by channel,
// and keeps what a player keeps between rows (the instrument in use, the
// values that slides reuse), so each AMF event says in full what the
// tracker's event meant. AMF has no instrument layer: every (instrument,
// sample) pair a note reaches becomes one AMF sample, tuned so that its
// notes fall inside the range both players agree on.
#include "issue/music/tracker_import.h"

#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

namespace music {
namespace {

// Effect numbers as libxmp's loaders store them in struct xmp_event.
namespace fx {
// A number with no constant here falls to the default case of translate(), which leaves the effect
// out and reports it by its hex number, so supporting a new effect takes both a constant and a
// case.
constexpr int kArpeggio = 0x00, kPortaUp = 0x01, kPortaDown = 0x02, kTonePorta = 0x03, kVibrato = 0x04;
constexpr int kTonePortaSlide = 0x05, kVibratoSlide = 0x06, kTremolo = 0x07, kSetPan = 0x08, kOffset = 0x09;
constexpr int kVolumeSlide = 0x0a, kJump = 0x0b, kVolume = 0x0c, kBreak = 0x0d, kExtended = 0x0e,
              kSpeed = 0x0f;
constexpr int kGlobalVolume = 0x10, kGlobalSlide = 0x11, kKeyOff = 0x14, kEnvelopePosition = 0x15;
constexpr int kPanSlide = 0x19, kMultiRetrig = 0x1b, kTremor = 0x1d, kExtraFinePorta = 0x21;
constexpr int kChannelVolume = 0x80, kChannelSlide = 0x81, kChannelFineSlide = 0x82, kInstrumentAction = 0x83;
constexpr int kFilterCutoff = 0x84, kFilterResonance = 0x85, kItTempo = 0x87, kRowDelay = 0x88,
              kItPanSlide = 0x89;
constexpr int kPanbrello = 0x8a, kPanbrelloWave = 0x8b, kHighOffset = 0x8c, kSurround = 0x8d,
              kHexBreak = 0x8e;
constexpr int kReverse = 0x8f, kS3mSpeed = 0xa3, kVolumeSlide2 = 0xa4, kFineVolumeSlide = 0xa5,
              kFinetune = 0xa6;
constexpr int kS3mTempo = 0xab, kFineVibrato = 0xac, kFineVolumeUp = 0xad, kFineVolumeDown = 0xae;
constexpr int kFinePortaUp = 0xaf, kFinePortaDown = 0xb0, kPatternDelay = 0xb3, kS3mArpeggio = 0xb4;
constexpr int kPanSlideNoMemory = 0xb5, kVolumeUp2 = 0xc0, kVolumeDown2 = 0xc1, kFineVolumeUp2 = 0xc2;
constexpr int kFineVolumeDown2 = 0xc3;
}  // namespace fx

// Sub-effects of kExtended (the high nibble of its value).
namespace ex {
// The constants run from 0x0 to 0xe; the one nibble left, 0xf, is what the default case of
// extended() handles.
constexpr int kFilter = 0x0, kFinePortaUp = 0x1, kFinePortaDown = 0x2, kGlissando = 0x3, kVibratoWave = 0x4;
constexpr int kFinetune = 0x5, kPatternLoop = 0x6, kTremoloWave = 0x7, kPan = 0x8, kRetrigger = 0x9;
constexpr int kFineVolumeUp = 0xa, kFineVolumeDown = 0xb, kCut = 0xc, kDelay = 0xd, kPatternDelay = 0xe;
}  // namespace ex

// plan_orders() cuts longer patterns at this length. The messages there spell the limit out as 64,
// so they have to change along with it.
constexpr int kRowsPerOrder = amf::kMaxRows;

// A default Place ({}) has order -1, and Report then prints no position. Rows count within the
// tracker's pattern, so code working on a Stretch has to add its first_row.
struct Place {
  int order = -1;   // the tracker's order index; -1: the module as a whole
  int row = 0;      // row of the tracker's pattern
  int channel = 0;  // 1-based
};

// One line per kind: where it first happened, and how often after that.
class Report {
 public:
  explicit Report(std::string name) : name_(std::move(name)) {}

  void approximate(const std::string& kind, const Place& at, const std::string& what) {
    add(kind, at, what, false);
  }
  // Records the refusal and returns, so the walk goes on and one run can list all the reasons it
  // meets. Callers still have to hand back something usable; run() throws before a module is
  // assembled.
  void refuse(const std::string& kind, const Place& at, const std::string& what) {
    add(kind, at, what, true);
  }
  bool refused() const { return refused_; }

  // Lists the kinds in the order they first came up, not in the map's alphabetical order. Five
  // events of one kind give one line with the place of the first and "(and 4 more)".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const std::string& kind : order_) {
      const Entry& e = entries_.at(kind);
      std::string line = name_ + ": ";
      if (e.at.order >= 0)
        line += "order " + std::to_string(e.at.order) + " row " + std::to_string(e.at.row) + " channel " +
                std::to_string(e.at.channel) + ": ";
      line += e.what;
      if (e.more > 0) line += " (and " + std::to_string(e.more) + " more)";
      out.push_back(line);
    }
    return out;
  }

  // For conditions the next steps could not work with, such as having no stretch at all; it leaves
  // by exception instead of waiting for the check in run().
  [[noreturn]] void fail_now(const std::string& kind, const Place& at, const std::string& what) {
    refuse(kind, at, what);
    throw_refusal();
  }

  // The exception's message is the first refused entry, while the attached lines hold the whole
  // report, approximations included.
  [[noreturn]] void throw_refusal() const {
    std::vector<std::string> all = lines();
    std::string first;
    for (const std::string& kind : order_)
      if (entries_.at(kind).refused) {
        first = entries_.at(kind).what;
        break;
      }
    throw ImportError(name_ + ": " + first, all);
  }

 private:
  struct Entry {
    Place at;
    std::string what;
    bool refused = false;
    int more = 0;
  };
  // The first report of a kind fixes its place, text and severity; later ones just raise the count
  // and their text is dropped. A kind should therefore be used for approximations or for refusals,
  // not for both.
  void add(const std::string& kind, const Place& at, const std::string& what, bool refused) {
    auto [it, fresh] = entries_.try_emplace(kind);
    if (fresh) {
      it->second = {at, refused ? what + ": refused" : what, refused, 0};
      order_.push_back(kind);
    } else {
      ++it->second.more;
    }
    // Sticky: an approximation reported after a refusal does not clear it.
    refused_ = refused_ || refused;
  }
  std::string name_;
  std::map<std::string, Entry> entries_;
  // The kinds in order of first appearance, since entries_ is sorted by name.
  std::vector<std::string> order_;
  bool refused_ = false;
};

// An effect in AMF form: on its own channel's row, or (jump, break, speed,
// tempo) on any channel of the row.
struct Effect {
  std::uint8_t command = 0;
  std::uint8_t value = 0;
};

// One channel's row in AMF terms. The three slots are independent, and assemble() writes those
// that are set as events in this order: sample, note, effect.
struct Cell {
  std::optional<std::uint8_t> sample;                         // instrument event: sample - 1
  std::optional<std::pair<std::uint8_t, std::uint8_t>> note;  // note, volume
  // A row has room for one. convert() fills it from the tracker's event, fade_out() may use it
  // when it is free, and place_controls() looks for cells where it is still empty.
  std::optional<Effect> effect;
};

// One AMF order: a stretch of at most 64 rows of one tracker order.
struct Stretch {
  int source_order = 0;
  int pattern = 0;
  int first_row = 0;
  int rows = 0;
  // False for the leading pieces of a cut pattern. A break inside such a piece would land in the
  // next piece of the same pattern, so place_controls() adds a jump there.
  bool last_of_pattern = true;
};

// The row-wide effects of one AMF row.
struct RowControl {
  // jump is a tracker order and break_row a tracker row; place_controls() turns them into AMF
  // numbers. When two channels of a row set the same one, the later channel wins, because channels
  // are converted left to right.
  std::optional<int> speed, tempo, jump, break_row;
};

// A sample as one tracker (instrument, sample) pair plays it.
struct Voice {
  int instrument = 0;
  int sub = 0;
  // They start inverted so that the first key sets both, and so that high < low tells
  // scan_voices() that this is the voice's first note.
  int low = 1000, high = -1000;  // lowest and highest key played, before the octave shift
  Place first;                   // where it first plays
  int octaves = 0;               // AMF note = key + 12 * octaves
  // Set by make_samples(). It stays -1 when the voice was refused, and convert() then treats its
  // notes as having no sample.
  int amf_index = -1;
};

// fin counts 128ths of a semitone: xpo 2 with fin 64 gives 2.5 semitones.
double semitones_of(int xpo, int fin) { return xpo + fin / 128.0; }

// Converts one module, once: the steps of run() build up the members below, and each step reads
// what the earlier ones left. The module and the report are held by reference and must outlive the
// converter.
class Converter {
 public:
  Converter(const xmp_module& m, int vol_base, bool linear, Report& report)
      : m_(m), vol_base_(vol_base), linear_(linear), report_(report) {}

  amf::Module run() {
    // The order of these steps matters. Keys must all be scanned before a sample's octave shift
    // can be chosen, events need the sample numbers and default volumes, and the row-wide effects
    // are placed last, when it is known which cells are free.
    plan_orders();
    pick_channels();
    scan_voices();
    make_samples();
    convert_events();
    close_the_loop();
    place_controls();
    // Refusals gathered along the way surface here, so assemble() never runs on a refused tune.
    if (report_.refused()) report_.throw_refusal();
    return assemble();
  }

 private:
  // --- orders -------------------------------------------------------------------------

  void plan_orders() {
    // One entry per tracker order, at least one in all, and -1 until a stretch is made for it.
    // Skipped orders and those after the end marker keep -1, which stretch_of_order() steps over.
    first_stretch_.assign(static_cast<std::size_t>(std::max(m_.len, 1)), -1);
    for (int o = 0; o < m_.len; ++o) {
      const int p = m_.xxo[o];
      if (p == 0xFF) break;     // the end of the song (S3M, IT)
      if (p == 0xFE) continue;  // a marker the players skip
      if (p >= m_.pat) {
        report_.approximate("marker", {o, 0, 1}, "order " + std::to_string(o) + " names no pattern: skipped");
        continue;
      }
      const int rows = m_.xxp[p]->rows;
      first_stretch_[o] = static_cast<int>(stretches_.size());
      // A pattern of 150 rows becomes stretches of 64, 64 and 22 rows starting at rows 0, 64 and
      // 128; just the third is marked as the last of its pattern.
      for (int first = 0; first < rows; first += kRowsPerOrder) {
        const int n = std::min(kRowsPerOrder, rows - first);
        stretches_.push_back({o, p, first, n, first + n >= rows});
      }
      if (rows > kRowsPerOrder)
        report_.approximate("long pattern", {o, kRowsPerOrder, 1},
                            "pattern of " + std::to_string(rows) + " rows: played as " +
                                std::to_string((rows + kRowsPerOrder - 1) / kRowsPerOrder) +
                                " AMF orders of at most 64");
    }
    // Later steps count on at least one stretch: close_the_loop() takes the last one and
    // assemble() the front one.
    if (stretches_.empty()) report_.fail_now("empty", {}, "no pattern is played: nothing to convert");
    // With at most 255 orders, each AMF order number also fits the single byte of a jump's value.
    if (stretches_.size() > 255)
      report_.fail_now("orders", {}, std::to_string(stretches_.size()) + " orders of 64 rows; AMF holds 255");
  }

  // channel is the tracker's own channel number, not a position in channels_, and row counts from
  // the start of the stretch. The data is reached through the pattern's table of track numbers, as
  // patterns may share tracks.
  const xmp_event& event(const Stretch& s, int channel, int row) const {
    return m_.xxt[m_.xxp[s.pattern]->index[channel]]->event[s.first_row + row];
  }

  // Volumes and both effect slots count too, so a channel that carries nothing but, say, speed
  // changes is not blank and is kept.
  static bool blank(const xmp_event& e) {
    return e.note == 0 && e.ins == 0 && e.vol == 0 && e.fxt == 0 && e.fxp == 0 && e.f2t == 0 && e.f2p == 0;
  }

  // --- channels -----------------------------------------------------------------------

  void pick_channels() {
    std::vector<bool> used(static_cast<std::size_t>(m_.chn), false);
    bool notes = false;
    for (const Stretch& s : stretches_)
      for (int c = 0; c < m_.chn; ++c)
        for (int r = 0; r < s.rows; ++r) {
          const xmp_event& e = event(s, c, r);
          if (!blank(e)) used[c] = true;
          // Keys run from 1 to XMP_MAX_KEYS; key off, cut and fade are codes outside that range
          // and do not count as notes.
          if (e.note > 0 && e.note <= XMP_MAX_KEYS) notes = true;
        }
    for (int c = 0; c < m_.chn; ++c)
      if (used[c]) channels_.push_back(c);
    if (!notes) report_.fail_now("empty", {}, "no notes in any pattern: nothing would play");
    const int unused = m_.chn - static_cast<int>(channels_.size());
    if (static_cast<int>(channels_.size()) > kMaxImportChannels)
      report_.fail_now("channels", {0, 0, channels_[kMaxImportChannels] + 1},
                       std::to_string(channels_.size()) + " channels play; the magazine plays " +
                           std::to_string(kMaxImportChannels) +
                           " (two of its 32 are kept for sound effects)");
    if (unused > 0)
      report_.approximate(
          "unused channels", {},
          std::to_string(unused) + " of " + std::to_string(m_.chn) + " channels hold nothing: left out");
    // The layout goes by the position among the kept channels, not by the tracker's channel
    // number, because that is how assemble() assigns the pans it writes.
    for (std::size_t i = 0; i < channels_.size(); ++i) {
      const int c = channels_[i];
      const int layout = (i % 4 == 0 || i % 4 == 3) ? 64 : 192;  // L R R L at half width
      // 128 is the centre, so 64 and 192 are half way out to each side, matching the -32 and 32
      // that assemble() writes. A difference of up to 16 passes without a report.
      if (std::abs(m_.xxc[c].pan - layout) > 16)
        report_.approximate(
            "pans", {0, 0, c + 1},
            "channel pans: written as L R R L at half width, the layout every player places alike");
      if (m_.xxc[c].vol != 64 && m_.xxc[c].vol != 0)
        report_.approximate("channel volume", {0, 0, c + 1},
                            "channel volume has no AMF form: played at full volume");
      if (m_.xxc[c].flg & XMP_CHANNEL_SURROUND)
        report_.approximate("surround", {0, 0, c + 1}, "surround channel: played as a plain channel");
    }
  }

  // --- voices (instrument, sample) -------------------------------------------------------

  // The voice a key of an instrument plays, or null when it plays nothing.
  Voice* voice_for(int instrument, int key, bool create, int* amf_key) {
    // Both numbers are zero-based, one less than in the tracker's event. The result in amf_key
    // includes the key map's transpose but not yet the octave shift, and it counts only when a
    // voice is returned.
    if (instrument < 0 || instrument >= m_.ins || key < 0 || key >= XMP_MAX_KEYS) return nullptr;
    const xmp_instrument& in = m_.xxi[instrument];
    const int sub = in.map[key].ins;
    if (sub == 0xFF || sub >= in.nsm) return nullptr;
    if (in.sub[sub].sid < 0 || in.sub[sub].sid >= m_.smp) return nullptr;
    *amf_key = key + in.map[key].xpo;
    // Two keys of an instrument that map to different samples are different voices; two
    // instruments sharing a sample are as well, since tuning, volume and envelope may differ.
    const auto id = std::make_pair(instrument, sub);
    auto it = voices_.find(id);
    if (it == voices_.end()) {
      // scan_voices() creates voices and convert() just looks them up, so the conversion cannot
      // meet a voice that had no chance to get a sample.
      if (!create) return nullptr;
      Voice fresh;
      fresh.instrument = instrument;
      fresh.sub = sub;
      it = voices_.emplace(id, fresh).first;
    }
    // The address stays valid while more voices are added, because a std::map does not move its
    // elements.
    return &it->second;
  }

  // Finds the full range of keys each voice plays before any note is written, as one octave shift
  // has to suit all of them. The instrument in use carries over from stretch to stretch, since a
  // note without an instrument number plays the last one given.
  void scan_voices() {
    for (std::size_t k = 0; k < channels_.size(); ++k) {
      int instrument = -1;
      for (const Stretch& s : stretches_)
        for (int r = 0; r < s.rows; ++r) {
          const xmp_event& e = event(s, channels_[k], r);
          if (e.ins > 0) instrument = e.ins - 1;
          if (e.note == 0 || e.note > XMP_MAX_KEYS) continue;
          int key = 0;
          Voice* v = voice_for(instrument, e.note - 1, true, &key);
          if (v == nullptr) continue;
          if (v->high < v->low) v->first = {s.source_order, s.first_row + r, channels_[k] + 1};
          v->low = std::min(v->low, key);
          v->high = std::max(v->high, key);
        }
    }
  }

  // --- samples ---------------------------------------------------------------------------

  // A sample's data as unsigned 8 bits with a loop both players honour.
  struct Data {
    // Equal loop points, as in the initial 0 and 0, mean that the sample does not loop.
    std::vector<std::uint8_t> bytes;
    std::uint32_t loop_start = 0, loop_end = 0;
  };

  // Brings the data to unsigned 8 bits first, then settles the loop on those bytes. The early
  // returns leave a sample without a loop. make_samples() keeps the result per sample number, so
  // these reports come once per sample even when several voices share it.
  Data convert_data(int sid, const Place& at) {
    const xmp_sample& xs = m_.xxs[sid];
    Data d;
    const bool wide = (xs.flg & XMP_SAMPLE_16BIT) != 0;
    if (xs.flg & XMP_SAMPLE_SYNTH)
      report_.approximate("synth sample", at, "synthesized instrument has no AMF form: played as silence");
    const int length = (xs.flg & XMP_SAMPLE_SYNTH) || xs.data == nullptr ? 0 : std::max(0, xs.len);
    d.bytes.resize(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
      int v = 0;
      if (wide) {
        // Adding 128 before the shift rounds to the nearest step: 200 becomes 1 where a plain
        // shift gives 0. At the top, 32767 rounds up to 128, which is why the value is clamped to
        // 127 below.
        v = (reinterpret_cast<const std::int16_t*>(xs.data)[i] + 128) >> 8;
      } else {
        v = static_cast<std::int8_t>(xs.data[i]);
      }
      d.bytes[i] = static_cast<std::uint8_t>(std::clamp(v, -128, 127) + 128);
    }
    if (wide)
      report_.approximate("16-bit", at, "16-bit sample: reduced to 8 bits (AMF holds 8-bit samples only)");
    if (d.bytes.empty()) {
      // Sixteen bytes at 0x80, the midpoint of unsigned samples, are silence. They keep the AMF
      // sample from being empty, so notes on it still have something to refer to.
      d.bytes.assign(16, 0x80);
      if (!(xs.flg & XMP_SAMPLE_SYNTH))
        report_.approximate("empty sample", at, "empty sample: a short silence");
      return d;
    }
    int start = xs.lps, end = xs.lpe;
    bool loops = (xs.flg & XMP_SAMPLE_LOOP) != 0;
    bool bidir = (xs.flg & XMP_SAMPLE_LOOP_BIDIR) != 0;
    // A normal loop takes precedence; the sustain loop is considered just when there is none.
    if (!loops && (xs.flg & XMP_SAMPLE_SLOOP)) {
      report_.approximate("sustain loop", at, "sustain loop: loops for good (AMF has no release)");
      loops = true;
      bidir = (xs.flg & XMP_SAMPLE_SLOOP_BIDIR) != 0;
    }
    if (xs.flg & XMP_SAMPLE_LOOP_REVERSE)
      report_.approximate("backward loop", at, "backward loop: played forward (AMF loops forward only)");
    end = std::min(end, length);
    // A loop that is missing, starts below zero or is empty after the end was clamped to the data
    // leaves a one-shot sample with its full length.
    if (!loops || start < 0 || end - start < 1) return d;
    // The cut also puts the loop's end at the end of the data, which the unrolling and repeating
    // below need, as they append there.
    d.bytes.resize(static_cast<std::size_t>(end));  // nothing after the loop is ever heard
    // Neither turning point is doubled: a loop a b c d grows to a b c d c b and then starts again
    // at a. A single-sample loop has nothing to turn back over.
    if (bidir && end - start > 1) {
      // Forward then back, as a ping-pong loop sounds: one forward loop of
      // twice the length.
      for (int i = end - 2; i > start; --i) d.bytes.push_back(d.bytes[i]);
      report_.approximate("ping-pong loop", at,
                          "ping-pong loop: unrolled into a forward loop of twice its length");
    }
    // Both players need a loop of at least 3 bytes; repeating a shorter one
    // sounds the same.
    const std::vector<std::uint8_t> once(d.bytes.begin() + start, d.bytes.end());
    while (d.bytes.size() - start < 3) d.bytes.insert(d.bytes.end(), once.begin(), once.end());
    // The end is exclusive and is taken after the loop has grown: a loop of 2 bytes was repeated
    // to 4, one of 1 byte to 3.
    d.loop_start = static_cast<std::uint32_t>(start);
    d.loop_end = static_cast<std::uint32_t>(d.bytes.size());
    return d;
  }

  // Makes one AMF sample per voice: picks the octave shift, converts the data or reuses it, bakes
  // in what AMF has no field for, and numbers the sample. A voice that is refused is skipped and
  // the walk goes on to the next.
  void make_samples() {
    std::map<int, Data> data_of;
    for (auto& [id, v] : voices_) {
      if (v.high < v.low) continue;
      const xmp_instrument& in = m_.xxi[v.instrument];
      const xmp_subinstrument& sub = in.sub[v.sub];
      // AMF note a plays at rate * 2^((a - 60) / 12); libxmp plays key k of
      // this sample at 8363 * 2^((k + transpose - 60) / 12). Shift whole
      // octaves so the keys land in the range both players agree on.
      const double semis = semitones_of(sub.xpo, sub.fin);
      // Raising the notes by o octaves lowers the rate by the same o octaves, so the pitch is
      // unchanged. With no transpose or finetune, o can run from -2 (33452 Hz) to 3 (1045 Hz); -3
      // would exceed 65535 Hz and 4 would fall below 1000 Hz.
      std::optional<int> best;
      for (int o = -8; o <= 8; ++o) {
        const double rate = 8363.0 * std::pow(2.0, semis / 12.0 - o);
        if (v.low + 12 * o < amf::kMinNote || v.high + 12 * o > amf::kMaxNote || rate < 1000 || rate > 65535)
          continue;
        // The smallest shift wins. Since o counts upwards and the comparison is strict, a tie such
        // as -1 and 1 goes to -1.
        if (!best || std::abs(o) < std::abs(*best)) best = o;
      }
      if (!best) {
        report_.refuse("range", v.first,
                       "instrument " + std::to_string(v.instrument + 1) + " plays " +
                           std::to_string(v.high - v.low) +
                           " semitones apart; AMF keeps one sample's notes within 72");
        continue;
      }
      v.octaves = *best;
      if (!data_of.count(sub.sid)) data_of[sub.sid] = convert_data(sub.sid, v.first);
      const Data& d = data_of[sub.sid];
      amf::Sample s;
      // The instrument's name comes first, and the sample's own name stands in when that is empty.
      s.name = in.name[0] != 0 ? in.name : m_.xxs[sub.sid].name;
      if (s.name.size() > 32) s.name.resize(32);
      s.data = d.bytes;
      s.loop_start = d.loop_start;
      s.loop_end = d.loop_end;
      // The same formula as in the search, which has already bounded it to 1000 to 65535, so it
      // fits 16 bits.
      s.rate_hz = static_cast<std::uint16_t>(std::lround(8363.0 * std::pow(2.0, semis / 12.0 - v.octaves)));
      // Rescales from the tracker's volume range to 0 to 64: with a base of 128, a volume of 96
      // becomes 48.
      s.volume = static_cast<std::uint8_t>(std::clamp(sub.vol * 64 / std::max(1, vol_base_), 0, 64));
      // Sample and instrument global volumes (IT) scale the data itself.
      const double gain = std::clamp(sub.gvl, 0, 64) / 64.0 * std::clamp(in.vol, 0, 64) / 64.0;
      // Full gain skips the loop and the report. s.data is this voice's own copy, so scaling it
      // leaves the shared data in data_of as it was for other voices.
      if (gain < 0.999) {
        // Scales around the midpoint 128, not around 0, or silence would shift: at gain 0.5 a byte
        // of 228 becomes 50 + 128 = 178.
        for (std::uint8_t& b : s.data) b = static_cast<std::uint8_t>(std::lround((b - 128) * gain) + 128);
        report_.approximate("global volume", v.first,
                            "sample or instrument global volume: scaled into the sample");
      }
      // An envelope that falls to silence and stays there ends each note:
      // that much of it AMF can keep, as a cut where the silence begins.
      int silent_after = -1;
      const xmp_envelope& env = in.aei;
      // Points are stored as time and level pairs, so the last one sits at 2 * npt - 2 and 2 * npt
      // - 1: for (0, 64), (10, 32), (40, 0), data[5] is 0 and data[4] gives 40 ticks. An envelope
      // with a sustain point or loop may never get to its last point, so it does not qualify.
      if ((env.flg & XMP_ENVELOPE_ON) && env.npt > 0 && env.npt <= XMP_MAX_ENV_POINTS &&
          !(env.flg & (XMP_ENVELOPE_SUS | XMP_ENVELOPE_LOOP)) && env.data[2 * env.npt - 1] == 0)
        silent_after = std::max(1, static_cast<int>(env.data[2 * env.npt - 2]));
      if (silent_after > 0) {
        report_.approximate(
            "fading envelope", v.first,
            "volume envelope falling to silence: notes play at a steady volume and are cut where "
            "it ends");
      } else if (env.flg & XMP_ENVELOPE_ON) {
        report_.approximate("volume envelope", v.first,
                            "volume envelope has no AMF form: left out, notes keep the volume they start at");
      }
      if ((in.pei.flg | in.fei.flg) & XMP_ENVELOPE_ON)
        report_.approximate("envelope", v.first, "pan or pitch envelope has no AMF form: left out");
      if (sub.vde != 0)
        report_.approximate("auto vibrato", v.first, "instrument vibrato has no AMF form: left out");
      if (sub.nna != XMP_INST_NNA_CUT)
        report_.approximate("new note action", v.first, "new note action: a new note cuts the one before");
      if (module_.samples.size() == 255) {
        report_.refuse("samples", v.first,
                       "more than 255 instrument and sample pairs; AMF holds 255 samples");
        continue;
      }
      v.amf_index = static_cast<int>(module_.samples.size());
      module_.samples.push_back(std::move(s));
      // Kept in step with module_.samples: both grow together, after the last continue, so an AMF
      // sample number indexes either one.
      silent_after_.push_back(silent_after);
    }
  }

  // --- events ----------------------------------------------------------------------------

  struct ChannelState {
    // What one channel remembers from row to row. convert_events() keeps it across orders, because
    // a tracker does not reset these values when a new pattern starts.
    int instrument = -1;
    // The key as the tracker wrote it, without the key map's transpose, so it can go through
    // voice_for() again when an instrument number comes without a note.
    int key = 60;
    int amf_sample = -1;
    // Keyed by effect number. Sub-effects of kExtended are stored at 0x100 plus their nibble,
    // since their numbers overlap those of plain effects.
    std::map<int, int> memory;  // effect: last non-zero value
    int fade_ticks = -1;        // ticks until a fading envelope is silent, -1: none
    double pitch = 0;           // the note playing, in semitones from the 8363 Hz reference
  };

  // A bend of the tracker's in AMF's units at the channel's pitch. A linear
  // unit bends a 192nd of an octave a tick; AMF bends by periods, and one
  // period at period P is 1/P of the pitch (the reference note is period
  // 428). Trackers that bend by periods need nothing.
  int bend(int amount, const ChannelState& ch, int most) const {
    if (!linear_) return std::min(amount, most);
    // The period halves for each octave up: 428 at the reference note, 214 at pitch 12.
    const double period = 428.0 * std::pow(2.0, -ch.pitch / 12.0);
    // One linear unit changes the pitch by ln 2 / 192 of itself, which times the period gives
    // period units. An amount of 16 becomes 25 at pitch 0 and 12 an octave higher. The lower bound
    // of 1 keeps a small bend from rounding away to nothing.
    return std::clamp(static_cast<int>(std::lround(amount * period * std::log(2.0) / 192.0)), 1, most);
  }

  // The value an effect reuses when given 0, or 0 when nothing came before.
  static int remember(ChannelState& ch, int effect, int value) {
    // A slide of 4 followed by the same effect with 0 slides by 4 again. A zero is never stored,
    // so it cannot wipe the remembered value.
    if (value != 0) {
      ch.memory[effect] = value;
      return value;
    }
    const auto it = ch.memory.find(effect);
    return it == ch.memory.end() ? 0 : it->second;
  }

  static std::uint8_t s8(int v) {
    // Stores a signed amount in the event's unsigned byte as two's complement: -4 becomes 0xFC.
    return static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp(v, -128, 127)));
  }

  void no_form(const char* what, const Place& at) {
    // The name doubles as the report's kind, so repeats of one effect collapse into a single
    // counted line.
    report_.approximate(what, at, std::string(what) + " has no AMF form: left out");
  }

  // A slide spread over the row: ticks after the first do the sliding.
  int spread(int amount) const {
    // At speed 6 five ticks slide, so 10 becomes 2 a tick. At speed 1 the divisor is held at 1,
    // and the result is at least 1, so a change of 1 at speed 6 ends up as 5 over the row.
    return std::max(1, static_cast<int>(std::lround(amount / std::max(1.0, speed_ - 1.0))));
  }

  // The AMF form of one tracker effect. Row-wide effects go to `control`.
  std::optional<Effect> translate(int type, int value, ChannelState& ch, RowControl& control,
                                  const Place& at) {
    // The two nibbles of the value. An empty result has three causes: the effect does nothing, it
    // went into control for the whole row, or it was reported as having no AMF form.
    const int x = value >> 4, y = value & 15;
    // This set just decides whether the report mentions linear bends; the scaling itself is done
    // by the calls to bend() in the cases below.
    static const std::set<int> kBends = {fx::kPortaUp,       fx::kPortaDown,      fx::kFinePortaUp,
                                         fx::kFinePortaDown, fx::kTonePorta,      fx::kVibrato,
                                         fx::kFineVibrato,   fx::kTonePortaSlide, fx::kVibratoSlide};
    if (linear_ && kBends.count(type))
      report_.approximate(
          "linear bends", at,
          "vibrato and portamento on a linear pitch scale: scaled to AMF's bends by periods at "
          "the pitch of the note (a long slide drifts from the tracker's)");
    switch (type) {
      case fx::kArpeggio:
        if (value == 0) return std::nullopt;
        return Effect{amf::cmd::kArpeggio, static_cast<std::uint8_t>(value)};
      case fx::kS3mArpeggio: {
        // Here 0 repeats the last arpeggio, whereas a plain arpeggio of 0 is an empty effect slot.
        const int v = remember(ch, type, value);
        if (v == 0) return std::nullopt;
        return Effect{amf::cmd::kArpeggio, static_cast<std::uint8_t>(v)};
      }
      case fx::kPortaUp:
      case fx::kPortaDown: {
        // The memory is keyed by type, so sliding up and sliding down each keep their own last
        // value.
        const int v = remember(ch, type, value);
        if (v == 0) return std::nullopt;
        const int amount = bend(v, ch, 255);
        if (amount > 127)
          report_.approximate("steep portamento", at, "portamento steeper than 127 a tick: 127");
        // Sliding up is negative, as a smaller period is a higher pitch. The value is a signed
        // byte, so the size stops at 127.
        return Effect{amf::cmd::kPortamento,
                      s8(type == fx::kPortaUp ? -std::min(amount, 127) : std::min(amount, 127))};
      }
      case fx::kFinePortaUp:
      case fx::kFinePortaDown: {
        const int v = remember(ch, type, value);
        if (v == 0) return std::nullopt;
        report_.approximate("fine portamento", at, "fine portamento: the same slide spread over the row");
        // The amount is first turned into period units, then divided over the ticks that slide.
        const int amount = std::min(127, spread(bend(v, ch, 255)));
        return Effect{amf::cmd::kPortamento, s8(type == fx::kFinePortaUp ? -amount : amount)};
      }
      case fx::kTonePorta: {
        const int v = remember(ch, type, value);
        if (v == 0) return std::nullopt;
        // The value carries no direction, as the slide goes towards the new note, so the whole
        // byte can be used.
        return Effect{amf::cmd::kTonePorta, static_cast<std::uint8_t>(bend(v, ch, 255))};
      }
      case fx::kVibrato:
      case fx::kFineVibrato: {
        int speed = x, depth = y;
        // Speed and depth are remembered separately: 0x48 followed by 0x03 shakes at speed 4 and
        // depth 3. Fine and plain vibrato share this memory.
        if (speed == 0) speed = ch.memory[fx::kVibrato] >> 4;
        if (depth == 0) depth = ch.memory[fx::kVibrato] & 15;
        if (speed == 0 || depth == 0) return std::nullopt;
        // Stored before the depth is divided for a fine vibrato, so a later vibrato that reuses
        // the depth gets the full one.
        ch.memory[fx::kVibrato] = speed << 4 | depth;
        if (type == fx::kFineVibrato) {
          report_.approximate("fine vibrato", at,
                              "fine vibrato: a vibrato of a quarter of the depth (at least 1)");
          depth = std::max(1, depth / 4);
        }
        // The depth shares a byte with the speed, so it is capped at 15 after scaling.
        return Effect{amf::cmd::kVibrato, static_cast<std::uint8_t>(speed << 4 | bend(depth, ch, 15))};
      }
      case fx::kTonePortaSlide:
      case fx::kVibratoSlide: {
        const bool porta = type == fx::kTonePortaSlide;
        if (value == 0) {  // go on sliding or shaking, with no volume slide
          const int kept = porta ? ch.memory[fx::kTonePorta] : ch.memory[fx::kVibrato];
          if (kept == 0 || (!porta && (kept & 15) == 0)) return std::nullopt;
          if (porta) return Effect{amf::cmd::kTonePorta, static_cast<std::uint8_t>(bend(kept, ch, 255))};
          return Effect{amf::cmd::kVibrato,
                        static_cast<std::uint8_t>((kept & 0xF0) | bend(kept & 15, ch, 15))};
        }
        // The upper nibble slides up and wins when both are set; the lower one slides down.
        const int slide = x != 0 ? x : -y;
        return Effect{porta ? amf::cmd::kTonePortaSlide : amf::cmd::kVibratoSlide, s8(slide)};
      }
      case fx::kVolumeSlide:
      case fx::kVolumeSlide2: {
        // Both slide effects use one memory slot, so either can repeat the value of the other.
        const int v = remember(ch, fx::kVolumeSlide, value);
        if (v == 0) return std::nullopt;
        const int up = v >> 4, down = v & 15;
        // In the formats that set fine_in_slides_, a nibble of 15 beside a non-zero one marks a
        // fine slide: 0xF3 lowers by 3 once and 0x3F raises by 3. In the others 0xF3 is an
        // ordinary slide up by 15.
        if (fine_in_slides_ && up == 15 && down != 0) return fine_volume(-down, at);
        if (fine_in_slides_ && down == 15 && up != 0) return fine_volume(up, at);
        return Effect{amf::cmd::kVolumeSlide, s8(up != 0 ? up : -down)};
      }
      case fx::kFineVolumeSlide: {
        const int v = remember(ch, type, value);
        if (v == 0) return std::nullopt;
        return fine_volume((v >> 4) != 0 ? (v >> 4) : -(v & 15), at);
      }
      case fx::kFineVolumeUp:
      case fx::kFineVolumeUp2:
      case fx::kFineVolumeDown:
      case fx::kFineVolumeDown2: {
        const int v = remember(ch, type, value);
        if (v == 0) return std::nullopt;
        return fine_volume(type == fx::kFineVolumeUp || type == fx::kFineVolumeUp2 ? v : -v, at);
      }
      case fx::kVolumeUp2:
      case fx::kVolumeDown2: {
        const int v = remember(ch, type, value);
        if (v == 0) return std::nullopt;
        return Effect{amf::cmd::kVolumeSlide,
                      s8(type == fx::kVolumeUp2 ? std::min(v, 15) : -std::min(v, 15))};
      }
      // Maps 0 to 255 onto AMF's signed pan: 0 gives -64, 128 gives 0 and 255 gives 63.
      case fx::kSetPan: return Effect{amf::cmd::kPan, s8(std::clamp((value - 128) / 2, -64, 63))};
      case fx::kOffset: {
        const int v = remember(ch, type, value);
        if (v == 0) return std::nullopt;
        return Effect{amf::cmd::kOffset, static_cast<std::uint8_t>(v)};
      }
      case fx::kVolume:
        return Effect{amf::cmd::kVolume,
                      static_cast<std::uint8_t>(std::min(64, value * 64 / std::max(1, vol_base_)))};
      case fx::kJump: control.jump = value; return std::nullopt;
      // The two nibbles are decimal digits, so 0x12 means row 12. kHexBreak below takes its value
      // as the row directly.
      case fx::kBreak: control.break_row = x * 10 + y; return std::nullopt;
      case fx::kHexBreak: control.break_row = value; return std::nullopt;
      case fx::kSpeed:
        if (value == 0) {
          report_.approximate("stop", at, "speed 0 (stop the song) has no AMF form: left out");
        } else if (value < 0x20) {
          control.speed = value;
        } else {
          control.tempo = value;
        }
        return std::nullopt;
      case fx::kS3mSpeed:
        if (value == 0) return std::nullopt;
        if (value > 31) {
          // Refused instead of clamped, because another speed would change how long the row lasts.
          // The tempo slide and the pattern delays are refused for the same kind of reason.
          report_.refuse("speed", at, "speed " + std::to_string(value) + ": AMF keeps speeds 1 to 31");
          return std::nullopt;
        }
        control.speed = value;
        return std::nullopt;
      case fx::kS3mTempo:
      case fx::kItTempo:
        if (value < 0x20) {
          report_.refuse("tempo slide", at, "tempo slide has no AMF form and changes the tune's timing");
          return std::nullopt;
        }
        control.tempo = value;
        return std::nullopt;
      case fx::kKeyOff:
        report_.approximate("key off", at, "key off: the note is cut (AMF has no envelope release)");
        if (value >= 1 && value <= 15) return Effect{amf::cmd::kNoteCut, static_cast<std::uint8_t>(value)};
        return Effect{amf::cmd::kVolume, 0};
      case fx::kMultiRetrig: {
        const int v = remember(ch, type, value);
        // The lower nibble is the interval in ticks; the upper one picks a volume change, of which
        // 0 and 8 leave the volume alone and need no report.
        if ((v & 15) == 0) return std::nullopt;
        if ((v >> 4) != 0 && (v >> 4) != 8)
          report_.approximate("retrigger volume", at,
                              "volume change of a retrigger has no AMF form: left out");
        return Effect{amf::cmd::kRetrigger, static_cast<std::uint8_t>(v & 15)};
      }
      case fx::kExtended: return extended(x, y, ch, at);
      case fx::kPatternDelay:
      case fx::kRowDelay:
        report_.refuse("pattern delay", at, "pattern delay has no AMF form and changes the tune's timing");
        return std::nullopt;
      case fx::kTremolo: no_form("tremolo", at); return std::nullopt;
      case fx::kTremor: no_form("tremor", at); return std::nullopt;
      case fx::kGlobalVolume:
      case fx::kGlobalSlide: no_form("global volume", at); return std::nullopt;
      case fx::kPanSlide:
      case fx::kItPanSlide:
      case fx::kPanSlideNoMemory: no_form("pan slide", at); return std::nullopt;
      case fx::kPanbrello:
      case fx::kPanbrelloWave: no_form("panbrello", at); return std::nullopt;
      case fx::kChannelVolume:
      case fx::kChannelSlide:
      case fx::kChannelFineSlide: no_form("channel volume", at); return std::nullopt;
      case fx::kExtraFinePorta: no_form("extra fine portamento", at); return std::nullopt;
      case fx::kFilterCutoff:
      case fx::kFilterResonance: no_form("filter", at); return std::nullopt;
      case fx::kSurround: no_form("surround", at); return std::nullopt;
      case fx::kEnvelopePosition: no_form("envelope position", at); return std::nullopt;
      case fx::kFinetune: no_form("set finetune", at); return std::nullopt;
      case fx::kInstrumentAction: no_form("instrument action", at); return std::nullopt;
      case fx::kReverse: no_form("play backwards", at); return std::nullopt;
      case fx::kHighOffset: no_form("high sample offset", at); return std::nullopt;
      default: {
        char name[32];
        // The number is part of the kind, so each unknown effect gets its own line in the report.
        std::snprintf(name, sizeof name, "effect %02X", type);
        no_form(name, at);
        return std::nullopt;
      }
    }
  }

  // A volume change once on the row's first tick. Both players agree on
  // fine slides up; a fine slide down becomes a slide of the same amount
  // spread over the row.
  std::optional<Effect> fine_volume(int amount, const Place& at) {
    // amount is signed and not zero: callers return before this when there is nothing to slide.
    if (amount > 0)
      return Effect{amf::cmd::kFineVolumeSlide, static_cast<std::uint8_t>(std::min(amount, 15))};
    report_.approximate("fine volume slide down", at,
                        "fine volume slide down: the same slide spread over the row");
    // A fine slide down of 10 at speed 6 becomes -2 a tick.
    return Effect{amf::cmd::kVolumeSlide, s8(-std::min(15, spread(-amount)))};
  }

  std::optional<Effect> extended(int sub, int x, ChannelState& ch, const Place& at) {
    switch (sub) {
      case ex::kFinePortaUp:
      case ex::kFinePortaDown: {
        // The offset keeps this apart from plain effects: without it, fine portamento up (0x1)
        // would share its memory with kPortaUp (0x01).
        const int v = remember(ch, 0x100 + sub, x);
        if (v == 0) return std::nullopt;
        report_.approximate("fine portamento", at, "fine portamento: the same slide spread over the row");
        return Effect{amf::cmd::kPortamento, s8(sub == ex::kFinePortaUp ? -spread(v) : spread(v))};
      }
      case ex::kFineVolumeUp:
      case ex::kFineVolumeDown: {
        const int v = remember(ch, 0x100 + sub, x);
        if (v == 0) return std::nullopt;
        return fine_volume(sub == ex::kFineVolumeUp ? v : -v, at);
      }
      // Sixteen positions in steps of 8: 0 gives -64, 8 gives the centre and 15 gives 56.
      case ex::kPan: return Effect{amf::cmd::kPan, s8(std::min(63, x * 8 - 64))};
      case ex::kRetrigger:
        if (x == 0) return std::nullopt;
        return Effect{amf::cmd::kRetrigger, static_cast<std::uint8_t>(x)};
      case ex::kCut:
        // A cut on tick 0 leaves nothing of the row to hear, so it is written as volume 0.
        if (x == 0) return Effect{amf::cmd::kVolume, 0};
        return Effect{amf::cmd::kNoteCut, static_cast<std::uint8_t>(x)};
      case ex::kDelay:
        if (x == 0) return std::nullopt;
        return Effect{amf::cmd::kNoteDelay, static_cast<std::uint8_t>(x)};
      case ex::kPatternLoop:
        report_.refuse("pattern loop", at, "pattern loop has no AMF form and changes the tune's order");
        return std::nullopt;
      case ex::kPatternDelay:
        report_.refuse("pattern delay", at, "pattern delay has no AMF form and changes the tune's timing");
        return std::nullopt;
      case ex::kFilter: no_form("Amiga filter", at); return std::nullopt;
      case ex::kGlissando: no_form("glissando", at); return std::nullopt;
      case ex::kVibratoWave:
      case ex::kTremoloWave:
        if (x != 0) no_form("vibrato or tremolo waveform", at);
        return std::nullopt;
      case ex::kFinetune: no_form("set finetune", at); return std::nullopt;
      default: no_form("invert loop", at); return std::nullopt;
    }
  }

  // Walks row by row with the channels inside, as a player does, because all channels share the
  // speed that spread() and fade_out() depend on.
  void convert_events() {
    const std::string type = m_.type;
    // The format's name decides whether volume slides can also be fine slides, which translate()
    // checks for each of them.
    fine_in_slides_ = type.find("S3M") != std::string::npos || type.find("Scream") != std::string::npos ||
                      type.find("Impulse") != std::string::npos || type.find("IT") != std::string::npos;
    speed_ = m_.spd;
    grids_.resize(stretches_.size());
    controls_.resize(stretches_.size());
    std::vector<ChannelState> state(channels_.size());
    for (std::size_t o = 0; o < stretches_.size(); ++o) {
      const Stretch& s = stretches_[o];
      grids_[o].assign(channels_.size(), std::vector<Cell>(static_cast<std::size_t>(s.rows)));
      controls_[o].resize(static_cast<std::size_t>(s.rows));
      for (int r = 0; r < s.rows; ++r) {
        RowControl& control = controls_[o][r];
        for (std::size_t k = 0; k < channels_.size(); ++k) {
          const Place at{s.source_order, s.first_row + r, channels_[k] + 1};
          Cell& cell = grids_[o][k][r];
          cell = convert(event(s, channels_[k], r), state[k], control, at);
          // Runs after convert(), since it needs to know whether the row starts a new note and
          // whether the effect slot is still free.
          fade_out(cell, state[k]);
        }
        // Applied after all channels of the row, so none of them depends on which channel holds
        // the speed effect; the new value counts from the next row.
        if (control.speed) speed_ = *control.speed;
      }
    }
  }

  Cell convert(const xmp_event& e, ChannelState& ch, RowControl& control, const Place& at) {
    Cell cell;
    const bool instrument_given = e.ins > 0 && e.ins <= m_.ins;
    if (e.ins > m_.ins)
      report_.approximate("missing instrument", at, "instrument that does not exist: ignored");
    if (instrument_given) ch.instrument = e.ins - 1;
    std::vector<Effect> effects;
    // e.vol is one more than the volume, so that 0 can mean none: at a base of 64, 33 stands for
    // 32. Here -1 marks a missing volume.
    const int volume = e.vol > 0 ? std::min(64, (e.vol - 1) * 64 / std::max(1, vol_base_)) : -1;
    if (e.note > 0 && e.note <= XMP_MAX_KEYS) {
      int key = 0;
      const Voice* v = voice_for(ch.instrument, e.note - 1, false, &key);
      if (v == nullptr || v->amf_index < 0) {
        report_.approximate("no sample", at, "note of an instrument with no sample for it: left out");
      } else {
        ch.key = e.note - 1;
        const xmp_subinstrument& sub = m_.xxi[v->instrument].sub[v->sub];
        // Set before the effects are translated, so a bend beside this note is scaled at the new
        // pitch. Key 72 with no transpose or finetune gives 12, one octave above the reference.
        ch.pitch = key + semitones_of(sub.xpo, sub.fin) - 60;
        // A sample event is needed even without an instrument number when the key map sends this
        // key to another sample than the last one.
        if (instrument_given || v->amf_index != ch.amf_sample)
          cell.sample = static_cast<std::uint8_t>(v->amf_index);
        ch.amf_sample = v->amf_index;
        const int default_volume = module_.samples[v->amf_index].volume;
        // A volume given on the row wins. Otherwise a note that selects a sample starts at that
        // sample's default volume, and a bare note keeps the volume the channel has.
        const int vol = volume >= 0 ? volume : (cell.sample ? default_volume : amf::kKeepVolume);
        // The sum stays inside AMF's range, because make_samples() chose the octave shift for the
        // lowest and highest key of this voice.
        cell.note = {static_cast<std::uint8_t>(key + 12 * v->octaves), static_cast<std::uint8_t>(vol)};
      }
    } else if (e.note == XMP_KEY_OFF || e.note == XMP_KEY_CUT || e.note == XMP_KEY_FADE) {
      if (e.note != XMP_KEY_CUT)
        report_.approximate("key off", at, "key off: the note is cut (AMF has no envelope release)");
      effects.push_back({amf::cmd::kVolume, 0});
    }
    // An instrument number with no playable note still selects a sample, found by the channel's
    // last key, or key 60 before the first note. No note event is written.
    if (instrument_given && !cell.note) {
      int key = 0;
      const Voice* v = voice_for(ch.instrument, ch.key, false, &key);
      if (v != nullptr && v->amf_index >= 0) {
        cell.sample = static_cast<std::uint8_t>(v->amf_index);
        ch.amf_sample = v->amf_index;
      }
    }
    // Pushed ahead of the effect columns, so on a row without a note the volume takes the slot and
    // an effect beside it is the one left out.
    if (volume >= 0 && !cell.note) effects.push_back({amf::cmd::kVolume, static_cast<std::uint8_t>(volume)});
    for (const auto& [type, value] : {std::pair{int(e.fxt), int(e.fxp)}, std::pair{int(e.f2t), int(e.f2p)}}) {
      if (type == 0 && value == 0) continue;
      if (const auto effect = translate(type, value, ch, control, at)) effects.push_back(*effect);
    }
    // A volume set beside a note goes in the note's own volume.
    if (cell.note) {
      const auto set = std::find_if(effects.begin(), effects.end(),
                                    [](const Effect& f) { return f.command == amf::cmd::kVolume; });
      if (set != effects.end()) {
        cell.note->second = set->value;
        effects.erase(set);
      }
    }
    // The order of pushing is the priority: key off, then the volume column, then the first and
    // the second effect.
    if (!effects.empty()) cell.effect = effects.front();
    if (effects.size() > 1)
      report_.approximate("two effects", at, "a second effect on a row: left out (AMF holds one a channel)");
    return cell;
  }

  // Counts down a fading note's envelope row by row and cuts the note on
  // the first row after it has gone silent that has room for the cut.
  void fade_out(Cell& cell, ChannelState& ch) const {
    const int speed = static_cast<int>(speed_);
    // A new note replaces whatever countdown was running; -1 switches it off for samples whose
    // envelope does not fade out.
    if (cell.note) {
      const int after = ch.amf_sample >= 0 ? silent_after_[ch.amf_sample] : -1;
      ch.fade_ticks = after < 0 ? -1 : after - speed;
      return;
    }
    if (ch.fade_ticks < 0) return;
    if (ch.fade_ticks > 0) {
      ch.fade_ticks = std::max(0, ch.fade_ticks - speed);
      if (ch.fade_ticks > 0) return;
    }
    // The slot is taken, so the countdown stays at 0 and the cut is tried again on the next row.
    if (cell.effect) return;
    cell.effect = Effect{amf::cmd::kVolume, 0};
    // Done, so later rows do not repeat the cut.
    ch.fade_ticks = -1;
  }

  // --- the flow of orders ------------------------------------------------------------------

  // The AMF order a jump to tracker order `o` goes to.
  int stretch_of_order(int o) const {
    // Skipped orders lead on to the next one that plays: if order 1 is a marker, a jump to it
    // lands on order 2. A number outside the song starts the search at order 0.
    for (int i = o >= 0 && o < m_.len ? o : 0; i < m_.len; ++i)
      if (first_stretch_[i] >= 0) return first_stretch_[i];
    return 0;
  }

  // After the last order the song starts again at the restart position.
  // Speed and tempo are set again where it starts, so every pass sounds like
  // the first.
  void close_the_loop() {
    const std::size_t last = stretches_.size() - 1;
    bool leaves = false;
    for (const RowControl& c : controls_[last]) leaves = leaves || c.jump || c.break_row;
    // A restart position outside the song counts as order 0.
    const int target_order = m_.rst > 0 && m_.rst < m_.len ? m_.rst : 0;
    const int target = stretch_of_order(target_order);
    // Stored as a tracker order, like the jumps from the events; place_controls() translates it.
    // It is not needed when some row of the last stretch already jumps or breaks.
    if (!leaves) controls_[last].back().jump = target_order;
    bool changes = false;
    for (const auto& rows : controls_)
      for (const RowControl& c : rows) changes = changes || c.speed || c.tempo;
    // If nothing changes speed or tempo, the values in the module's header hold on every pass and
    // no effect slot has to be spent.
    if (!changes) return;
    int speed = m_.spd, tempo = m_.bpm;
    // Collects the settings in force when the listed orders reach the target. If order 2 sets
    // speed 3 and the song restarts at order 4, speed 3 is written on order 4's first row, in case
    // the song ends at another speed.
    for (int o = 0; o < target; ++o)
      for (const RowControl& c : controls_[o]) {
        if (c.speed) speed = *c.speed;
        if (c.tempo) tempo = *c.tempo;
      }
    RowControl& start = controls_[target][0];
    // A value the row already sets is kept.
    if (!start.speed) start.speed = speed;
    if (!start.tempo) start.tempo = tempo;
  }

  // Puts each row-wide effect on a channel with no effect on that row, and
  // adds channels when a row has none left.
  void place_controls() {
    std::size_t extra = 0;
    for (std::size_t o = 0; o < stretches_.size(); ++o) {
      const Stretch& s = stretches_[o];
      for (int r = 0; r < s.rows; ++r) {
        const RowControl& c = controls_[o][r];
        const Place at{s.source_order, s.first_row + r, 1};
        std::vector<Effect> wanted;
        if (c.speed) wanted.push_back({amf::cmd::kSpeed, static_cast<std::uint8_t>(*c.speed)});
        if (c.tempo) {
          if (*c.tempo < 33)
            report_.approximate("slow tempo", at, "tempo 32: played at 33, the slowest both players keep");
          wanted.push_back({amf::cmd::kTempo, static_cast<std::uint8_t>(std::max(33, *c.tempo))});
        }
        // A jump goes to the first AMF order of its tracker order. A break
        // goes on to the next tracker order: by itself at the end of a
        // pattern, with a jump from inside a long one.
        const bool needs_jump = c.jump || (c.break_row && !s.last_of_pattern);
        int target = -1;
        if (c.jump)
          target = stretch_of_order(*c.jump);
        else if (needs_jump)
          target = stretch_of_order(s.source_order + 1);
        int row_after = 0;
        if (c.break_row) {
          // The stretch the break lands in, needed to check the row against its length; a row past
          // its end becomes row 0.
          const int into = target >= 0 ? target : (o + 1 < stretches_.size() ? static_cast<int>(o + 1) : 0);
          row_after = *c.break_row < stretches_[into].rows ? *c.break_row : 0;
          if (row_after > 9)
            report_.refuse("break row", at,
                           "pattern break to row " + std::to_string(row_after) +
                               ": the players read AMF break rows above 9 apart");
        }
        if (needs_jump) wanted.push_back({amf::cmd::kJump, static_cast<std::uint8_t>(target)});
        // A jump by itself starts at row 0, so the break is written beside it just for another
        // row. A break without a jump must be written even for row 0, or the order would play on
        // to its end.
        if (c.break_row && (row_after != 0 || !needs_jump))
          wanted.push_back({amf::cmd::kPatternBreak, static_cast<std::uint8_t>(std::min(row_after, 9))});
        for (const Effect& effect : wanted) {
          std::size_t k = 0;
          while (k < grids_[o].size() && grids_[o][k][r].effect) ++k;
          if (k == grids_[o].size()) {
            // The column is added to every order, as assemble() takes one channel count for the
            // whole module. Each new column gets as many rows as its order has.
            for (auto& grid : grids_) grid.emplace_back(grid.front().size());
            ++extra;
          }
          // Filling the cell makes the search for the row's next effect move on to another
          // channel.
          grids_[o][k][r].effect = effect;
        }
      }
    }
    if (extra > 0)
      report_.approximate("control channel", {},
                          "speed, tempo, jumps and breaks on rows with no free effect: " +
                              std::to_string(extra) + " channel(s) added for them");
    // Checked again because pick_channels() counted the tracker's channels before any were added
    // here.
    if (channels_.size() + extra > static_cast<std::size_t>(kMaxImportChannels))
      report_.refuse("channels", {},
                     std::to_string(channels_.size() + extra) +
                         " channels with those added; the "
                         "magazine plays " +
                         std::to_string(kMaxImportChannels));
  }

  // --- the module ------------------------------------------------------------------------

  amf::Module assemble() {
    module_.title = m_.name;
    if (module_.title.size() > 32) module_.title.resize(32);
    module_.speed = static_cast<std::uint8_t>(std::clamp(m_.spd, 1, 31));
    module_.tempo_bpm = static_cast<std::uint8_t>(std::clamp(m_.bpm, 32, 255));
    const std::size_t channels = grids_.front().size();
    for (std::size_t k = 0; k < channels; ++k) module_.pans.push_back((k % 4 == 0 || k % 4 == 3) ? -32 : 32);
    // Channels that play the same events share one track, in whichever order they appear.
    std::map<std::string, std::uint16_t> stored;  // a track's bytes: its number
    for (std::size_t o = 0; o < grids_.size(); ++o) {
      amf::Order order;
      order.rows = static_cast<std::uint16_t>(stretches_[o].rows);
      for (const std::vector<Cell>& column : grids_[o]) {
        amf::Track track;
        for (std::size_t r = 0; r < column.size(); ++r) {
          const auto row = static_cast<std::uint8_t>(r);
          const Cell& cell = column[r];
          // The instrument event goes before the note that is meant to play it.
          if (cell.sample) track.push_back({row, amf::cmd::kInstrument, *cell.sample});
          if (cell.note) track.push_back({row, cell.note->first, cell.note->second});
          if (cell.effect) track.push_back({row, cell.effect->command, cell.effect->value});
        }
        if (track.empty()) {
          // Track number 0 stands for an empty track, so real tracks are numbered from 1.
          order.tracks.push_back(0);
          continue;
        }
        std::string key;
        // Three raw bytes per event. A std::string keeps zero bytes, so two keys are equal just
        // when the tracks are.
        for (const amf::Event& e : track) key += {char(e.row), char(e.command), char(e.value)};
        auto [it, fresh] = stored.try_emplace(key, 0);
        if (fresh) {
          module_.tracks.push_back(track);
          // Read after the push, so the size is the new track's number counted from 1.
          it->second = static_cast<std::uint16_t>(module_.tracks.size());
        }
        order.tracks.push_back(it->second);
      }
      module_.orders.push_back(std::move(order));
    }
    if (module_.tracks.size() > 65535) report_.fail_now("tracks", {}, "more than 65535 tracks");
    return module_;
  }

  const xmp_module& m_;
  const int vol_base_;
  const bool linear_;  // the tracker bends pitch on a linear scale (XM, IT)
  Report& report_;
  std::vector<Stretch> stretches_;
  std::vector<int> first_stretch_;  // tracker order: its first AMF order, -1 if skipped
  std::vector<int> channels_;       // the tracker channels that play, in order
  std::map<std::pair<int, int>, Voice> voices_;
  std::vector<int> silent_after_;  // AMF sample: ticks until its envelope is silent, -1: never
  std::vector<std::vector<std::vector<Cell>>> grids_;  // AMF order, channel, row
  std::vector<std::vector<RowControl>> controls_;      // AMF order, row
  bool fine_in_slides_ = false;
  // In ticks per row, and a double so that spread() divides without truncating.
  double speed_ = 6;
  amf::Module module_;
};

// libxmp returns its error codes negated, hence the minus signs in the cases.
const char* load_error(int code) {
  switch (code) {
    case -XMP_ERROR_FORMAT: return "not a module libxmp knows (MOD, S3M, XM, IT, MTM, ...)";
    case -XMP_ERROR_LOAD: return "a module, but damaged or cut short";
    case -XMP_ERROR_DEPACK: return "packed, and libxmp cannot unpack it";
    default: return "libxmp cannot load it";
  }
}

}  // namespace

// Loads the bytes with libxmp, converts them and checks the size of the result. The caller gets
// the module with its list of approximations, or an ImportError carrying the whole report.
Imported import_tracker_module(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  Report report(name);
  if (bytes.empty()) report.fail_now("empty", {}, "empty file");
  if (bytes.size() > kMaxImportBytes)
    report.fail_now("size", {},
                    std::to_string(bytes.size() >> 10) + " KiB; the tool reads modules up to " +
                        std::to_string(kMaxImportBytes >> 20) + " MiB");
  // Frees the context on each way out, including the exceptions thrown by fail_now().
  std::unique_ptr<std::remove_pointer_t<xmp_context>, void (*)(xmp_context)> context(xmp_create_context(),
                                                                                     xmp_free_context);
  if (!context) report.fail_now("memory", {}, "no memory for libxmp");
  // MOD channels sit L R R L; at half width they need no report.
  xmp_set_player(context.get(), XMP_PLAYER_DEFPAN, 50);
  const int loaded = xmp_load_module_from_memory(context.get(), const_cast<std::uint8_t*>(bytes.data()),
                                                 static_cast<long>(bytes.size()));
  if (loaded != 0) report.fail_now("load", {}, load_error(loaded));
  // info.mod points into data the context owns, so the conversion has to be finished before the
  // module is released.
  xmp_module_info info;
  xmp_get_module_info(context.get(), &info);
  Imported out;
  try {
    // XM and IT modules may bend pitch on a linear scale (a flag in their
    // headers that libxmp keeps to itself).
    const auto starts = [&](const char* magic) {
      const std::size_t n = std::strlen(magic);
      return bytes.size() > n && std::memcmp(bytes.data(), magic, n) == 0;
    };
    // The length is checked before each flag byte is read, as a short file could match the opening
    // text and end there.
    const bool linear = (starts("Extended Module: ") && bytes.size() > 74 && (bytes[74] & 1)) ||
                        (starts("IMPM") && bytes.size() > 0x2C && (bytes[0x2C] & 8));
    out.module = Converter(*info.mod, info.vol_base > 0 ? info.vol_base : 64, linear, report).run();
    // Written here for its size and for the checks the writer makes; the bytes themselves are
    // dropped and the module is returned.
    const std::size_t size = amf::write(out.module).size();
    if (size > kMaxAmfBytes)
      report.fail_now("size", {},
                      "the AMF module would be " + std::to_string(size >> 10) +
                          " KiB; the magazine's music must "
                          "stay within " +
                          std::to_string(kMaxAmfBytes >> 10) + " KiB (fewer or shorter samples)");
  } catch (const amf::FormatError& e) {
    // Released by hand because fail_now() throws, and an exception leaving one handler is not
    // caught by the handler next to it.
    xmp_release_module(context.get());
    report.fail_now("format", {}, std::string("the AMF form would be refused: ") + e.what());
  } catch (...) {
    xmp_release_module(context.get());
    throw;
  }
  xmp_release_module(context.get());
  // Refusals have thrown by now, so these lines describe approximations.
  out.report = report.lines();
  return out;
}

}  // namespace music
