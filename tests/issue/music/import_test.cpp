// Tracker modules into AMF: tunes the tests write in each tracker format go
// through the music tool; the AMF result plays in libxmp and libopenmpt
// order for order and row for row, as the tracker's module plays in libxmp;
// what AMF cannot hold is reported once a kind, where it first occurs; and
// what would not play right is refused with a line that says so.
#include <gtest/gtest.h>
#include <xmp.h>

#include <algorithm>
#include <functional>
#include <libopenmpt/libopenmpt.hpp>
#include <string>
#include <utility>
#include <vector>

#include "issue/music/amf_writer.h"
#include "issue/music/tracker_import.h"
#include "tests/issue/music/tracker_files.h"
#include "tests/support/helpers.h"

namespace {

using tracker::Event;
using tracker::Fx;
using tracker::Tune;
using Bytes = std::vector<std::uint8_t>;
using Position = std::pair<int, int>;

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// (order, row) each time the row changes, through one pass and the first
// row of the next; and the length of a pass in milliseconds.
std::vector<Position> libxmp_rows(const Bytes& bytes, int* pass_ms = nullptr) {
  std::vector<Position> rows;
  xmp_context c = xmp_create_context();
  EXPECT_EQ(xmp_load_module_from_memory(c, const_cast<std::uint8_t*>(bytes.data()),
                                        static_cast<long>(bytes.size())),
            0);
  EXPECT_EQ(xmp_start_player(c, 8000, XMP_FORMAT_MONO), 0);
  xmp_frame_info fi;
  // A frame is one tick and a row lasts several, so the same position comes back many times and
  // only a change is kept. A nonzero result means that play has ended.
  while (xmp_play_frame(c) == 0) {
    xmp_get_frame_info(c, &fi);
    if (pass_ms) *pass_ms = fi.total_time;
    if (rows.empty() || rows.back() != Position{fi.pos, fi.row}) {
      rows.push_back({fi.pos, fi.row});
      // The position is stored before the loop count is looked at, so the last entry is the first
      // row of the second pass, and the comparisons take in the return to the start.
      if (fi.loop_count > 0) break;
    }
    // A tune that never reports a loop would keep this going for ever; the cap ends it.
    if (rows.size() > 20000) break;
  }
  xmp_end_player(c);
  xmp_release_module(c);
  xmp_free_context(c);
  return rows;
}

std::vector<Position> libopenmpt_rows(const Bytes& bytes, std::size_t count) {
  std::vector<Position> rows;
  openmpt::module m(bytes.data(), bytes.size());
  // -1 repeats without end. Otherwise play would stop after the last order and the return to the
  // start would not be seen.
  m.set_repeat_count(-1);
  std::vector<float> pcm(400);
  while (rows.size() < count) {
    // The position is read before any sound is rendered, so the starting row is counted. A step is
    // 400 frames at 8000 Hz, which is 50 ms; a row shorter than that could be stepped over.
    const Position at{m.get_current_order(), m.get_current_row()};
    if (rows.empty() || rows.back() != at) rows.push_back(at);
    if (m.read(8000, pcm.size(), pcm.data()) == 0) break;
  }
  return rows;
}

double libopenmpt_seconds(const Bytes& bytes) {
  return openmpt::module(bytes.data(), bytes.size()).get_duration_seconds();
}

// --- good tunes ---------------------------------------------------------------------------

struct Good {
  const char* name;
  // A function and not the bytes, so the file is built when its test runs, not when the suite is
  // registered.
  std::function<Bytes()> file;
  std::vector<std::string> report;  // each a part of one report line, in order
  bool same_orders = true;          // AMF orders are the tracker's orders
};

// Changes its own copy and gives it back, so a variant can be written as one expression inside a
// table row.
Tune with(Tune t, const std::function<void(Tune&)>& change) {
  change(t);
  return t;
}

class GoodTunes : public ::testing::TestWithParam<Good> {};

TEST_P(GoodTunes, PlayAlikeInBothPlayersAndAsTheTrackersModuleDoes) {
  const Good& g = GetParam();
  const Bytes source = g.file();
  const music::Imported imported = music::import_tracker_module(source, "tune");
  // The counts must match, so a report line the row does not list is a failure, and an empty list
  // means that nothing was approximated. A mismatch stops the test because the loop below indexes
  // both lists.
  ASSERT_EQ(imported.report.size(), g.report.size()) << joined(imported.report);
  for (std::size_t i = 0; i < g.report.size(); ++i)
    EXPECT_NE(imported.report[i].find(g.report[i]), std::string::npos) << imported.report[i];
  const Bytes amf = amf::write(imported.module);

  int amf_ms = 0, source_ms = 0;
  const std::vector<Position> rows = libxmp_rows(amf, &amf_ms);
  ASSERT_GT(rows.size(), 64u);
  EXPECT_EQ(rows.back(), Position(0, 0)) << "the tune starts again after its last order";
  EXPECT_EQ(libopenmpt_rows(amf, rows.size()), rows);
  EXPECT_NEAR(libopenmpt_seconds(amf), amf_ms / 1000.0, 0.002);
  const std::vector<Position> tracker_rows = libxmp_rows(source, &source_ms);
  EXPECT_NEAR(amf_ms, source_ms, 2) << "a pass lasts as long as the tracker's";
  // The number of rows holds even where the orders are cut differently. A pattern of 128 rows
  // becomes two AMF orders, so the tracker's order 0 row 64 is order 1 row 0 in AMF: as many
  // positions, but not equal ones.
  EXPECT_EQ(rows.size(), tracker_rows.size());
  if (g.same_orders) {
    EXPECT_EQ(rows, tracker_rows);
  }
}

Tune long_pattern() {
  Tune t = tracker::small_tune();
  t.patterns[0].rows = 128;
  for (int r = 64; r < 128; r += 8) t.patterns[0].events.push_back({r, 0, 3, 1, 40});
  t.patterns[0].events.push_back({100, 2, 12, 2, 30});
  return t;
}

Tune sixteen_bit_ping_pong() {
  Tune t = tracker::small_tune();
  t.samples[1].sixteen_bit = true;
  t.samples[1].ping_pong = true;
  return t;
}

Tune speeds_and_tremolo() {
  Tune t = tracker::small_tune();
  // The speed changes on a row whose channels all have an effect of their
  // own (a volume column beside it counts): it needs a channel of its own
  // in AMF.
  t.patterns[1].events.push_back({8, 2, Event::kNone, 0, 30, Fx::Speed, 4});
  t.patterns[1].events.push_back({8, 3, Event::kNone, 0, 20, Fx::Tremolo, 0x44});
  auto& events = t.patterns[1].events;
  // Empties the two cells on row 8 that are filled again below, so that each holds one event. The
  // events just added on channels 2 and 3 are kept by the channel test.
  events.erase(std::remove_if(events.begin(), events.end(),
                              [](const Event& e) { return e.row == 8 && e.channel < 2; }),
               events.end());
  t.patterns[1].events.push_back({8, 0, 5, 1, -1, Fx::Vibrato, 0x22});
  t.patterns[1].events.push_back({8, 1, 14, 2, -1, Fx::Arpeggio, 0x47});
  // This tremolo plays before the one in pattern 1, so it is the one the report names. Channels
  // count from 0 here and from 1 in the report, which makes it "order 0 row 40 channel 3".
  t.patterns[0].events.push_back({40, 2, 10, 2, 30, Fx::Tremolo, 0x33});
  return t;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, GoodTunes,
    ::testing::Values(
        Good{"mod", [] { return tracker::mod(tracker::small_tune()); }, {}},
        Good{"mod_eight_channels",
             [] { return tracker::mod(tracker::small_tune(8)); },
             {"4 of 8 channels hold nothing: left out"}},
        Good{"xm",
             [] { return tracker::xm(tracker::small_tune()); },
             {"order 0 row 0 channel 1: channel pans: written as L R R L at half width"}},
        Good{"s3m", [] { return tracker::s3m(tracker::small_tune()); }, {}},
        Good{"it", [] { return tracker::it(tracker::small_tune()); }, {}},
        Good{"mtm", [] { return tracker::mtm(tracker::small_tune()); }, {}},
        Good{"it_linear",
             [] { return tracker::it(with(tracker::small_tune(), [](Tune& t) { t.linear = true; })); },
             {"order 0 row 16 channel 3: vibrato and portamento on a linear pitch scale: scaled to AMF's "
              "bends"}},
        Good{"xm_envelope_and_key_off",
             [] {
               return tracker::xm(with(tracker::small_tune(), [](Tune& t) {
                 t.samples[0].fades = true;
                 t.patterns[0].events.push_back({36, 3, tracker::kKeyOff});
               }));
             },
             {"channel pans",
              "order 0 row 0 channel 1: volume envelope falling to silence: notes play at a steady volume "
              "and are "
              "cut where it ends",
              "order 0 row 36 channel 4: key off: the note is cut (AMF has no envelope release) (and 1 "
              "more)"}},
        Good{"xm_long_pattern",
             [] { return tracker::xm(long_pattern()); },
             {"order 0 row 64 channel 1: pattern of 128 rows: played as 2 AMF orders of at most 64",
              "channel pans"},
             false},
        Good{"xm_16_bit_ping_pong",
             [] { return tracker::xm(sixteen_bit_ping_pong()); },
             {"channel pans", "order 0 row 0 channel 2: 16-bit sample: reduced to 8 bits",
              "order 0 row 0 channel 2: ping-pong loop: unrolled into a forward loop"}},
        Good{"xm_speed_and_tremolo",
             [] { return tracker::xm(speeds_and_tremolo()); },
             {"channel pans", "order 0 row 40 channel 3: tremolo has no AMF form: left out (and 3 more)",
              "speed, tempo, jumps and breaks on rows with no free effect: 1 channel(s) added"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The AMF events say what the tracker's meant: notes at the sample's pitch,
// volumes, effects in their AMF form, the loop back at the end.
TEST(TrackerImport, CarriesNotesVolumesAndEffectsOver) {
  const music::Imported imported = music::import_tracker_module(tracker::mod(tracker::small_tune()), "t.mod");
  const amf::Module& m = imported.module;
  ASSERT_EQ(m.orders.size(), 4u);
  ASSERT_EQ(m.samples.size(), 2u);
  EXPECT_EQ(m.title, "kel test tune");
  EXPECT_EQ(m.samples[0].name, "bass");
  EXPECT_EQ(m.samples[0].rate_hz, 8363);
  EXPECT_EQ(m.samples[1].loop_end, 1024u);
  // An order holds track numbers counted from 1, and 0 stands for no track, for which the caller
  // gets an empty list of events.
  const auto track = [&](std::size_t order, std::size_t channel) {
    const std::uint16_t t = m.orders[order].tracks[channel];
    return t == 0 ? amf::Track{} : m.tracks[t - 1];
  };
  const amf::Track bass = track(0, 0);
  ASSERT_GE(bass.size(), 2u);
  // The instrument is set by an event of its own ahead of the note on the same row, with samples
  // counted from 0. The note event then carries the note and its volume, 48.
  EXPECT_EQ(bass[0], (amf::Event{0, amf::cmd::kInstrument, 0}));
  EXPECT_EQ(bass[1], (amf::Event{0, 60, 48})) << "the sample's own pitch is AMF note 60";
  const amf::Track third = track(0, 2);
  EXPECT_NE(std::find(third.begin(), third.end(), amf::Event{16, amf::cmd::kVibrato, 0x44}), third.end());
  const amf::Track fourth = track(0, 3);
  EXPECT_NE(std::find(fourth.begin(), fourth.end(), amf::Event{32, amf::cmd::kVolumeSlide, 0xFE}),
            fourth.end());
  // The jump may stand on any channel, so all of them are searched. None and two would both fail:
  // exactly one event on row 63 has to lead back to order 0.
  int jumps = 0;
  for (std::size_t c = 0; c < m.pans.size(); ++c)
    for (const amf::Event& e : track(3, c)) jumps += e == amf::Event{63, amf::cmd::kJump, 0};
  EXPECT_EQ(jumps, 1) << "on some channel of the last order";
}

// A 16-bit sample keeps its wave at 8 bits; a ping-pong loop plays forward
// and back as one forward loop.
TEST(TrackerImport, SixteenBitPingPongSampleSoundsTheSame) {
  const Tune tune = sixteen_bit_ping_pong();
  const amf::Module m = music::import_tracker_module(tracker::xm(tune), "t.xm").module;
  ASSERT_EQ(m.samples.size(), 2u);
  const amf::Sample& s = m.samples[1];
  const std::vector<std::int16_t>& wave = tune.samples[1].data;
  // Both turning points are played once: the points 0 1 2 3 become 0 1 2 3 2 1, which is 2 * 4 - 2
  // = 6 bytes. Repeating the ends would hold them for two steps in each turn.
  ASSERT_EQ(s.data.size(), 2 * wave.size() - 2);
  EXPECT_EQ(s.loop_start, 0u);
  EXPECT_EQ(s.loop_end, s.data.size());
  for (std::size_t i = 0; i < s.data.size(); ++i) {
    // Past the far end the index runs back: with 4 points, byte 4 comes from 6 - 4 = 2 and byte 5
    // from 1. Point 0 is not repeated, as the loop itself leads back to it.
    const std::size_t from = i < wave.size() ? i : 2 * wave.size() - 2 - i;  // back again
    // The AMF bytes are unsigned with silence at 128 and the wave is signed 16 bits, so dividing
    // by 256 brings both to one scale. A difference of one step is allowed for rounding.
    ASSERT_NEAR(s.data[i] - 128, wave[from] / 256.0, 1.0) << "byte " << i;
  }
}

// An envelope that falls to silence in 32 ticks ends each note: at speed 6
// the bass notes on rows 0, 8, 16 ... are cut on rows 5, 13, 21 ...
TEST(TrackerImport, FadingEnvelopeEndsEachNote) {
  const Tune tune = with(tracker::small_tune(), [](Tune& t) { t.samples[0].fades = true; });
  const amf::Module m = music::import_tracker_module(tracker::xm(tune), "t.xm").module;
  const amf::Track& bass = m.tracks[m.orders[0].tracks[0] - 1];
  std::vector<int> cuts;
  // Comparing with an event built from its own row leaves the row free, so a volume of 0 counts
  // wherever it stands.
  for (const amf::Event& e : bass)
    if (e == amf::Event{e.row, amf::cmd::kVolume, 0}) cuts.push_back(e.row);
  // At 6 ticks a row, row 5 after a note covers ticks 30 to 35. The envelope ends at tick 32, so
  // the cut belongs on that row: a note on row 8 is cut on row 13.
  EXPECT_EQ(cuts, (std::vector<int>{5, 13, 21, 29, 37, 45, 53, 61}));
}

// --- refusals, through the tool -------------------------------------------------------------

struct Refusal {
  const char* name;
  std::function<Bytes()> file;
  const char* message;  // the line that says why, after "tune.mod: "
};

// Each of the 32 channels gets a note, since channels that hold nothing are left out and would not
// count against the limit of 30.
Tune crowded() {
  Tune t = tracker::small_tune(32);
  for (int c = 0; c < 32; ++c) t.patterns[0].events.push_back({2, c, c % 12, 1, 20});
  return t;
}

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, LeaveNoOutputAndSayWhy) {
  const harness::TempDir dir("kel-import");
  // The file is called tune.mod whatever it holds, so the XM and S3M rows rely on the format being
  // told from the contents.
  harness::write_bytes(dir / "tune.mod", GetParam().file());
  const harness::ProgramRun run =
      harness::run_program({KEL_MUSIC_TOOL, "-o", (dir / "KEL1.DAT").string(), (dir / "tune.mod").string()});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  // Neither the output nor the .part file beside it may exist, so a refused tune leaves nothing
  // that could be taken for a finished module.
  EXPECT_FALSE(harness::fs::exists(dir / "KEL1.DAT"));
  EXPECT_FALSE(harness::fs::exists(dir / "KEL1.DAT.part"));
  EXPECT_NE(run.err.find((dir / "tune.mod").string() + ": " + GetParam().message), std::string::npos)
      << run.err;
  EXPECT_TRUE(run.out.empty());
}

// The too_large row is one byte over the limit, and its message gives the size in whole KiB, hence
// 16384.
INSTANTIATE_TEST_SUITE_P(
    Modules, Refusals,
    ::testing::Values(
        Refusal{"unreadable", [] { return Bytes(4000, 'x'); },
                "not a module libxmp knows (MOD, S3M, XM, IT, MTM, ...): refused"},
        Refusal{"empty", [] { return Bytes{}; }, "empty file: refused"},
        Refusal{"too_large", [] { return Bytes(music::kMaxImportBytes + 1, 0); },
                "16384 KiB; the tool reads modules up to 16 MiB: refused"},
        Refusal{"cut_short",
                [] {
                  Bytes b = tracker::xm(tracker::small_tune());
                  // The first 400 bytes are enough to be known as a module but not to load, which
                  // gives a different message from the unreadable file above.
                  b.resize(400);
                  return b;
                },
                "a module, but damaged or cut short: refused"},
        Refusal{"no_notes",
                [] {
                  return tracker::mod(with(tracker::small_tune(), [](Tune& t) {
                    for (auto& p : t.patterns) p.events.clear();
                  }));
                },
                "no notes in any pattern: nothing would play: refused"},
        Refusal{
            "too_many_channels", [] { return tracker::xm(crowded()); },
            "order 0 row 0 channel 31: 32 channels play; the magazine plays 30 (two of its 32 are kept for "
            "sound effects): refused"},
        Refusal{
            "pattern_loop",
            [] {
              return tracker::mod(with(tracker::small_tune(), [](Tune& t) {
                t.patterns[1].events.push_back({20, 2, Event::kNone, 0, -1, Fx::PatternLoop, 2});
              }));
            },
            "order 1 row 20 channel 3: pattern loop has no AMF form and changes the tune's order: refused"},
        Refusal{"break_to_a_late_row",
                [] {
                  return tracker::s3m(with(tracker::small_tune(), [](Tune& t) {
                    // Row 12 is above 9, the last break row the players read alike, so the tune is
                    // refused and not approximated.
                    t.patterns[0].events.push_back({40, 2, Event::kNone, 0, -1, Fx::Break, 12});
                  }));
                },
                "order 0 row 40 channel 1: pattern break to row 12: the players read AMF break rows above 9 "
                "apart: refused"}),
    [](const auto& info) { return std::string(info.param.name); });

// Approximations still give a module, and the tool lists them.
TEST(MusicTool, WritesTheModuleAndListsWhatItApproximated) {
  const harness::TempDir dir("kel-import");
  harness::write_bytes(dir / "tune.xm", tracker::xm(tracker::small_tune()));
  const harness::ProgramRun run =
      harness::run_program({KEL_MUSIC_TOOL, "-o", (dir / "KEL1.DAT").string(), (dir / "tune.xm").string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The whole of stderr is compared, so further places with the same approximation must be folded
  // into the count at the end and add no lines.
  EXPECT_EQ(run.err,
            (dir / "tune.xm").string() +
                ": order 0 row 0 channel 1: channel pans: written as L R R L at half width, the layout "
                "every player places alike (and 3 more)\n");
  const Bytes written = harness::read_bytes(dir / "KEL1.DAT");
  // The length is checked first because the next check reads the first four bytes.
  ASSERT_GT(written.size(), 256u);
  EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "AMF\x0E");
}

}  // namespace
