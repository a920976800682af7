// The issue's music and the tools that make it: KEL1.DAT is what the song
// source compiles to, libxmp and libopenmpt (the independent check) play it
// order for order and row for row with the same notes, and loop it; the song
// compiler and the AMF writer refuse what the players would read apart; the
// tonal instruments are in tune and loop seamlessly.
#include <gtest/gtest.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <libopenmpt/libopenmpt.hpp>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "issue/music/song.h"
#include "issue/music/synth.h"
#include "tests/support/helpers.h"

namespace music_test {
namespace {

// Runs the built module through two independent players and reduces what they do to data that can
// be compared. render_with_libxmp and render_with_libopenmpt both fill a Rendering, so the visited
// rows and the loudness of each order line up index by index. two_passes keeps the samples behind
// each row instead, which the tests for hung notes and for the second pass measure. The other
// tests need no player: they compile short song texts, spoil a small valid module before writing
// it, or measure the pitch of a synthesized sample. Only constants are shared, and each test
// reads, compiles or renders afresh, so the tests can run in any order.
const std::filesystem::path kModule = std::filesystem::path(KEL_ISSUE_DIR) / "KEL1.DAT";
const std::filesystem::path kSong = KEL_SONG;

// A file that cannot be opened gives an empty string, not an error, so a wrong path shows up
// later, in whatever uses the text.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The comparison is byte for byte, so compiling and synthesizing must give the same result on
// every run. After a change to the song, the compiler, the instruments or the writer that alters
// the bytes, KEL1.DAT has to be built again or this fails.
TEST(IssueMusic, IsWhatTheSongSourceCompilesTo) {
  const std::vector<std::uint8_t> built = harness::read_bytes(kModule);
  // Stops here when the module could not be read, because the checks below index into its first
  // four bytes.
  ASSERT_FALSE(built.empty());
  EXPECT_EQ(amf::write(music::compile_song(read_text(kSong), "kel1.song")), built);
  EXPECT_EQ(std::string(built.begin(), built.begin() + 3), "AMF");
  EXPECT_EQ(built[3], amf::kRevision);
}

// (order, row) each time the row changes, for one pass and into the next.
using Position = std::pair<int, int>;

struct Rendering {
  std::vector<Position> rows;
  std::vector<double> rms_per_order;  // over the first pass
};

// Plays one frame at a time until the module has looped and reached row 1 again. The rows
// therefore end with the last row of the song, then (0, 0), then (0, 1), and the caller relies on
// that ending. The time written to total_ms is the player's own figure for the module, in
// milliseconds.
Rendering render_with_libxmp(const std::vector<std::uint8_t>& bytes, int* total_ms) {
  Rendering out;
  xmp_context c = xmp_create_context();
  // This has to come before the load: libxmp refuses to change the default pan once a module is
  // loaded.
  xmp_set_player(c, XMP_PLAYER_DEFPAN, 50);
  EXPECT_EQ(xmp_load_module_from_memory(c, bytes.data(), static_cast<long>(bytes.size())), 0);
  EXPECT_EQ(xmp_start_player(c, 44100, 0), 0);
  double sum = 0;
  std::size_t count = 0;
  int order = 0;
  for (;;) {
    if (xmp_play_frame(c) != 0) break;
    xmp_frame_info fi;
    xmp_get_frame_info(c, &fi);
    *total_ms = fi.total_time;
    // A row lasts several frames, so a position is stored only when it differs from the one before
    // it.
    if (out.rows.empty() || out.rows.back() != Position{fi.pos, fi.row}) out.rows.push_back({fi.pos, fi.row});
    // Frames of the second pass add positions but no loudness, so the last order's sum is still
    // waiting when the loop ends and is stored after it.
    if (fi.loop_count > 0) {
      if (out.rows.size() > 1 && out.rows[out.rows.size() - 1].second >= 1)
        break;  // a row into the next pass
      continue;
    }
    // The first frame of a new order closes the sum of the one before, and only then are its own
    // samples added. An order played twice in the song gets two entries, one for each visit.
    if (fi.pos != order) {
      out.rms_per_order.push_back(std::sqrt(sum / static_cast<double>(count)));
      sum = 0;
      count = 0;
      order = fi.pos;
    }
    const auto* pcm = static_cast<const std::int16_t*>(fi.buffer);
    // buffer_size counts bytes and the samples are 16-bit, hence the halving. Left and right go
    // into the same sum, as they do in the libopenmpt version.
    for (int i = 0; i < fi.buffer_size / 2; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
    count += static_cast<std::size_t>(fi.buffer_size / 2);
  }
  out.rms_per_order.push_back(std::sqrt(sum / static_cast<double>(count)));
  xmp_end_player(c);
  xmp_release_module(c);
  xmp_free_context(c);
  return out;
}

// Mirrors render_with_libxmp, but with endless repeat it has no end of its own. It stops once it
// has seen rows_wanted positions, which the caller takes from the libxmp run so that both lists
// have the same length.
Rendering render_with_libopenmpt(const std::vector<std::uint8_t>& bytes, std::size_t rows_wanted,
                                 double* seconds) {
  Rendering out;
  openmpt::module m(bytes.data(), bytes.size());
  m.set_repeat_count(-1);
  *seconds = m.get_duration_seconds();
  // At 125 BPM a tick lasts 2.5 / 125 = 0.02 s, which is 882 frames at 44100 Hz, with two values
  // per frame. Reading a tick at a time means the position is looked at often enough to see each
  // row at that tempo.
  std::vector<std::int16_t> pcm(882 * 2);  // one tick at 125 BPM
  double sum = 0;
  std::size_t count = 0;
  int order = 0;
  bool second_pass = false;
  while (out.rows.size() < rows_wanted) {
    // The position is taken before the block is rendered, so that the block's samples are counted
    // for the order they start in.
    const Position at{m.get_current_order(), m.get_current_row()};
    if (out.rows.empty() || out.rows.back() != at) {
      // An order number that goes down is taken as the loop back to the start. This holds as long
      // as the song has no backward jump before its end.
      if (!out.rows.empty() && at.first < out.rows.back().first) second_pass = true;
      out.rows.push_back(at);
    }
    if (m.read_interleaved_stereo(44100, 882, pcm.data()) == 0) break;
    if (second_pass) continue;
    if (at.first != order) {
      out.rms_per_order.push_back(std::sqrt(sum / static_cast<double>(count)));
      sum = 0;
      count = 0;
      order = at.first;
    }
    for (const std::int16_t v : pcm) sum += static_cast<double>(v) * v;
    count += pcm.size();
  }
  // Stores the last order, which no change of order has closed. The count is zero when the change
  // to the second pass left nothing unsaved or nothing was rendered.
  if (count > 0) out.rms_per_order.push_back(std::sqrt(sum / static_cast<double>(count)));
  return out;
}

// The libxmp run comes first because its row count sets how far libopenmpt plays. Equal lists then
// mean the same orders and rows, in the same sequence, up to row 1 of the second pass.
TEST(IssueMusic, LibxmpAndLibopenmptPlayItOrderForOrderRowForRowAndLoopIt) {
  const std::vector<std::uint8_t> bytes = harness::read_bytes(kModule);
  int xmp_ms = 0;
  const Rendering xmp = render_with_libxmp(bytes, &xmp_ms);
  double openmpt_seconds = 0;
  const Rendering mpt = render_with_libopenmpt(bytes, xmp.rows.size(), &openmpt_seconds);

  ASSERT_GT(xmp.rows.size(), 64u * 10) << "a few minutes of music";
  EXPECT_EQ(xmp.rows, mpt.rows);
  EXPECT_EQ(xmp.rows.front(), Position(0, 0));
  // The list ends one row into the next pass, so the entry before the last is the first row of the
  // song come round again.
  EXPECT_EQ(xmp.rows[xmp.rows.size() - 2], Position(0, 0)) << "after the last pattern the first comes again";
  EXPECT_NEAR(xmp_ms / 1000.0, openmpt_seconds, 0.001);
  EXPECT_GE(openmpt_seconds, 120.0);

  // Loudness pattern by pattern: never silent, and the two players agree
  // up to their different overall gain.
  ASSERT_EQ(xmp.rms_per_order.size(), mpt.rms_per_order.size());
  std::vector<double> ratio;
  for (std::size_t o = 0; o < xmp.rms_per_order.size(); ++o) {
    // 300 out of 32768 is about -41 dB below full scale, so an order that has lost its notes in
    // the mix falls under it.
    EXPECT_GT(mpt.rms_per_order[o], 300.0) << "order " << o;
    ratio.push_back(xmp.rms_per_order[o] / mpt.rms_per_order[o]);
  }
  std::vector<double> sorted = ratio;
  std::sort(sorted.begin(), sorted.end());
  // Dividing by the median takes out the constant gain between the players while one odd order
  // hardly moves it. With ratios 0.48, 0.50 and 0.60 the median is 0.50, and the results 0.96,
  // 1.00 and 1.20 fail only the last.
  const double median = sorted[sorted.size() / 2];
  for (std::size_t o = 0; o < ratio.size(); ++o) EXPECT_NEAR(ratio[o] / median, 1.0, 0.15) << "order " << o;
}

// Compares the decoded pattern data without playing it. It walks the orders, not the patterns, so
// a pattern used twice is compared and counted twice.
TEST(IssueMusic, BothPlayersReadTheSameNotesAndInstruments) {
  const std::vector<std::uint8_t> bytes = harness::read_bytes(kModule);
  openmpt::module m(bytes.data(), bytes.size());
  xmp_context c = xmp_create_context();
  ASSERT_EQ(xmp_load_module_from_memory(c, bytes.data(), static_cast<long>(bytes.size())), 0);
  xmp_module_info info;
  xmp_get_module_info(c, &info);
  const xmp_module& mod = *info.mod;
  // The sizes must agree before the loops start, because libxmp's counts are used to index both
  // modules.
  ASSERT_EQ(mod.len, m.get_num_orders());
  ASSERT_EQ(mod.chn, m.get_num_channels());
  ASSERT_EQ(mod.smp, m.get_num_samples());
  int notes = 0, offset = 0;
  bool offset_known = false;
  for (int o = 0; o < mod.len; ++o) {
    const int pattern = mod.xxo[o];
    ASSERT_EQ(m.get_order_pattern(o), pattern);
    const xmp_pattern& p = *mod.xxp[pattern];
    ASSERT_EQ(p.rows, m.get_pattern_num_rows(pattern));
    for (int ch = 0; ch < mod.chn; ++ch) {
      // In libxmp a pattern holds only track numbers, one per channel, and the events are in a
      // table of tracks for the whole module.
      const xmp_track& t = *mod.xxt[p.index[ch]];
      for (int row = 0; row < p.rows; ++row) {
        const xmp_event& e = t.event[row];
        const int note = m.get_pattern_row_channel_command(pattern, row, ch, openmpt::module::command_note);
        const int ins =
            m.get_pattern_row_channel_command(pattern, row, ch, openmpt::module::command_instrument);
        SCOPED_TRACE("order " + std::to_string(o) + " row " + std::to_string(row) + " channel " +
                     std::to_string(ch));
        EXPECT_EQ(e.ins, ins);
        EXPECT_EQ(e.note != 0, note != 0);
        if (e.note != 0 && note != 0) {
          // The libraries may number the same pitch differently. The first note fixes the distance
          // between the two numberings and each later note must keep to it, so a single note read
          // a semitone off fails.
          if (!offset_known) offset = note - e.note;
          offset_known = true;
          EXPECT_EQ(note - e.note, offset);
          ++notes;
        }
      }
    }
  }
  // Two empty modules would agree as well, so this makes sure a real number of notes was compared.
  EXPECT_GT(notes, 1000);
  xmp_release_module(c);
  xmp_free_context(c);
}

// --- two whole passes: no hung notes, and every pass sounds like the first ---------------

// Two passes of a module through libxmp, mono at a low rate (enough for
// levels), with every channel but `solo` muted (-1: all audible). Each row
// played is kept with the pass it belongs to and the samples it made.
struct Take {
  struct Row {
    Position at;
    // Counts from 0: the player's loop count at the time.
    int pass;
    std::size_t first, end;  // samples [first, end) of `pcm`
  };
  std::vector<Row> rows;
  std::vector<std::int16_t> pcm;
};

constexpr int kTakeRate = 11025;

// Rendering stops at the first frame of the third pass, so both passes are complete. The muting is
// done before the first frame is played, so no sample of another channel gets into the result.
Take two_passes(const std::vector<std::uint8_t>& bytes, int solo) {
  Take out;
  xmp_context c = xmp_create_context();
  xmp_set_player(c, XMP_PLAYER_DEFPAN, 50);
  EXPECT_EQ(xmp_load_module_from_memory(c, bytes.data(), static_cast<long>(bytes.size())), 0);
  EXPECT_EQ(xmp_start_player(c, kTakeRate, XMP_FORMAT_MONO), 0);
  xmp_module_info info;
  xmp_get_module_info(c, &info);
  if (solo >= 0)
    for (int ch = 0; ch < info.mod->chn; ++ch) xmp_channel_mute(c, ch, ch == solo ? 0 : 1);
  while (xmp_play_frame(c) == 0) {
    xmp_frame_info fi;
    xmp_get_frame_info(c, &fi);
    if (fi.loop_count >= 2) break;
    const Position at{fi.pos, fi.row};
    // The pass is compared as well as the position, so a row met again after the loop starts an
    // entry of its own.
    if (out.rows.empty() || out.rows.back().at != at || out.rows.back().pass != fi.loop_count)
      out.rows.push_back({at, fi.loop_count, out.pcm.size(), out.pcm.size()});
    const auto* pcm = static_cast<const std::int16_t*>(fi.buffer);
    // The output is mono, so half the byte count is the number of samples for each channel and for
    // the row alike.
    out.pcm.insert(out.pcm.end(), pcm, pcm + fi.buffer_size / 2);
    out.rows.back().end = out.pcm.size();
  }
  xmp_end_player(c);
  xmp_release_module(c);
  xmp_free_context(c);
  return out;
}

// An empty range gives 0 rather than a division by zero, and so counts as silence.
double rms_of(const std::vector<std::int16_t>& pcm, std::size_t first, std::size_t end) {
  double sum = 0;
  for (std::size_t i = first; i < end; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
  return end > first ? std::sqrt(sum / static_cast<double>(end - first)) : 0.0;
}

// The row of a track's first note, or the pattern's length when it has none:
// before that row the channel has nothing to play in this pattern.
int first_note_row(const amf::Module& m, std::size_t order, std::size_t channel) {
  // Track numbers in an order count from 1, and 0 means that the channel has no track, hence the
  // subtraction when indexing.
  const std::uint16_t t = m.orders[order].tracks[channel];
  if (t != 0)
    for (const amf::Event& e : m.tracks[t - 1])
      if (e.command < 0x7F) return e.row;
  return m.orders[order].rows;
}

// Plays the module once for each channel with the others muted, so that a sound can be blamed on
// one channel. Rows from the first note on are not judged. What is caught is a note from an
// earlier pattern, or from the end of the song, still ringing.
TEST(IssueMusic, NoChannelSoundsWhereItsPatternLeavesItSilentOnEitherPass) {
  const std::vector<std::uint8_t> bytes = harness::read_bytes(kModule);
  const amf::Module song = music::compile_song(read_text(kSong), "kel1.song");
  for (std::size_t ch = 0; ch < song.pans.size(); ++ch) {
    const Take take = two_passes(bytes, static_cast<int>(ch));
    ASSERT_FALSE(take.rows.empty());
    // Passes count from 0, so a last row in pass 1 means that the second one was reached.
    EXPECT_EQ(take.rows.back().pass, 1) << "two whole passes";
    std::set<std::pair<int, int>> told;  // (pass, order): one message each
    for (const Take::Row& row : take.rows) {
      const auto [order, r] = row.at;
      if (r >= first_note_row(song, order, ch)) continue;
      // A note cut at a pattern's start fades out over the first tick (the
      // player's ramp against clicks); from then on the channel is silent.
      const std::size_t from = r == 0 ? row.first + (row.end - row.first) / song.speed : row.first;
      const double level = rms_of(take.pcm, from, row.end);
      // The limit of 8 is tiny against 32768 but leaves room for rounding in the mix. The insert
      // is reached only for a row that is too loud, so it is the first such row of an order that
      // gets reported.
      if (level > 8 && told.insert({row.pass, order}).second)
        ADD_FAILURE() << "channel " << ch + 1 << " sounds (RMS " << level << ") in order " << order << " row "
                      << r << " of pass " << row.pass + 1 << ", before its pattern gives it a note";
    }
  }
}

// Pairs the rows of the two passes by index and compares them sample by sample, which only works
// while both passes have the same rows with the same lengths. The asserts stop the test as soon as
// that is not so.
TEST(IssueMusic, TheSecondPassSoundsLikeTheFirst) {
  const Take take = two_passes(harness::read_bytes(kModule), -1);
  std::vector<const Take::Row*> first, second;
  for (const Take::Row& row : take.rows) (row.pass == 0 ? first : second).push_back(&row);
  ASSERT_EQ(first.size(), second.size());
  // Pattern by pattern, what differs between the passes against what plays.
  // The loop's own carry-over is the first row of the second pass, where
  // the last pattern's notes end.
  std::map<int, std::pair<double, double>> by_order;  // order: (difference, signal) energy
  for (std::size_t i = 0; i < first.size(); ++i) {
    ASSERT_EQ(first[i]->at, second[i]->at);
    if (i == 0) continue;
    const Take::Row& a = *first[i];
    const Take::Row& b = *second[i];
    ASSERT_EQ(a.end - a.first, b.end - b.first) << "order " << a.at.first << " row " << a.at.second;
    auto& [diff, signal] = by_order[a.at.first];
    for (std::size_t k = 0; k < a.end - a.first; ++k) {
      const double x = take.pcm[a.first + k], y = take.pcm[b.first + k];
      diff += (y - x) * (y - x);
      signal += x * x;
    }
  }
  for (const auto& [order, energy] : by_order) {
    // The added 1 keeps the division and the logarithm defined at zero energy. The limit of -40 dB
    // lets the difference hold at most a ten-thousandth of the signal's energy.
    const double db = 10 * std::log10((energy.first + 1) / (energy.second + 1));
    EXPECT_LT(db, -40.0) << "order " << order << ": the second pass differs from the first by " << db
                         << " dB";
  }
}

// The play order of the song source, by pattern name.
std::vector<std::string> order_names(const std::string& source) {
  std::istringstream in(source);
  std::string line;
  std::vector<std::string> names;
  bool in_order = false;
  while (std::getline(in, line)) {
    // A line that starts with a space or a tab continues the statement above it. Any other line,
    // an empty one included, decides anew whether an order statement is being read.
    const bool continues = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (!continues) in_order = line.rfind("order ", 0) == 0;
    if (!in_order) continue;
    std::istringstream words(line);
    std::string w;
    // A word that starts with # makes the rest of its line a comment.
    while (words >> w && w[0] != '#')
      if (w != "order") names.push_back(w);
  }
  return names;
}

// Matches names to loudness by index, so the song's order list and the rendered orders must be
// equally long. Only the exact name \"break\" counts as a break, while any name that begins with
// chorus or theme counts as full.
TEST(IssueMusic, TheBreakIsAtLeastSixDecibelsQuieterThanTheFullSections) {
  const std::vector<std::string> names = order_names(read_text(kSong));
  int ms = 0;
  const Rendering xmp = render_with_libxmp(harness::read_bytes(kModule), &ms);
  ASSERT_EQ(xmp.rms_per_order.size(), names.size());
  // Decibels of an amplitude, hence 20 and not 10. Six decibels is close to a factor of two:
  // against a chorus with an RMS of 1000 the break may reach about 501.
  const auto db = [&](std::size_t o) { return 20 * std::log10(xmp.rms_per_order[o] / 32768.0); };
  std::vector<std::size_t> breaks, full;
  for (std::size_t o = 0; o < names.size(); ++o) {
    if (names[o] == "break") breaks.push_back(o);
    if (names[o].rfind("chorus", 0) == 0 || names[o].rfind("theme", 0) == 0) full.push_back(o);
  }
  ASSERT_FALSE(breaks.empty());
  ASSERT_FALSE(full.empty());
  for (const std::size_t b : breaks)
    for (const std::size_t f : full)
      EXPECT_LE(db(b), db(f) - 6.0) << "break (order " << b << ") against " << names[f] << " (order " << f
                                    << ")";
}

// --- the song compiler and the writer refuse what would play apart --------------------

const char* const kSongHead =
    "title \"t\"\n"
    "channel a -32\n"
    "instrument lead lead volume=40\n"
    "instrument bass bass root=C2\n";

struct SongCase {
  const char* name;
  const char* body;
  // Counted from the top of kSongHead, which has four lines, so the first line of a body is 5.
  int line;
  const char* message;
};

class SongRefusals : public ::testing::TestWithParam<SongCase> {};

// Compiles the head and the body as one file and expects the error to begin with the file name and
// the line. The wording is only searched for a part of the message, so text around it may change.
TEST_P(SongRefusals, NameTheLineAndWhatToChange) {
  const SongCase& c = GetParam();
  try {
    music::compile_song(std::string(kSongHead) + c.body, "song.txt");
    FAIL() << "accepted";
  } catch (const music::SongError& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind("song.txt:" + std::to_string(c.line) + ": ", 0), 0u) << what;
    EXPECT_NE(what.find(c.message), std::string::npos) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SongRefusals,
    ::testing::Values(
        SongCase{"unknown_statement", "tune x\n", 5, "unknown statement 'tune'"},
        SongCase{"not_a_note", "phrase p lead 4 H4\n", 5, "'H4' is not a note"},
        SongCase{"short_bar", "phrase p lead 4 A4 B4 C5 | D5\n", 5, "bar 1 has 12 rows; a bar has 16"},
        SongCase{"phrase_too_long", "phrase p lead 16 A4 B4 C5 D5 E5\n", 5,
                 "80 rows long; a pattern holds 64"},
        SongCase{"unknown_instrument", "phrase p piano 4 A4\n", 5, "instrument piano is not described"},
        SongCase{"pan_out_of_range", "channel b 64\n", 5, "out of range -64..63"},
        SongCase{"order_without_pattern", "order intro\n", 5, "pattern intro, which is not defined"},
        SongCase{"note_out_of_range", "phrase p bass 4 C8\n", 5, "out of this instrument's range"},
        SongCase{"misspelt_parameter", "instrument x lead dutty=0.3\n", 5, "unknown parameter 'dutty'"},
        SongCase{
            "unknown_kind", "instrument x piano\n", 5,
            "unknown kind 'piano' (lead, pad, bass, pluck, bell, kick, snare, hat, openhat, clap, shaker)"},
        SongCase{"two_marks", "phrase p lead 4 A4~\\\n", 5, "one of ~"},
        SongCase{"slide_from_nothing", "phrase p lead 4 A4 ^ C5/20 .\n", 5,
                 "C5/20 slides, but no note before it sounds"},
        SongCase{"swell_from_full", "phrase p lead 4 A4:40< .\n", 5,
                 "must start below its instrument's volume of 40"},
        SongCase{"drums_have_no_key", "instrument k kick\ndrum k k\nphrase d kit 4 k\npattern q a=d+2\n", 8,
                 "drum phrase: it cannot be moved"},
        SongCase{"moved_out_of_range", "phrase p bass 4 C4\npattern q a=p+13\n", 6,
                 "goes out of its instrument's range"},
        SongCase{"no_order", "phrase p lead 4 A4\npattern q a=p\n", 6, "no order"}),
    [](const auto& info) { return std::string(info.param.name); });

// A note lasts as written: to the next token or its phrase's end, also
// when the next pattern leaves its channel out or starts with a rest.
TEST(SongCompiler, CutsANoteWhereItsPhraseEndsAndScalesAndNamesAsAsked) {
  // The order list puts each kind of neighbour side by side: order 1 leaves out channel a after a
  // held C5, order 3 gives it a rest first, and order 4 gives it a phrase of only 8 rows. The loop
  // counts too, since order 4 comes before order 0.
  const amf::Module m = music::compile_song(std::string(kSongHead) +
                                                "channel b 32\n"
                                                "label lead \"by someone\"\n"
                                                "phrase held lead 16 A4 . . C5\n"
                                                "phrase short lead 4 A4 B4\n"
                                                "phrase rest lead 16 . C5 . .\n"
                                                "phrase other bass 16 C2 . . .\n"
                                                "pattern one a=held b=other\n"
                                                "pattern two b=other\n"
                                                "pattern three a=rest@50 b=other\n"
                                                "pattern four a=short\n"
                                                "order one two one three four\n",
                                            "song.txt");
  ASSERT_EQ(m.orders.size(), 5u);
  // Gives an empty track for a channel that an order leaves out, so it can be compared like any
  // other.
  const auto track = [&](std::size_t order, std::size_t channel) {
    const std::uint16_t t = m.orders[order].tracks[channel];
    return t == 0 ? amf::Track{} : m.tracks[t - 1];
  };
  // A cut is a volume command of 0. At row 0 it silences what the pattern before left sounding.
  const amf::Event cut{0, amf::cmd::kVolume, 0};
  EXPECT_EQ(track(1, 0), amf::Track{cut}) << "left out after a held note";
  // The rest lasts 16 rows, so C5, which is note 72, comes at row 16. The instrument's volume of
  // 40 at 50 percent gives 20.
  EXPECT_EQ(track(3, 0), (amf::Track{cut, {16, amf::cmd::kInstrument, 0}, {16, 72, 20}}))
      << "a rest first, at half";
  EXPECT_EQ(track(4, 0).back(), (amf::Event{8, amf::cmd::kVolume, 0})) << "the short phrase ends at row 8";
  EXPECT_EQ(track(0, 1), track(1, 1)) << "a channel that strikes at row 0 needs no cut";
  EXPECT_EQ(track(0, 0).front(), (amf::Event{0, amf::cmd::kInstrument, 0})) << "the last pattern ends silent";
  EXPECT_EQ(m.samples[0].name, "by someone");
  EXPECT_EQ(m.samples[1].name, "bass");
}

// The marks that shape a held note, and a phrase played a tone up: a slide
// bends the sounding note into the next without striking it again, a swell
// climbs a row at a time and stops at the instrument's volume.
TEST(SongCompiler, SlidesSwellsAndMovedPhrases) {
  // Each token is 4 rows long and there are seven, so the phrase ends at row 28. The second
  // pattern plays the same phrase two semitones up and at half volume, which lets the test derive
  // its events from those of the first.
  const amf::Module m = music::compile_song(std::string(kSongHead) +
                                                "phrase p lead 4 A4 C5/20 . E4:34<4 . . .\n"
                                                "pattern one a=p\n"
                                                "pattern two a=p+2@50\n"
                                                "order one two\n",
                                            "song.txt");
  using amf::cmd::kFineVolumeSlide, amf::cmd::kInstrument, amf::cmd::kTonePorta;
  const amf::Track one = m.tracks[m.orders[0].tracks[0] - 1];
  // The C5 at row 4 has no instrument command before it, unlike the struck notes at rows 0 and 12.
  // It is only the pitch that the slide moves towards.
  amf::Track want{{0, kInstrument, 0}, {0, 69, 40}, {4, 72, 40}};
  // The slide token and the rest after it cover rows 4 to 11, and each of those rows carries the
  // slide command.
  for (std::uint8_t row = 4; row < 12; ++row) want.push_back({row, kTonePorta, 0x20});
  // The swell starts at 34 and climbs by 4 a row up to the instrument's 40: row 13 reaches 38, and
  // row 14 adds only the 2 that are left.
  want.insert(want.end(), {{12, kInstrument, 0},
                           {12, 64, 34},
                           {13, kFineVolumeSlide, 4},
                           {14, kFineVolumeSlide, 2},
                           {28, amf::cmd::kVolume, 0}});
  EXPECT_EQ(one, want);
  amf::Track two = m.tracks[m.orders[1].tracks[0] - 1];
  two.pop_back();  // the jump back to the start
  ASSERT_EQ(two.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const amf::Event& e = want[i];
    if (e.command < 0x7F) {
      // Moving adds 2 to the note number. Halving rounds up, though the volumes here, 40 and 34,
      // give exactly 20 and 17.
      EXPECT_EQ(two[i], (amf::Event{e.row, static_cast<std::uint8_t>(e.command + 2),
                                    static_cast<std::uint8_t>((e.value + 1) / 2)}));
    } else if (e.command == amf::cmd::kVolume) {
      EXPECT_EQ(two[i], e);
    } else {
      EXPECT_EQ(two[i], e) << "effects keep their values";
    }
  }
}

// The least that the writer accepts: one silent sample, one track with an instrument and a note,
// and one order that uses the track on its first channel. The sample has 300 bytes because the
// writer refuses those under 256.
amf::Module small_module() {
  amf::Module m;
  m.pans = {-32, 32, 32, -32};
  amf::Sample s;
  s.name = "s";
  s.data.assign(300, 0x80);
  m.samples.push_back(s);
  m.tracks.push_back({{0, amf::cmd::kInstrument, 0}, {0, 60, 64}});
  amf::Order o;
  o.tracks = {1, 0, 0, 0};
  m.orders.push_back(o);
  return m;
}

struct WriterCase {
  const char* name;
  // Makes one change to a copy of the valid module. Being a plain function pointer, it takes only
  // lambdas that capture nothing.
  void (*spoil)(amf::Module&);
  const char* message;
};

class WriterRefusals : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterRefusals, SayWhatTheTwoPlayersWouldReadApart) {
  // Shows first that the module is accepted unchanged, so that the refusal below must come from
  // the one change.
  ASSERT_NO_THROW(amf::write(small_module()));
  amf::Module m = small_module();
  GetParam().spoil(m);
  try {
    amf::write(m);
    FAIL() << "accepted";
  } catch (const amf::FormatError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modules, WriterRefusals,
    ::testing::Values(
        WriterCase{"hard_right_pan", [](amf::Module& m) { m.pans[1] = 64; },
                   "pan of channel 2 outside -64..63"},
        WriterCase{"note_zero", [](amf::Module& m) { m.tracks[0][1].command = 0; }, "outside 24..96"},
        WriterCase{"note_too_high", [](amf::Module& m) { m.tracks[0][1].command = 100; }, "outside 24..96"},
        WriterCase{"tremolo_or_tremor",
                   [](amf::Module& m) {
                     m.tracks[0].push_back({1, 0x87, 0x11});
                   },
                   "played differently"},
        WriterCase{"effect_value_zero",
                   [](amf::Module& m) {
                     m.tracks[0].push_back({1, amf::cmd::kVibrato, 0});
                   },
                   "reuse the last one"},
        WriterCase{"bcd_pattern_break",
                   [](amf::Module& m) {
                     // 16 is 0x10, which means row 16 when read as a plain number and row 10 when
                     // read as BCD.
                     m.tracks[0].push_back({1, amf::cmd::kPatternBreak, 16});
                   },
                   "BCD"},
        WriterCase{"rows_out_of_order",
                   [](amf::Module& m) {
                     // Puts an event of row 5 in front of those of row 0.
                     m.tracks[0].insert(m.tracks[0].begin(), {5, 60, 64});
                   },
                   "row order"},
        WriterCase{"jump_beyond_the_end",
                   [](amf::Module& m) {
                     // The module has a single order, number 0, so order 1 is already past the
                     // end.
                     m.tracks[0].push_back({63, amf::cmd::kJump, 1});
                   },
                   "jump beyond the last order"},
        WriterCase{"loop_past_the_end",
                   [](amf::Module& m) {
                     m.samples[0].loop_start = 10;
                     // The sample is 300 bytes long, so 301 is one beyond the last end allowed.
                     m.samples[0].loop_end = 301;
                   },
                   "a loop needs"},
        WriterCase{"too_small_for_libxmp", [](amf::Module& m) { m.samples[0].data.resize(20); },
                   "under 256 bytes"},
        WriterCase{"missing_track", [](amf::Module& m) { m.orders[0].tracks[2] = 9; }, "names track 9"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- instruments ------------------------------------------------------------------------

// The period of a sample's steady part: the first peak of its
// autocorrelation after the curve has first gone negative.
double period_samples(const std::vector<std::uint8_t>& data, std::size_t from, std::size_t length) {
  const std::size_t max_lag = length / 2;
  std::vector<double> r(max_lag + 1, 0.0);
  for (std::size_t lag = 1; lag <= max_lag; ++lag) {
    // 128 is the middle of the unsigned samples and is taken off first. Otherwise the constant
    // part would keep the curve above zero.
    double sum = 0, norm = 0;
    for (std::size_t i = from; i + lag < from + length && i + lag < data.size(); ++i) {
      sum += (data[i] - 128.0) * (data[i + lag] - 128.0);
      norm += (data[i] - 128.0) * (data[i] - 128.0);
    }
    r[lag] = sum / std::max(norm, 1.0);
  }
  // The curve is high at very small lags for any smooth sound. Moving on until it is no longer
  // positive keeps that slope from being taken for the period.
  std::size_t lag = 1;
  while (lag < max_lag && r[lag] > 0) ++lag;
  double best = 0;
  // The curve peaks again at each multiple of the period, and one of those can be slightly higher.
  // Taking the first peak within a tenth of the best finds the period itself.
  for (std::size_t l = lag; l <= max_lag; ++l) best = std::max(best, r[l]);
  for (; lag < max_lag; ++lag)
    if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
      // Between samples: a parabola through the peak and its neighbours.
      const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
      // The top of the parabola leans towards the higher neighbour. With a = 0.90, b = 1.00 and c
      // = 0.96 den is -0.14, which moves the peak by 0.21 of a sample. When all three lie on a
      // line den is 0 and the whole lag is used.
      const double den = a - 2 * b + c;
      return static_cast<double>(lag) + (den != 0 ? 0.5 * (a - c) / den : 0.0);
    }
  return 0;
}

struct ToneCase {
  const char* name;
  const char* kind;
  const char* root;
  double root_hz;
};

class TonalInstruments : public ::testing::TestWithParam<ToneCase> {};

// The sample's rate is what note 60 plays at, so the rate divided by the period must be the root's
// frequency: 16744 Hz and 64 samples give 261.6 Hz. One percent is about a sixth of a semitone.
TEST_P(TonalInstruments, SoundTheirRootAtNote60AndLoopWithoutASeam) {
  const ToneCase& c = GetParam();
  music::InstrumentRecipe recipe;
  recipe.name = c.name;
  recipe.kind = c.kind;
  recipe.params["root"] = c.root;
  const music::Instrument made = music::synthesize(recipe);
  const amf::Sample& s = made.sample;
  EXPECT_EQ(made.root_midi, music::parse_note_name(c.root));
  const bool looped = s.loop_end > s.loop_start;
  // Measures the loop where there is one. A sound without a loop is measured from sample 200, past
  // its very beginning.
  const std::size_t from = looped ? s.loop_start : 200;
  const double period = period_samples(s.data, from, 4096);
  ASSERT_GT(period, 0);
  EXPECT_NEAR(s.rate_hz / period / c.root_hz, 1.0, 0.01)
      << "period " << period << " at " << s.rate_hz << " Hz";
  if (looped) {
    // After loop_end - 1 the player goes to loop_start, which on the first way through followed
    // loop_start - 1. If those two samples are close, the jump sounds like the original step.
    EXPECT_NEAR(s.data[s.loop_end - 1], s.data[s.loop_start - 1], 3) << "the loop joins its head smoothly";
    EXPECT_LE(s.loop_end, s.data.size());
  }
}

// The lead appears with two roots, to show that the root parameter really moves the pitch and is
// not just carried along.
INSTANTIATE_TEST_SUITE_P(Kinds, TonalInstruments,
                         ::testing::Values(ToneCase{"lead", "lead", "C4", 261.63},
                                           ToneCase{"pad", "pad", "C3", 130.81},
                                           ToneCase{"bass", "bass", "C2", 65.41},
                                           ToneCase{"pluck", "pluck", "C4", 261.63},
                                           ToneCase{"lead_on_a", "lead", "A3", 220.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace music_test
