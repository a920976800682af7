// The whole magazine with sound on, end to end: the built program in a pty,
// the system's output being SDL's disk driver. Every byte the program sends
// to the terminal is free of anything an audio library says (that goes to
// KEL_LOG), the music is
// heard at the main menu, and the quit fades it out to silence.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/issue/music/tracker_files.h"
#include "tests/support/helpers.h"
#include "tests/support/magazine.h"
#include "tests/support/pty_terminal.h"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// RMS (0..1) of 16-bit stereo frames [from, to) of a 21000 Hz recording.
double rms_seconds(const std::vector<std::uint8_t>& pcm, double from_s, double to_s) {
  const std::size_t frames = pcm.size() / 4;
  const auto first = static_cast<std::size_t>(std::max(0.0, from_s) * 21000);
  const auto last = std::min(frames, static_cast<std::size_t>(std::max(0.0, to_s) * 21000));
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t f = first; f < last; ++f)
    for (int ch = 0; ch < 2; ++ch) {
      std::int16_t v;
      std::memcpy(&v, &pcm[f * 4 + ch * 2], 2);
      sum += (v / 32768.0) * (v / 32768.0);
      ++n;
    }
  return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

// The magazine of `launch` with its sound going to dir/played.raw (SDL's disk
// driver) and what the libraries say to dir/stderr.log.
Launch with_sound(Launch launch, const TempDir& dir) {
  launch.env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + (dir / "played.raw").string(),
                "KEL_LOG=" + (dir / "stderr.log").string()};
  return launch;
}

// Answers no pictures, yes sound, and waits for the main menu: the time
// from the answer to it, in seconds (a gtest assertion).
void answer_for_sound(PtyTerminal& t, Clock::time_point* asked, double* to_menu) {
  ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, kStep)) << t.dump();
  t.type("n");
  ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 2); }, kStep)) << t.dump();
  t.type("y");
  ASSERT_TRUE(t.wait_for_text(1, 21, "Loading KELMARITH...", kStep)) << t.dump();
  *asked = Clock::now();
  // 2.5 s before the start-up, then the 6.4 s fade-in.
  ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, std::chrono::milliseconds(25000))) << t.dump();
  *to_menu = std::chrono::duration<double>(Clock::now() - *asked).count();
}

TEST(SoundEndToEnd, MusicFadesInPlaysAndFadesOutWithNothingFromTheAudioLibrariesOnScreen) {
  const TempDir dir("kel-sound-e2e");
  PtyTerminal t(with_sound(magazine(), dir));
  Clock::time_point asked;
  double to_menu = 0;
  ASSERT_NO_FATAL_FAILURE(answer_for_sound(t, &asked, &to_menu));
  EXPECT_GE(to_menu, 8.7);
  EXPECT_LE(to_menu, 13.0);
  t.settle(milliseconds(1500), milliseconds(3000));

  const auto esc = Clock::now();
  t.press("Esc");
  ASSERT_TRUE(t.wait_until([&] { return closing_prompt_shown(t); }, std::chrono::milliseconds(15000)))
      << t.dump();
  const double fade_out = std::chrono::duration<double>(Clock::now() - esc).count();
  EXPECT_GE(fade_out, 6.2);
  EXPECT_LE(fade_out, 9.0);
  // Keep recording a while after the stop, so the silence after it is long
  // enough to measure also on a loaded machine.
  t.settle(milliseconds(1500), milliseconds(3000));
  t.press("Esc");
  ASSERT_TRUE(t.wait_for_exit(kStep)) << t.dump();
  EXPECT_EQ(t.exit_code(), 0);
  EXPECT_EQ(t.row_text(1), kFarewell);

  for (const char* noise : {"ALSA", "SDL", "CRITICAL", "disk i/o"}) {
    EXPECT_EQ(t.transcript().find(noise), std::string::npos) << "the terminal received '" << noise << "'";
  }
  const std::vector<std::uint8_t> log = read_bytes(dir / "stderr.log");
  // What SDL said is kept in the log instead.
  EXPECT_NE(std::string(log.begin(), log.end()).find("SDL: You are using the SDL disk i/o"),
            std::string::npos)
      << std::string(log.begin(), log.end());

  // The output starts with the start-up (its first frames are the fade's
  // first steps) and is 16-bit stereo at 21000 Hz, the system's output
  // being found as a Sound Blaster 16.
  const std::vector<std::uint8_t> played = read_bytes(dir / "played.raw");
  const double seconds = static_cast<double>(played.size()) / 4 / 21000;
  ASSERT_GT(seconds, 6.4 + 1 + 6.4);
  // Times in the recording: it starts 2.5 s after the answer.
  const double menu_at = to_menu - 2.5;
  const double esc_at = std::chrono::duration<double>(esc - asked).count() - 2.5;
  const double menu = rms_seconds(played, menu_at, menu_at + 1.0);
  EXPECT_GT(menu, 0.02) << "music at the main menu";
  EXPECT_LT(rms_seconds(played, 0.0, 0.8), menu / 4) << "the fade-in starts low";
  EXPECT_GT(rms_seconds(played, esc_at + 0.2, esc_at + 1.0), menu / 2) << "the fade-out starts high";
  ASSERT_GT(seconds, esc_at + 6.4 + 0.8);
  EXPECT_LT(rms_seconds(played, esc_at + 6.4 + 0.4, seconds - 0.05), 0.0005) << "silent after the stop";
}

// A tune a contributor made in a tracker, put through the music tool into
// a copy of the issue: the magazine plays it at the main menu.
class ImportedTune : public ::testing::TestWithParam<const char*> {};

TEST_P(ImportedTune, IsHeardAtTheMainMenu) {
  const TempDir dir("kel-sound-import");
  const IssueCopy issue;
  const std::string format = GetParam();
  const fs::path tune = dir / ("tune." + format);
  write_bytes(tune,
              format == "mod" ? tracker::mod(tracker::small_tune()) : tracker::xm(tracker::small_tune()));
  const ProgramRun tool = run_program({KEL_MUSIC_TOOL, "-o", (issue / "KEL1.DAT").string(), tune.string()});
  ASSERT_EQ(tool.exit_code, 0) << tool.err;

  Launch launch = magazine();
  launch.argv = {(issue / "kelmarith").string()};
  launch.cwd = issue.dir().string();
  PtyTerminal t(with_sound(launch, dir));
  Clock::time_point asked;
  double to_menu = 0;
  ASSERT_NO_FATAL_FAILURE(answer_for_sound(t, &asked, &to_menu));
  t.settle(milliseconds(1500), milliseconds(3000));
  t.press("Esc");
  ASSERT_TRUE(t.wait_until([&] { return closing_prompt_shown(t); }, std::chrono::milliseconds(15000)))
      << t.dump();
  t.press("Esc");
  ASSERT_TRUE(t.wait_for_exit(kStep)) << t.dump();
  EXPECT_EQ(t.exit_code(), 0);

  // The recording starts 2.5 s after the answer; the main menu comes once
  // the fade-in is over.
  const std::vector<std::uint8_t> played = read_bytes(dir / "played.raw");
  const double menu_at = to_menu - 2.5;
  ASSERT_GT(static_cast<double>(played.size()) / 4 / 21000, menu_at + 1.0);
  EXPECT_GT(rms_seconds(played, menu_at, menu_at + 1.0), 0.02) << "the tune at the main menu";
}

INSTANTIATE_TEST_SUITE_P(Formats, ImportedTune, ::testing::Values("mod", "xm"));

}  // namespace
}  // namespace harness
