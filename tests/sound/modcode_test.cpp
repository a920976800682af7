// The sound module over the kit, heard through the manual clock: the
// start-up's figures for each card format, the two fades step by step, the
// wave-table path, every failure code, looping, the shut-down order at exit,
// and effect loading.
#include <dirent.h>
#include <xmp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/sound/sound_fixture.h"

namespace sound_test {
namespace {

using kit::testing::output_info;
using kit::testing::take_capture;

// One delay of 100 ms for each of the 64 volume steps, 6.4 seconds in all. Both fades are held
// against this same list.
const std::vector<unsigned> kFadeDelays(64, 100);

// --- figures for each card format -------------------------------------------------

struct FormatCase {
  const char* name;
  SOUNDCARD card;
  std::uint16_t bufsize;
  std::uint32_t a;
  bool locked;     // the virtual DMA service gave the area's address
  bool vol_table;  // 16-bit output: the start-up's volume table
};

class StartUpFigures : public SoundTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(StartUpFigures, SizesAddressesAndVolumeTableFollowTheCard) {
  const FormatCase& c = GetParam();
  kit::testing::force_card(&c.card);
  use_module(tone_module(true));
  // Taken before the start-up, so that the difference further down is what InitSong itself
  // allocated.
  const std::size_t free_before = kit::testing::heap_free_bytes();

  ASSERT_EQ(InitSong(), 0);
  EXPECT_EQ(rate, 21000u);
  EXPECT_EQ(bufsize, c.bufsize);
  EXPECT_EQ(a, c.a);
  EXPECT_EQ(mcpstrc.bufferSize, c.bufsize);
  EXPECT_EQ(mcpstrc.samplingRate, 21000);
  EXPECT_EQ(mcpstrc.options, 1);
  EXPECT_EQ(mcpstrc.reqSize, 0);

  // The area starts at the first paragraph boundary above the block; the
  // block holds a + bufsize bytes, taken after the 75000-byte block.
  const kit::RealAddress at = kit::real_address(temp);
  const std::uint32_t linear = at.segment * 16u + at.offset;
  // The area starts strictly above the block's first byte and at most 16 bytes further on. A block
  // already on a boundary would thus move up by a whole paragraph.
  EXPECT_GT(tempSeg * 16, linear);
  EXPECT_LE(tempSeg * 16, linear + 16);
  // The structure's field has 16 bits, so tempSeg is masked before the two are compared.
  EXPECT_EQ(mcpstrc.bufferSeg, tempSeg & 0xFFFF);
  EXPECT_EQ(mcpstrc.bufferPhysical, tempSeg * 16);
  const std::size_t used = free_before - kit::testing::heap_free_bytes();
  // For 16-bit stereo that is 75000 + 41248 + 10690 = 126938 bytes at least, and 127066 at most.
  EXPECT_GE(used, 75000 + c.a + c.bufsize);
  EXPECT_LE(used, 75000 + c.a + c.bufsize + 128);  // headers and the module record
  // The lock covers bufsize bytes from the start of the aligned area, with offset 0 because that
  // start is a paragraph boundary.
  if (c.locked) {
    EXPECT_EQ(dds.size, c.bufsize);
    EXPECT_EQ(dds.offset, 0u);
    EXPECT_EQ(dds.segment, tempSeg);
    EXPECT_EQ(dds.address, tempSeg * 16);
  } else {
    EXPECT_EQ(dds.size, 0u) << "no lock is asked for";
  }

  // The entries fit 150 * k / 32 with the fraction dropped: k = 1 gives 4.69 and so 4, k = 2 gives
  // 9.38 and so 9, k = 4 gives 18.75 and so 18, k = 31 gives 145.3 and so 145. The last is exactly
  // 150.
  if (c.vol_table) {
    EXPECT_EQ(volTable[0], 4);
    EXPECT_EQ(volTable[1], 9);
    EXPECT_EQ(volTable[2], 14);
    EXPECT_EQ(volTable[3], 18);
    EXPECT_EQ(volTable[30], 145);
    EXPECT_EQ(volTable[31], 150);
  } else {
    for (const std::uint16_t v : volTable) EXPECT_EQ(v, 0);
  }
  // The module brings four channels; the other two are the spare ones on which effects are played.
  EXPECT_EQ(kit::testing::channels_set_up(), 4 + 2);

  const auto info = output_info();
  EXPECT_TRUE(info.started);
  EXPECT_EQ(info.rate_hz, 21000);
  EXPECT_EQ(info.bytes_per_sample, c.card.sampleSize);
  EXPECT_EQ(info.channels, c.card.stereo + 1);
  EXPECT_EQ(console_->stdout_log, "\n") << "the mixer path writes one empty line";
}

// The buffer size follows the bytes per frame: 2672 for one byte, 5345 for two, 10690 for four. At
// 21000 Hz each of these lasts about 127 ms, so the delay before a change is heard does not depend
// on the card.
INSTANTIATE_TEST_SUITE_P(
    Cards, StartUpFigures,
    ::testing::Values(FormatCase{"eight_bit_mono", card(1, 1, 0), 2672, 28704, true, false},
                      FormatCase{"eight_bit_stereo", card(2, 1, 1), 5345, 28704, true, false},
                      FormatCase{"sixteen_bit_mono", card(6, 2, 0), 5345, 41248, true, true},
                      FormatCase{"sixteen_bit_stereo", card(6, 2, 1), 10690, 41248, true, true},
                      FormatCase{"dac_takes_no_lock", card(7, 1, 0), 2672, 28704, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The 16-bit table reaches the mixer: full volume is 150/128 of the kit's own.
TEST_F(SoundTest, SixteenBitVolumeTableMakesFullVolumeLouder) {
  double level[2] = {0, 0};
  for (int sample_size = 1; sample_size <= 2; ++sample_size) {
    // InitSong runs twice in this test without an EndSong in between, so the kit is set back
    // before each pass.
    kit::testing::reset();
    const SOUNDCARD c = card(sample_size == 1 ? 1 : 6, sample_size, 0);
    kit::testing::force_card(&c);
    use_module(tone_module(true));
    ASSERT_EQ(InitSong(), 0);
    const std::vector<int> v = channel_values(play_ms(500), output_info(), 0);
    // An 8-bit sample is brought to the 16-bit scale by 256. It is then known only to a step of
    // 256, which is why the ratio, about 1.17, gets a tolerance of 0.04.
    level[sample_size - 1] = v.back() * (sample_size == 1 ? 256.0 : 1.0);
  }
  EXPECT_NEAR(level[1] / level[0], 150.0 / 128.0, 0.04);
}

// --- the fades ----------------------------------------------------------------------

// The system's own output (found as a Sound Blaster 16): a constant level
// makes each of the 64 volume steps read as one run of equal samples.
TEST_F(SoundTest, FadeInRisesIn64StepsAndFadeOutFallsIn64ThenSilence) {
  use_module(tone_module(true));
  // The capture starts out empty, so what is taken after InitSong belongs to the start-up and its
  // fade-in alone.
  EXPECT_TRUE(take_capture().empty()) << "nothing plays before the start-up";

  ASSERT_EQ(InitSong(), 0);
  EXPECT_EQ(scard.ID, 6);
  EXPECT_EQ(console_->delays_ms, kFadeDelays);
  const auto info = output_info();
  // What the fade-in played, and then three seconds at the main menu.
  std::vector<int> values = channel_values(take_capture(), info, 0);
  // The menu's samples are joined to those of the fade-in before the runs are formed. A level that
  // goes on across the border is then counted as one run and not as two.
  const std::vector<int> menu = channel_values(play_ms(3000), info, 0);
  values.insert(values.end(), menu.begin(), menu.end());
  std::vector<LevelRun> rise = plateaus(values);
  ASSERT_FALSE(rise.empty());
  EXPECT_EQ(rise.front().value, 0) << "silence until the first tick";
  // The silent run goes, which leaves one run for each volume step, the last of them at full
  // volume.
  rise.erase(rise.begin());
  ASSERT_EQ(rise.size(), 64u);
  for (std::size_t i = 1; i < rise.size(); ++i) EXPECT_GT(rise[i].value, rise[i - 1].value) << "step " << i;
  // 100 ms a step (ten ticks of 11931 timer counts are a frame short of it now and then).
  for (std::size_t i = 1; i + 1 < rise.size(); ++i) EXPECT_NEAR(rise[i].length, 2100.0, 1.0) << "step " << i;
  const int full = rise.back().value;
  // The main menu waits at full volume.
  EXPECT_GE(rise.back().length, 2800u * 21) << "behind the buffer's 127 ms";
  // The last 21000 values are the final second, and not a single one may differ from the full
  // level.
  for (std::size_t i = values.size() - 21000; i < values.size(); ++i) ASSERT_EQ(values[i], full);

  console_->delays_ms.clear();
  EXPECT_EQ(EndSong(), 0);
  EXPECT_EQ(console_->delays_ms, kFadeDelays);
  std::vector<int> fall_values = channel_values(take_capture(), info, 0);
  // The end of the fade is still in the buffer when EndSong returns, so a further second is played
  // and joined on before the runs are formed.
  const std::vector<int> after = channel_values(play_ms(1000), info, 0);
  fall_values.insert(fall_values.end(), after.begin(), after.end());
  std::vector<LevelRun> fall = plateaus(fall_values);
  ASSERT_GE(fall.size(), 3u);
  EXPECT_EQ(fall.front().value, full) << "64 is the volume it already had";
  EXPECT_EQ(fall.back().value, 0);
  // Of the last second, 3000 frames (143 ms) are allowed for the buffer, which holds about 2672.
  EXPECT_GE(fall.back().length, 21000u - 3000u) << "silent once the buffer has played out";
  // The full level at the front and the silence at the back are taken off. What stays are the 63
  // levels between them, one fewer than the delays because the first step changes nothing.
  fall.erase(fall.begin());
  fall.pop_back();
  ASSERT_EQ(fall.size(), 63u);
  for (std::size_t i = 0; i < fall.size(); ++i) {
    // The run at full volume has been removed, so the first falling step is compared with the
    // level remembered from the fade-in.
    EXPECT_LT(fall[i].value, i == 0 ? full : fall[i - 1].value) << "step " << i;
    EXPECT_NEAR(fall[i].length, 2100.0, 1.0) << "step " << i;
  }
  EXPECT_TRUE(all_silent(play_ms(500), info.bytes_per_sample));
}

TEST_F(SoundTest, WaveTableCardPlaysAtFullVolumeThroughBothFades) {
  setenv("KEL_SOUNDCARD", "10", 1);
  use_module(tone_module(true));
  const std::size_t free_before = kit::testing::heap_free_bytes();
  ASSERT_EQ(InitSong(), 0);
  EXPECT_EQ(scard.ID, 10);
  EXPECT_EQ(scard.extraField[2], 1);
  EXPECT_EQ(scard.extraField[3], 0);
  EXPECT_EQ(console_->delays_ms, kFadeDelays);
  EXPECT_EQ(console_->stdout_log, "") << "the wave-table path writes nothing";
  // The mixer path needs more than 100000 bytes here. Staying under 1024 shows that the branch for
  // this card skips both large blocks and keeps only small records.
  EXPECT_LT(free_before - kit::testing::heap_free_bytes(), 1024u) << "no mixing area, no 75000-byte block";
  for (const std::uint16_t v : volTable) EXPECT_EQ(v, 0);

  const auto info = output_info();
  EXPECT_EQ(info.rate_hz, 44100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.bytes_per_sample, 2);
  std::vector<LevelRun> rise = plateaus(channel_values(take_capture(), info, 0));
  // The 64 delays pass as they do with the mixer, yet the volume steps do not reach this output.
  // If they did, there would be many more runs.
  ASSERT_EQ(rise.size(), 2u) << "silence, then one level from the first tick on";
  EXPECT_EQ(rise[0].value, 0);
  EXPECT_NE(rise[1].value, 0);

  EXPECT_EQ(EndSong(), 0);
  const std::vector<LevelRun> fall = plateaus(channel_values(take_capture(), info, 0));
  // The capture covers the 6.4 seconds of the fade-out, and the level stays the same from its
  // first sample to its last.
  ASSERT_EQ(fall.size(), 1u) << "no step during the fade-out";
  EXPECT_EQ(fall[0].value, rise[1].value);
  // On the mixer path a buffer still plays out after EndSong; here the very first sample has to be
  // silent.
  EXPECT_TRUE(all_silent(play_ms(300), 2)) << "the card stops at once";
}

// --- failures ------------------------------------------------------------------------

TEST_F(SoundTest, NoDeviceStartsNothingAndTheQuitStillTakesItsFadeOut) {
  setenv("KEL_SOUNDCARD", "none", 1);
  use_module(tone_module(true));
  EXPECT_EQ(InitSong(), 1);
  EXPECT_TRUE(console_->delays_ms.empty());
  EXPECT_EQ(console_->stdout_log, "");
  EXPECT_FALSE(output_info().open);
  // tsAddRoutine answers -1 as long as tsInit has not run, which makes it a probe for how far the
  // start-up got: with code 1 it ends before the timer.
  EXPECT_EQ(tsAddRoutine(ampInterrupt, 11931), -1) << "the timer service was not started";

  // EndSong has to cope with a start-up that failed. It waits through its 64 delays although
  // nothing is playing, and must not open an output on the way.
  EXPECT_EQ(EndSong(), 0);
  EXPECT_EQ(console_->delays_ms, kFadeDelays);
  EXPECT_FALSE(output_info().open);
}

std::vector<std::uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A four-channel ProTracker module with one empty pattern: libxmp loads it.
std::vector<std::uint8_t> protracker_module() {
  // The header takes 1084 bytes: 20 of title, 31 sample records of 30, the song length, one
  // further byte, 128 orders and the 4-byte tag. One pattern follows, 64 rows of 4 channels at 4
  // bytes, or 1024.
  std::vector<std::uint8_t> mod(1084 + 1024, 0);
  std::memcpy(mod.data(), "not amf", 7);
  // Offset 950 is 20 + 31 * 30, just behind the sample records. The order list stays zero, so the
  // song consists of pattern 0.
  mod[950] = 1;  // song length
  std::memcpy(&mod[1080], "M.K.", 4);
  return mod;
}

struct FailureCase {
  const char* name;
  int code;
  // Runs before InitSong and sets up the one condition the row is about: a file in dir, the
  // environment or the state of the heap. As a plain function pointer it accepts only lambdas that
  // capture nothing.
  void (*prepare)(SoundTest& test, const std::filesystem::path& dir);
};

class StartUpFailures : public SoundTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartUpFailures, GiveTheirCodeAndTheQuitStillRuns) {
  const FailureCase& c = GetParam();
  // The preparation has to come before InitSong, which reads the module file, the environment and
  // the heap.
  c.prepare(*this, dir_->path());
  EXPECT_EQ(InitSong(), c.code);
  EXPECT_TRUE(console_->delays_ms.empty()) << "no fade-in";
  // With code 4 the module is missing but the output is already running, so it has to deliver
  // silence at the full rate until EndSong: 500 ms are 10500 frames, times channels and bytes per
  // sample.
  if (c.code == 4) {
    EXPECT_EQ(module, nullptr);
    const auto info = output_info();
    EXPECT_TRUE(info.started) << "the output runs";
    const std::vector<std::uint8_t> played = play_ms(500);
    EXPECT_EQ(played.size(), 10500u * info.channels * info.bytes_per_sample);
    EXPECT_TRUE(all_silent(played, info.bytes_per_sample));
  }
  // Whatever the code, quitting takes the same path and the same 64 delays as after a good start.
  EXPECT_EQ(EndSong(), 0);
  EXPECT_EQ(console_->delays_ms, kFadeDelays);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, StartUpFailures,
    ::testing::Values(
        FailureCase{"no_memory_for_the_mixing_area", 2,
                    [](SoundTest&, const std::filesystem::path& dir) {
                      // A good module is written, so that only memory can be short. The loop stops
                      // at 115000 free bytes or just below. The 75000-byte block still fits, but
                      // the 40000 or fewer left over cannot hold the 41248 bytes a 16-bit card
                      // needs even before its buffer.
                      write_bytes(dir / "KEL1.DAT", tone_module(true));
                      // Leave room for the 75000-byte block but not for the area behind it.
                      while (kit::testing::heap_free_bytes() > 75000 + 40000) D_malloc(4096);
                    }},
        FailureCase{"card_will_not_start", 3,
                    [](SoundTest&, const std::filesystem::path& dir) {
                      write_bytes(dir / "KEL1.DAT", tone_module(true));
                      // Card 1 is named outright, so detection reports it even though SDL has no
                      // such driver. The start-up therefore gets past code 1 and fails when the
                      // device is opened.
                      setenv("KEL_SOUNDCARD", "1", 1);
                      setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
                    }},
        FailureCase{"module_missing", 4, [](SoundTest&, const std::filesystem::path&) {}},
        FailureCase{"text_file", 4,
                    [](SoundTest&, const std::filesystem::path& dir) {
                      write_bytes(dir / "KEL1.DAT", text_bytes(std::string(400, 'x')));
                    }},
        FailureCase{
            "other_module_format", 4,
            [](SoundTest&, const std::filesystem::path& dir) {
              const std::vector<std::uint8_t> mod = protracker_module();
              xmp_test_info info;
              // First proves that the file is a valid module. The refusal that follows is then due
              // to its format and not to a mistake in the bytes above.
              ASSERT_EQ(xmp_test_module_from_memory(mod.data(), static_cast<long>(mod.size()), &info), 0)
                  << "libxmp itself would play this file";
              write_bytes(dir / "KEL1.DAT", mod);
            }},
        FailureCase{"unknown_amf_revision", 4,
                    [](SoundTest&, const std::filesystem::path& dir) {
                      std::vector<std::uint8_t> m = tone_module(true);
                      // The byte behind the three letters of the AMF tag holds the format's
                      // version. The rest of the file stays valid.
                      m[3] = 0x0F;
                      write_bytes(dir / "KEL1.DAT", m);
                    }},
        FailureCase{"cut_before_the_samples", 4,
                    [](SoundTest&, const std::filesystem::path& dir) {
                      const std::vector<std::uint8_t> m = tone_module(true);
                      // All of the sample data and the end of the last track.
                      write_bytes(dir / "KEL1.DAT", std::vector<std::uint8_t>(m.begin(), m.end() - 256 - 20));
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- looping -------------------------------------------------------------------------

// Two orders of 16 rows (1.92 s each) at two volumes: with the loop option
// the first comes back after the last, again and again.
TEST_F(SoundTest, MusicStartsAgainAtTheFirstPatternAfterTheLast) {
  use_module(tone_module(true, {64, 32}, 16));
  ASSERT_EQ(InitSong(), 0);
  const std::vector<LevelRun> played = plateaus(channel_values(play_ms(12000), output_info(), 0));
  ASSERT_GE(played.size(), 6u);
  // Neighbouring runs have different volumes, so runs 2 and 3 hold one of each, whichever pattern
  // happens to be playing when the listening starts.
  const int high = std::max(played[2].value, played[3].value),
            low = std::min(played[2].value, played[3].value);
  EXPECT_NEAR(low * 2.0, high, high * 0.02);
  // The first and last runs are cut by where the listening starts and ends.
  for (std::size_t i = 1; i + 1 < played.size(); ++i) {
    // Run 1 may itself be just the rest of a pattern, so its level is checked but not its length.
    // From run 2 on, 1.92 s at 21000 Hz make 40320 frames.
    if (i >= 2) {
      EXPECT_NEAR(static_cast<double>(played[i].length), 40320, 100) << "run " << i;  // 16 rows of 0.12 s
    }
    EXPECT_TRUE(played[i].value == high || played[i].value == low) << "run " << i;
    EXPECT_NE(played[i].value, played[i + 1].value) << "run " << i;
  }
}

TEST_F(SoundTest, IssueMusicIsHeardWhileTheMainMenuWaits) {
  use_issue_music();
  ASSERT_EQ(InitSong(), 0);
  const auto info = output_info();
  // Each second is measured by itself, so a gap in one of them cannot be hidden by loud music in
  // the others.
  for (int second = 0; second < 5; ++second)
    EXPECT_GT(rms(levels(play_ms(1000), info.bytes_per_sample)), 0.02) << "second " << second;
  EXPECT_EQ(output_info().underruns, 0u);
}

// --- shut-down at exit -----------------------------------------------------------------

struct ExitCase {
  const char* name;
  const char* soundcard;  // KEL_SOUNDCARD, null: the system's output
  const char* closes;     // in the order they run at exit
};

class ShutDownAtExit : public SoundTest, public ::testing::WithParamInterface<ExitCase> {};

// Writes to stderr because that is the stream EXPECT_EXIT matches. The full stop marks the end of
// the list: the list for no_device is also the beginning of the one for mixer, and without an end
// mark the longer list would match too.
void print_closes() { std::fprintf(stderr, "closes: %s.\n", kit::testing::closes().c_str()); }

TEST_P(ShutDownAtExit, RunsLastRegisteredFirst) {
  // In this style the child process starts the test program afresh instead of going on from a
  // fork, which matters where threads may be running. The exit handlers and the record of closes
  // then belong to the child alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ExitCase& c = GetParam();
  EXPECT_EXIT(
      {
        if (c.soundcard != nullptr) setenv("KEL_SOUNDCARD", c.soundcard, 1);
        use_module(tone_module(true));
        std::atexit(print_closes);  // first registered: runs after all the kit's
        kit::testing::record_closes(true);
        InitSong();
        EndSong();
        dir_.reset();  // the fixture's TearDown never runs in this child
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), std::string("closes: ") + c.closes + "\\.");
}

// Five closes come first in each row. The three behind them appear when the start-up got past
// detection, and the card decides whether mcpClose or gusClose is among them. Handlers run in
// reverse, so tsClose at the very end was registered before the others. Several closes run twice,
// which works because a repeated close does nothing.
INSTANTIATE_TEST_SUITE_P(
    Paths, ShutDownAtExit,
    ::testing::Values(
        ExitCase{"mixer", nullptr, "tsClose ampClose cdiClose gusClose mcpClose ampClose mcpClose tsClose"},
        ExitCase{"wave_table", "10", "tsClose ampClose cdiClose gusClose mcpClose ampClose gusClose tsClose"},
        ExitCase{"no_device", "none", "tsClose ampClose cdiClose gusClose mcpClose"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- effects --------------------------------------------------------------------------

std::size_t open_descriptors() {
  // The count includes the two dot entries and the descriptor opendir itself uses. They are the
  // same in each call, so the result is good for comparing two moments, not as an absolute number.
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

TEST_F(SoundTest, LoadSampleReadsAtMost65520BytesWithTheEntrysLoop) {
  SAMPLEINFO info;
  // A pattern other than zero shows that the failed load really clears the fields, instead of
  // leaving what the caller had in them.
  std::memset(&info, 0xAB, sizeof(info));
  EXPECT_EQ(loadSample(&effects[0], &info), -1) << "EFFECT1.RAW is missing";
  EXPECT_EQ(info.sample, nullptr);
  EXPECT_EQ(info.length, 0u);
  EXPECT_EQ(info.loopstart, 0u);
  EXPECT_EQ(info.loopend, 0u);
  EXPECT_EQ(info.mode, 0);
  EXPECT_EQ(info.sampleID, 0);

  write_bytes(*dir_ / "EFFECT2.RAW", {});
  // Counted before the failing call: the empty file can be opened, and the failure comes
  // afterwards, when 0 bytes are requested and the heap answers null. That way out must close the
  // file too.
  const std::size_t descriptors = open_descriptors();
  EXPECT_EQ(loadSample(&effects[1], &info), -1) << "no memory for 0 bytes";
  EXPECT_EQ(open_descriptors(), descriptors) << "the file is closed";

  std::vector<std::uint8_t> big(70000);
  // The values repeat after 256 bytes and neighbours differ, so data shifted by a few bytes would
  // fail the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  write_bytes(*dir_ / "EFFECT3.RAW", big);
  ASSERT_EQ(loadSample(&effects[2], &info), 0);
  // The limit is 65536 - 16 bytes. The remaining 4480 bytes of the file are left unread, and the
  // call still succeeds.
  EXPECT_EQ(info.length, 65520u);
  ASSERT_NE(info.sample, nullptr);
  EXPECT_EQ(std::memcmp(info.sample, big.data(), 65520), 0);
  EXPECT_EQ(info.loopstart, 0u);
  EXPECT_EQ(open_descriptors(), descriptors);

  write_bytes(*dir_ / "EFFECT4.RAW", std::vector<std::uint8_t>(60000, 0x90));
  ASSERT_EQ(loadSample(&effects[3], &info), 0);
  EXPECT_EQ(info.length, 60000u);
  // The loop points come from the fourth table entry, not from the file, whose bytes are all
  // alike. Both lie inside the 60000 bytes loaded.
  EXPECT_EQ(info.loopstart, 32823u);
  EXPECT_EQ(info.loopend, 50887u);
  EXPECT_EQ(info.mode, 0);
  EXPECT_EQ(info.sampleID, 0);

  EXPECT_EQ(loadSample(&effects[5], &info), -1) << "the end entry names no file";
}

// After the start-up, a loaded effect reaches the device and can be played
// on the two channels set up beyond the module's.
TEST_F(SoundTest, LoadedEffectPlaysOnTheSpareChannels) {
  use_module(tone_module(false, {0}));  // the module itself stays silent
  ASSERT_EQ(InitSong(), 0);
  const auto info = output_info();
  // The output is shown to be silent first, so the level measured at the end can only come from
  // the effect.
  EXPECT_TRUE(all_silent(play_ms(200), info.bytes_per_sample));
  std::vector<std::uint8_t> square;
  // A square wave with 16 samples at each level, so one period is 32 samples and the 8000 bytes
  // hold 250 of them. The two values lie 0x60 below and above 0x80.
  for (int i = 0; i < 8000; ++i) square.push_back((i / 16) % 2 ? 0xE0 : 0x20);
  write_bytes(*dir_ / "EFFECT1.RAW", square);
  SAMPLEINFO loaded{};
  ASSERT_EQ(loadSample(&effects[0], &loaded), 0);
  ASSERT_EQ(kit::testing::play_effect(0, 60, 64), 0);
  EXPECT_GT(rms(levels(play_ms(200), info.bytes_per_sample)), 0.01);
}

}  // namespace
}  // namespace sound_test
