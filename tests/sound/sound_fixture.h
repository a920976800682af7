// Shared set-up of the sound tests: a kit reset to its starting state, the
// manual clock, a headless console whose delays move that clock on, a
// scratch directory as the current directory (where KEL1.DAT is looked
// for), small modules built with the project's own AMF writer, and readers
// for what the output device played.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/headless.h"
#include "issue/music/amf_writer.h"
#include "sound/kit.h"
#include "sound/kit_testing.h"
#include "sound/modcode.h"
#include "tests/support/helpers.h"

namespace sound_test {

// Delays of the console move the kit's manual clock on by the same time, so
// the music plays exactly as long as the program waits.
class ClockedFrontend : public console::HeadlessFrontend {
 public:
  void sleep_ms(unsigned ms) override;
};

// Levels of the played output: one value per sample (all channels
// interleaved), -1 to 1.
std::vector<double> levels(const std::vector<std::uint8_t>& bytes, int bytes_per_sample);
// The samples of one channel, as raw integers (8-bit: minus 128).
std::vector<int> channel_values(const std::vector<std::uint8_t>& bytes,
                                const kit::testing::OutputInfo& format, int channel);
double rms(const std::vector<double>& values);
bool all_silent(const std::vector<std::uint8_t>& bytes, int bytes_per_sample);

// Runs of equal values: (value, length), in order.
struct LevelRun {
  int value;
  std::size_t length;
};
std::vector<LevelRun> level_runs(const std::vector<int>& values);
// The same without runs shorter than `shortest`: the player ramps a note's
// start and a channel's volume over a few dozen samples to avoid clicks.
std::vector<LevelRun> plateaus(const std::vector<int>& values, std::size_t shortest = 100);

// A module of one looping sample on channel 0 of four. `dc` gives a
// constant level (every output sample equal, so volume steps read exactly);
// otherwise a square wave at middle C. With one volume the note is struck
// once and held for ever; with several, one order per volume, each `rows`
// rows, strikes the note at that volume, and the last jumps back to the first.
std::vector<std::uint8_t> tone_module(bool dc, std::vector<int> volumes = {64}, int rows = 64);

using harness::read_bytes;
using harness::write_bytes;

// What stderr received while `run` ran, caught in the file `path`.
std::string stderr_of(const std::filesystem::path& path, const std::function<void()>& run);

// A record of family `id` with the given format, for kit::testing::force_card.
SOUNDCARD card(int id, int sample_size, int stereo);

// Brings the mixer path up by hand, the way the start-up does but at any
// rate and with any volume table, and plays KEL1.DAT of the current
// directory looping at `master_volume` (negative: as the mixer starts).
// Null when a step fails.
MODULE* start_mixer(const SOUNDCARD& card, int rate_hz, const std::uint16_t* table = nullptr,
                    int master_volume = 64);

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // KEL1.DAT in the scratch directory.
  void use_module(const std::vector<std::uint8_t>& bytes) { write_bytes(*dir_ / "KEL1.DAT", bytes); }
  void use_issue_music();
  // Plays `ms` more and gives what the output played meanwhile.
  std::vector<std::uint8_t> play_ms(unsigned ms);

  ClockedFrontend* console_ = nullptr;
  std::unique_ptr<harness::TempDir> dir_;  // the current directory while a test runs
  std::filesystem::path old_cwd_;
};

}  // namespace sound_test
