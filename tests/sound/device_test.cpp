// The kit against real SDL output devices, in real time: SDL's disk driver
// writes what the card played to a file, its dummy driver plays into
// nothing. What reaches the file is the card's format; a removed device is
// reopened and the music goes on; the libraries say nothing on stderr.
#include <SDL2/SDL.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "console/console.h"
#include "tests/sound/sound_fixture.h"

namespace sound_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits until the output has played `frames` frames past `from` (frames
// counted since the kit started), or `deadline` passes; gives the count.
std::uint64_t wait_for_frames(std::uint64_t from, std::uint64_t frames,
                              milliseconds deadline = milliseconds(10000)) {
  const auto until = Clock::now() + deadline;
  std::uint64_t played = kit::testing::output_info().frames_played;
  while (played < from + frames && Clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(5));
    played = kit::testing::output_info().frames_played;
  }
  return played;
}

class RealTimeTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    kit::testing::set_manual_clock(false);
    disk_file_ = *dir_ / "output.raw";
    setenv("SDL_DISKAUDIOFILE", disk_file_.c_str(), 1);
  }
  std::filesystem::path disk_file_;
};

struct FormatCase {
  const char* name;
  const char* soundcard;
  int channels, bytes_per_sample;
};

class DiskOutput : public RealTimeTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(DiskOutput, IsTheCardsFormatAtTheMixersRateAndNotSilent) {
  const FormatCase& c = GetParam();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("KEL_SOUNDCARD", c.soundcard, 1);
  use_issue_music();
  const auto start = Clock::now();
  ASSERT_EQ(InitSong(), 0);  // the headless console's fades take no time
  ASSERT_GE(wait_for_frames(0, 21000 * 3 / 2), 21000u * 3 / 2) << "1.5 s of output";
  const auto info = kit::testing::output_info();
  EXPECT_EQ(info.rate_hz, 21000);
  EXPECT_EQ(info.channels, c.channels);
  EXPECT_EQ(info.bytes_per_sample, c.bytes_per_sample);
  EXPECT_EQ(info.underruns, 0u);
  EndSong();
  kit::testing::reset();  // closes the device: the file is complete
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  const std::vector<std::uint8_t> played = read_bytes(disk_file_);
  const double frames = static_cast<double>(played.size()) / (c.channels * c.bytes_per_sample);
  EXPECT_NEAR(frames / 21000.0, seconds, seconds * 0.3) << "the file holds about as long as the run";
  EXPECT_GT(rms(levels(played, c.bytes_per_sample)), 0.02);
}

INSTANTIATE_TEST_SUITE_P(Cards, DiskOutput,
                         ::testing::Values(FormatCase{"sound_blaster", "1", 1, 1},
                                           FormatCase{"sound_blaster_pro", "2", 2, 1},
                                           FormatCase{"sound_blaster_16", "6", 2, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

class DeviceRemoved : public RealTimeTest, public ::testing::WithParamInterface<const char*> {};

// SDL reports a removed output with an event; the kit reopens the default
// device well within 2 s, and the output goes on.
TEST_P(DeviceRemoved, IsReopenedWithinTwoSecondsAndTheMusicGoesOn) {
  setenv("SDL_AUDIODRIVER", GetParam(), 1);
  use_issue_music();
  ASSERT_EQ(InitSong(), 0);
  ASSERT_GE(wait_for_frames(0, 21000 * 3 / 10), 21000u * 3 / 10) << "the first device plays";
  const auto before = kit::testing::output_info();
  ASSERT_NE(before.device, 0u);
  ASSERT_EQ(before.reopens, 0u);

  SDL_Event removed{};
  removed.type = SDL_AUDIODEVICEREMOVED;
  removed.adevice.type = SDL_AUDIODEVICEREMOVED;
  removed.adevice.which = before.device;
  removed.adevice.iscapture = 0;
  const auto pushed = Clock::now();
  ASSERT_EQ(SDL_PushEvent(&removed), 1);
  while (kit::testing::output_info().reopens == 0 && Clock::now() - pushed < milliseconds(2000))
    std::this_thread::sleep_for(milliseconds(10));
  const auto reopened = std::chrono::duration_cast<milliseconds>(Clock::now() - pushed);
  ASSERT_EQ(kit::testing::output_info().reopens, 1u) << "not reopened within 2 s";
  EXPECT_LT(reopened.count(), 2000);

  const std::uint64_t frames_then = kit::testing::output_info().frames_played;
  EXPECT_GE(wait_for_frames(frames_then, 21000 / 2, milliseconds(5000)), frames_then + 21000 / 2)
      << "the new device plays";
  const auto after = kit::testing::output_info();
  EXPECT_NE(after.device, 0u);
  if (std::string(GetParam()) == "disk") {
    // The disk driver starts its file again: what it holds came after the reopening.
    EXPECT_GT(rms(levels(read_bytes(disk_file_), after.bytes_per_sample)), 0.02);
  }
  EXPECT_EQ(EndSong(), 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, DeviceRemoved, ::testing::Values("disk", "dummy"));

// A device that stops taking sound without a word (a sound server back from
// a suspend) is replaced too: here it is paused behind the kit's back.
TEST_F(RealTimeTest, StalledDeviceIsReplacedAndTheOutputGoesOn) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  use_issue_music();
  ASSERT_EQ(InitSong(), 0);
  ASSERT_GE(wait_for_frames(0, 21000 * 3 / 10), 21000u * 3 / 10) << "the first device plays";
  const auto before = kit::testing::output_info();
  SDL_PauseAudioDevice(before.device, 1);
  const auto paused = Clock::now();
  while (kit::testing::output_info().reopens == 0 && Clock::now() - paused < milliseconds(2000))
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_EQ(kit::testing::output_info().reopens, 1u) << "not replaced within 2 s";
  const std::uint64_t frames_then = kit::testing::output_info().frames_played;
  EXPECT_GE(wait_for_frames(frames_then, 21000 / 2, milliseconds(5000)), frames_then + 21000 / 2)
      << "the new device plays";
  EXPECT_EQ(EndSong(), 0);
}

// A console whose delays take real time, as the terminal's do: the fades
// then run at the pace of the real output.
class SleepingFrontend : public console::HeadlessFrontend {
 public:
  void sleep_ms(unsigned ms) override { std::this_thread::sleep_for(milliseconds(ms)); }
};

// 16-bit stereo frames as one channel-interleaved array.
std::vector<std::int16_t> samples_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

std::size_t first_sound(const std::vector<std::int16_t>& s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == 0) ++i;
  return i & ~std::size_t{1};  // a whole frame
}

// RMS of s[from, from + n), 0..1.
double rms_of(const std::vector<std::int16_t>& s, std::size_t from, std::size_t n) {
  double sum = 0;
  for (std::size_t i = from; i < from + n && i < s.size(); ++i) sum += (s[i] / 32768.0) * (s[i] / 32768.0);
  return std::sqrt(sum / static_cast<double>(n));
}

// The first 20 s of a start-up (the 6.4 s fade-in, then the music at full
// volume) played in real time through SDL's disk driver are what the kit
// renders for the same start-up under the manual clock, where every timer
// tick falls exactly on its deadline: sample for sample once the fade is
// over, and level for level during it (where a volume step may land a few
// milliseconds apart, as it does from one real run to the next, and the
// device's buffer moves the whole fade by up to a tenth of a second).
TEST_F(RealTimeTest, StartUpPlaysWhatTheKitRendersTickByTick) {
  constexpr std::size_t kRate = 21000;
  constexpr double kSeconds = 20;
  use_issue_music();
  setenv("KEL_SOUNDCARD", "6", 1);

  // The reference: the start-up under the manual clock.
  kit::testing::reset();
  kit::testing::set_manual_clock(true);
  ASSERT_EQ(InitSong(), 0);  // the fade's delays move the manual clock on
  std::vector<std::uint8_t> reference = kit::testing::take_capture();
  const std::vector<std::uint8_t> rest = play_ms(static_cast<unsigned>(kSeconds * 1000) - 6400 + 500);
  reference.insert(reference.end(), rest.begin(), rest.end());
  kit::testing::reset();

  // The same start-up in real time.
  scard = {};
  mcpstrc = {};
  module = nullptr;
  kit::testing::set_manual_clock(false);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  console::install(console::make_console(std::make_unique<SleepingFrontend>()));
  ASSERT_EQ(InitSong(), 0);  // 6.4 s of fade
  ASSERT_GE(wait_for_frames(0, static_cast<std::uint64_t>((kSeconds + 0.5) * kRate), milliseconds(30000)),
            static_cast<std::uint64_t>((kSeconds + 0.5) * kRate));
  EXPECT_EQ(kit::testing::output_info().underruns, 0u);
  kit::testing::reset();  // closes the device: the file is complete
  console::install(nullptr);

  const std::vector<std::int16_t> want = samples_of(reference);
  const std::vector<std::int16_t> got = samples_of(read_bytes(disk_file_));
  // The device may start a little before the first frame of music.
  const std::size_t want_at = first_sound(want);
  const std::size_t got_at = first_sound(got);
  const std::size_t span = static_cast<std::size_t>(kSeconds * kRate * 2);
  ASSERT_GE(want.size(), want_at + span);
  ASSERT_GE(got.size(), got_at + span) << "20 s of music in the file";

  // The fade (and a second for the last step to come through), in windows
  // of 100 ms, one volume step each: each window's level is the
  // reference's within three steps of the fade. (The device's callback
  // takes a tenth of a second at once, so a step may land a window early.)
  const std::size_t window = kRate / 10 * 2;
  const std::size_t fade_windows = 74;
  for (std::size_t w = 5; w < fade_windows; ++w) {
    const double level = rms_of(got, got_at + w * window, window);
    const double expected = rms_of(want, want_at + w * window, window);
    const double step = static_cast<double>(std::min<std::size_t>(w, 64));
    EXPECT_NEAR(level / expected, 1.0, 3.0 / step) << "window " << w;
  }
  // After it, the same samples within the mixer's rounding.
  std::size_t differ = 0;
  for (std::size_t i = fade_windows * window; i < span; ++i)
    if (std::abs(got[got_at + i] - want[want_at + i]) > 1) ++differ;
  EXPECT_EQ(differ, 0u) << "of " << span - fade_windows * window << " samples after the fade";
}

struct QuietCase {
  const char* name;
  const char* driver;
  int code;
  const char* expected;  // a line that must be said
};

class LibraryMessages : public RealTimeTest, public ::testing::WithParamInterface<QuietCase> {};

// ALSA without a card and SDL's disk driver both talk. What they say goes to
// standard error only (the terminal frontend sends that to $KEL_LOG), every
// line marked with the library it came from; standard output, the screen,
// gets none of it.
TEST_P(LibraryMessages, GoToStderrMarkedWithTheirLibrary) {
  const QuietCase& c = GetParam();
  harness::write_file(*dir_ / "empty-alsa.conf", "");
  setenv("ALSA_CONFIG_PATH", (*dir_ / "empty-alsa.conf").c_str(), 1);
  setenv("SDL_AUDIODRIVER", c.driver, 1);
  use_issue_music();
  int code = -1;
  const std::string said = stderr_of(*dir_ / "stderr", [&] {
    code = InitSong();
    // A while of playing, where the libraries would talk.
    if (code == 0) wait_for_frames(0, 21000 / 5);
    EndSong();
    kit::testing::reset();
  });
  EXPECT_EQ(code, c.code);
  EXPECT_NE(said.find(c.expected), std::string::npos) << said;
  for (std::size_t at = 0; at < said.size();) {
    const std::size_t end = said.find('\n', at);
    const std::string line = said.substr(at, end == std::string::npos ? std::string::npos : end - at);
    EXPECT_TRUE(line.starts_with("ALSA lib ") || line.starts_with("SDL: ")) << line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  EXPECT_EQ(console_->stdout_log, c.code == 0 ? "\n" : "");
  unsetenv("ALSA_CONFIG_PATH");
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, LibraryMessages,
    ::testing::Values(QuietCase{"alsa_without_a_card", "alsa", 1, "SDL: no sound output: "},
                      QuietCase{"disk", "disk", 0, "SDL: You are using the SDL disk i/o"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sound_test
