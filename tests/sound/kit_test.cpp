// The sound kit's operations on their own: what the detectors report for
// each KEL_SOUNDCARD setting, the timer service's rates (real thread and
// manual clock), closes that find nothing to close, the module loader's
// refusals, the mixer's preconditions, volume and volume table, and the
// heap's real-mode addresses.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/sound/sound_fixture.h"

namespace sound_test {
namespace {

// --- detectors -------------------------------------------------------------------------

struct DetectCase {
  const char* name;
  const char* soundcard;  // KEL_SOUNDCARD, null: unset
  const char* driver;     // SDL_AUDIODRIVER
  int detector;           // 0 GUS, 1 PAS, 2 Aria, 3 SB; -1 none
  // These three are compared only in rows that name a detector. With detector -1 the test checks
  // for an all-zero record and returns before it reads them.
  int id, sample_size, stereo;
};

class Detection : public SoundTest, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(Detection, OnlyTheFamilysDetectorReportsItWithItsFormat) {
  const DetectCase& c = GetParam();
  // A null setting writes nothing to the environment, so such a row depends on the variable being
  // unset when the test begins.
  if (c.soundcard != nullptr) setenv("KEL_SOUNDCARD", c.soundcard, 1);
  setenv("SDL_AUDIODRIVER", c.driver, 1);
  int (*const detectors[])(SOUNDCARD*) = {detectGUS, detectPAS, detectAria, detectSB};
  for (int d = 0; d < 4; ++d) {
    SOUNDCARD found{};
    // Both sides are truth values: exactly the detector whose index the row names must return 0.
    // In a row with -1 no index matches, so each of the four has to refuse.
    EXPECT_EQ(detectors[d](&found) == 0, d == c.detector) << "detector " << d;
  }
  SOUNDCARD found;
  // Filled with ones first, so that a failed search which left the record untouched could not pass
  // the comparison with zeros below.
  std::memset(&found, 0xFF, sizeof(found));
  ASSERT_EQ(getSoundHardware(&found), c.detector >= 0 ? 0 : -1);
  if (c.detector < 0) {
    const SOUNDCARD zero{};
    EXPECT_EQ(std::memcmp(&found, &zero, sizeof(found)), 0) << "the record is cleared";
    return;
  }
  EXPECT_EQ(found.ID, c.id);
  EXPECT_EQ(found.sampleSize, c.sample_size);
  EXPECT_EQ(found.stereo, c.stereo);
  // The mixer tests run at 21000 Hz, so a reported card has to reach beyond that rate.
  EXPECT_GT(found.maxRate, 21000);
  EXPECT_NE(found.name[0], 0);
}

// Without a usable setting the result follows SDL: the dummy driver gives ID 6, a driver that does
// not exist gives nothing. The value 12 behaves like an unset variable. A valid number is believed
// without looking at the output, which is why sound_blaster_16 is still found with no-such-driver.
INSTANTIATE_TEST_SUITE_P(Settings, Detection,
                         ::testing::Values(DetectCase{"system_output", nullptr, "dummy", 3, 6, 2, 1},
                                           DetectCase{"no_system_output", nullptr, "no-such-driver", -1, 0, 0,
                                                      0},
                                           DetectCase{"none", "none", "dummy", -1, 0, 0, 0},
                                           DetectCase{"not_an_id", "12", "dummy", 3, 6, 2, 1},
                                           DetectCase{"sound_blaster", "1", "dummy", 3, 1, 1, 0},
                                           DetectCase{"sound_blaster_pro", "2", "dummy", 3, 2, 1, 1},
                                           DetectCase{"pro_audio_spectrum", "3", "dummy", 1, 3, 1, 1},
                                           DetectCase{"pro_audio_spectrum_plus", "4", "dummy", 1, 4, 1, 1},
                                           DetectCase{"pro_audio_spectrum_16", "5", "dummy", 1, 5, 2, 1},
                                           DetectCase{"sound_blaster_16", "6", "no-such-driver", 3, 6, 2, 1},
                                           DetectCase{"dac", "7", "dummy", 3, 7, 1, 0},
                                           DetectCase{"aria", "8", "dummy", 2, 8, 2, 1},
                                           DetectCase{"windows_sound_system", "9", "dummy", 3, 9, 2, 1},
                                           DetectCase{"wave_table", "10", "dummy", 0, 10, 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- timer service ---------------------------------------------------------------------

std::atomic<int> g_fast{0}, g_slow{0};
// The service takes plain function pointers without an argument, so the counts have to live in
// globals. They are atomic because the real timer thread increments them while the test reads
// them.
void count_fast() { ++g_fast; }
void count_slow() { ++g_slow; }

TEST_F(SoundTest, ManualClockRunsEachRoutineAtItsCount) {
  // The counters outlive a single test, so each test that uses them sets them back first.
  g_fast = g_slow = 0;
  EXPECT_EQ(tsGetTimerRate(), 0) << "the clock's resting rate while nothing is added";
  EXPECT_EQ(tsAddRoutine(count_fast, 11813), -1) << "not before tsInit";
  ASSERT_EQ(tsInit(), 0);
  ASSERT_EQ(tsAddRoutine(count_slow, 11931), 0);
  EXPECT_EQ(tsGetTimerRate(), 11931);
  ASSERT_EQ(tsAddRoutine(count_fast, 11813), 0);
  // The clock takes the smallest count asked for, which is the fastest routine: 11931 alone, then
  // 11813 once the second routine is there. The slower routine must still keep its own rate, as
  // the counts below show.
  EXPECT_EQ(tsGetTimerRate(), 11813);
  kit::testing::advance_ms(1000);
  EXPECT_EQ(g_slow, 100);  // 1193182 / 11931
  EXPECT_EQ(g_fast, 101);  // 1193182 / 11813
  kit::testing::advance_ms(9000);
  // Ten seconds are 11931820 timer counts, which make 1000.07 calls at 11931 and 1010.06 at 11813.
  // Had the slow routine been run at each tick of the faster clock, it would have reached 1010 as
  // well.
  EXPECT_EQ(g_slow, 1000);
  EXPECT_EQ(g_fast, 1010);
  tsClose();
  kit::testing::advance_ms(1000);
  EXPECT_EQ(g_slow, 1000) << "nothing runs after tsClose";
}

// Against the real clock. On a busy machine the thread runs late and then
// catches up on the calls it owes, so the count is compared with the calls
// due at several moments: never more than are due (a timer running fast),
// and at one of them at least 85 in 100 of them (one running slow stays
// below that however long it is watched).
TEST_F(SoundTest, TimerThreadCallsAbout100TimesASecondUntilClosed) {
  using Clock = std::chrono::steady_clock;
  // From here real time drives the service, so the test has to sleep where the others call
  // advance_ms.
  kit::testing::set_manual_clock(false);
  g_slow = 0;
  ASSERT_EQ(tsInit(), 0);
  const auto start = Clock::now();  // before the routine's first deadline is set
  ASSERT_EQ(tsAddRoutine(count_slow, 11931), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const auto watch_until = Clock::now() + std::chrono::seconds(2);
  double best = 0;
  for (;;) {
    // The count is read before the time. A delay between the two lines can then only raise the
    // number of calls due, and never makes a correct timer look too fast.
    const int calls = g_slow;
    const double due = std::chrono::duration<double>(Clock::now() - start).count() * 1193182 / 11931;
    ASSERT_LE(calls, due + 1) << "faster than 100 a second";
    // One good moment is enough. After the first second about 100 calls are due, so a count of 85
    // already ends the loop; a late thread gets up to two more seconds to catch up. The sleep
    // before the loop keeps the divisor well above zero.
    best = std::max(best, calls / due);
    if (best >= 0.85 || Clock::now() >= watch_until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(best, 0.85) << "slower than 100 a second";
  tsClose();
  const int after_close = g_slow;
  // About ten calls would fall into these 100 ms if the thread were still running.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(g_slow, after_close) << "called after tsClose";
  tsClose();
}

// --- closes ----------------------------------------------------------------------------

TEST_F(SoundTest, EveryCloseDoesNothingWhenNeverStartedOrAlreadyClosed) {
  // The first round meets services that were never started, the second repeats the calls after a
  // close. The same array serves again below, once there is something to close.
  void (*const closes[])() = {tsClose, ampClose, cdiClose, gusClose, mcpClose};
  for (int round = 0; round < 2; ++round)
    for (void (*close)() : closes) close();
  EXPECT_EQ(ampStopModule(), 0);
  ampFreeModule(nullptr);
  EXPECT_EQ(mcpSetMasterVolume(32), -1) << "no mixer runs";

  // Up and running, then closed in the exit order, twice.
  use_module(tone_module(true));
  ASSERT_NE(start_mixer(card(6, 2, 1), 21000), nullptr);
  // The wave-table card is started on top of the running mixer, so that gusClose and mcpClose both
  // have work to do in the first round.
  SOUNDCARD gus = card(10, 2, 1);
  ASSERT_EQ(gusInit(&gus), 0);
  for (int round = 0; round < 2; ++round)
    for (void (*close)() : closes) close();
  EXPECT_FALSE(kit::testing::output_info().open);
  EXPECT_EQ(mcpStartVoice(), -1);
  EXPECT_EQ(gusStartVoice(), -1);
  EXPECT_EQ(ampInit(0), -1) << "the channel interface is closed too";
}

// --- module loader ---------------------------------------------------------------------

TEST_F(SoundTest, LoaderGivesTheModuleOrNullWhenTheHeapIsFull) {
  use_module(tone_module(true));
  MODULE* m = ampLoadAMF("KEL1.DAT", 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->channelCount, 4);
  EXPECT_EQ(ampLoadAMF("NOSUCH.DAT", 0), nullptr);
  EXPECT_EQ(ampPlayModule(m, 1), -1) << "not before ampInit";
  ampFreeModule(m);
  ampFreeModule(m);  // already given back: nothing happens

  // The large requests empty the heap quickly and the small ones then use up the gaps that are
  // left. The same file loaded at the top of the test, so the null below can only come from the
  // lack of memory.
  while (D_malloc(1024) != nullptr) {
  }
  while (D_malloc(8) != nullptr) {
  }
  EXPECT_EQ(ampLoadAMF("KEL1.DAT", 0), nullptr);
}

// --- mixer -------------------------------------------------------------------------------

TEST_F(SoundTest, MixerNeedsAStartedCardAndAnAreaFromTheKit) {
  MCPSTRUCT mcp{};
  mcp.samplingRate = 21000;
  mcp.bufferSize = 4000;
  // The block holds 16384 bytes of work area, 4000 of buffer and 16 to spare. Moving up to a
  // paragraph boundary costs at most 16 bytes, so 20384 always remain.
  void* area = D_malloc(16384 + 4000 + 16);
  const kit::RealAddress at = kit::real_address(area);
  // Rounds up to the next paragraph above the block's start. A block at linear 0x12345 gives
  // (0x12345 + 16) / 16 = 0x1235, so the area begins at 0x12350, 11 bytes into the block.
  mcp.bufferSeg = static_cast<std::uint16_t>((at.segment * 16u + at.offset + 16) / 16);
  mcp.bufferPhysical = mcp.bufferSeg * 16u;
  EXPECT_NE(mcpInit(&mcp), 0) << "no card started";

  SOUNDCARD sb = card(1, 1, 0);
  // The limit is set below the 44100 Hz asked for later, so that the clamping can be seen.
  sb.maxRate = 22000;
  EXPECT_NE(mcpInitSoundDevice(SDI_SB16, &sb), 0)
      << "a Sound Blaster 16 driver does not drive a Sound Blaster";
  ASSERT_EQ(mcpInitSoundDevice(SDI_SB, &sb), 0);
  // Each refusal is tried on a copy with one field changed, so mcp itself stays valid for the
  // start that has to succeed.
  MCPSTRUCT stray = mcp;
  stray.bufferSeg = 0x1;
  EXPECT_NE(mcpInit(&stray), 0) << "not memory the kit handed out";
  MCPSTRUCT too_big = mcp;
  // 16384 + 8000 bytes are 24384, more than the 20400 that were allocated.
  too_big.bufferSize = 8000;
  EXPECT_NE(mcpInit(&too_big), 0) << "the block is smaller than work area and buffer";

  mcp.samplingRate = 44100;
  ASSERT_EQ(mcpInit(&mcp), 0);
  // mcpInit writes the rate it really uses back into the caller's structure, so callers must read
  // it from there afterwards.
  EXPECT_EQ(mcp.samplingRate, 22000) << "kept within the card's limits";
  EXPECT_EQ(kit::testing::output_info().rate_hz, 22000);
  EXPECT_EQ(kit::testing::output_info().bytes_per_sample, 1);
}

// Master volume and the channels' volume table both scale the output; a
// constant module makes the level exact.
TEST_F(SoundTest, MasterVolumeAndVolumeTableScaleWhatTheMixerPlays) {
  use_module(tone_module(true));
  ASSERT_NE(start_mixer(card(6, 2, 0), 21000, nullptr, -1), nullptr);
  // Takes the last of 300 ms of samples, by which time whatever was mixed at the previous volume
  // has played out of the buffer.
  const auto level = [this] { return channel_values(play_ms(300), kit::testing::output_info(), 0).back(); };
  EXPECT_EQ(level(), 0) << "a mixer starts silent";
  ASSERT_EQ(mcpSetMasterVolume(64), 0);
  const int full = level();
  // A level this high makes the tolerance of 2 in the halved readings a strict one.
  ASSERT_GT(full, 1000);
  ASSERT_EQ(mcpSetMasterVolume(32), 0);
  EXPECT_NEAR(level(), full / 2.0, 2);
  ASSERT_EQ(mcpSetMasterVolume(0), 0);
  EXPECT_EQ(level(), 0);
  ASSERT_EQ(mcpSetMasterVolume(200), 0);
  EXPECT_EQ(level(), full) << "above 64 is full volume";

  std::uint16_t half[32];
  // Entry k - 1 belongs to volume k: the table runs 2, 4, up to 64, where the kit's own ends at
  // 128.
  for (int k = 1; k <= 32; ++k)
    half[k - 1] = static_cast<std::uint16_t>(2 * k);  // the kit's own steps halved
  ASSERT_EQ(cdiSetupChannels(0, 6, half), 0);
  EXPECT_NEAR(level(), full / 2.0, 2);
  // Refused are a count of zero, a count of 33, and a range that starts in bounds but runs over
  // the end: 31 + 2 is 33.
  EXPECT_EQ(cdiSetupChannels(0, 0, nullptr), -1);
  EXPECT_EQ(cdiSetupChannels(0, 33, nullptr), -1);
  EXPECT_EQ(cdiSetupChannels(31, 2, nullptr), -1);
  // A null table puts the kit's own steps back, and the level returns to exactly what it was.
  ASSERT_EQ(cdiSetupChannels(0, 6, nullptr), 0);
  EXPECT_EQ(level(), full);
}

// --- heap ------------------------------------------------------------------------------------

TEST_F(SoundTest, HeapHandsOutRealModeBlocksFirstFit) {
  EXPECT_EQ(D_malloc(0), nullptr);
  EXPECT_EQ(D_malloc(600 * 1024), nullptr) << "more than real-mode memory holds";
  void* first = D_malloc(100);
  void* second = D_malloc(100);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Real-mode arithmetic: 0x1234:0x0005 is 0x12340 + 5 = 0x12345. Comparing linear addresses
  // avoids the many segment and offset pairs that name the same byte.
  const auto linear = [](const void* p) {
    const kit::RealAddress r = kit::real_address(p);
    return r.segment * 16u + r.offset;
  };
  EXPECT_LT(linear(first), 0xA0000u);
  EXPECT_NE(linear(first) % 16, 0u) << "a block does not start on a paragraph boundary";
  // Byte 99 is the last of the first block, so the second one has to start beyond it.
  EXPECT_GT(linear(second), linear(first) + 99);
  EXPECT_EQ(linear(static_cast<char*>(first) + 42), linear(first) + 42);
  // The variable itself lies on the program's stack, outside the heap, and segment 0 is the answer
  // for such a pointer.
  EXPECT_EQ(kit::real_address(&first).segment, 0) << "not the kit's memory";

  DDS lock{};
  // The address is split again with the smallest possible offset, below 16. The lock must join the
  // two parts and return the linear address.
  lock.segment = static_cast<std::uint16_t>(linear(first) / 16);
  lock.offset = static_cast<std::uint16_t>(linear(first) % 16);
  lock.size = 100;
  EXPECT_EQ(vdsLockDMA(&lock), 0);
  EXPECT_EQ(lock.address, linear(first));
  lock.size = 101;
  EXPECT_NE(vdsLockDMA(&lock), 0) << "runs past the block";

  // Worked out before D_free, so that no freed pointer has to be translated.
  const std::uint32_t at = linear(first);
  D_free(first);
  void* again = D_malloc(50);
  EXPECT_EQ(linear(again), at) << "the freed span is used first";
}

}  // namespace
}  // namespace sound_test
