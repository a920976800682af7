// Underruns of looping playback while every core is busy: the issue's music
// plays in real time through the kit (SDL's dummy device unless
// SDL_AUDIODRIVER says otherwise) beside one spinning thread per core, and
// the output device counts each time it found its buffer short.
//
// Usage: bench_sound_underruns [--seconds N] [--check]   (default 600 s;
// --check: exit status 1 when there was an underrun)
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console/headless.h"
#include "sound/kit_testing.h"
#include "sound/modcode.h"

int main(int argc, char** argv) {
  int seconds = 600;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else {
      std::fprintf(stderr, "usage: bench_sound_underruns [--seconds N] [--check]\n");
      return 2;
    }
  }
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("KEL_SOUNDCARD", "6", 0);
  if (chdir(KEL_ISSUE_DIR) != 0) return 2;
  console::install_headless();  // the fade-in takes no time here
  if (InitSong() != 0) {
    std::fprintf(stderr, "bench_sound_underruns: the start-up failed\n");
    return 2;
  }

  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned c = 0; c < cores; ++c)
    busy.emplace_back([&stop] {
      volatile unsigned long spin = 0;
      while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
    });

  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t frames_at_start = kit::testing::output_info().frames_played;
  std::printf("playing %d s beside %u busy threads (%s)\n", seconds, cores, std::getenv("SDL_AUDIODRIVER"));
  for (int s = 1; s <= seconds; ++s) {
    std::this_thread::sleep_until(start + std::chrono::seconds(s));
    if (s % 60 == 0 || s == seconds) {
      const auto info = kit::testing::output_info();
      std::printf("  %4d s: underruns %llu, frames played %llu, reopens %llu\n", s,
                  static_cast<unsigned long long>(info.underruns),
                  static_cast<unsigned long long>(info.frames_played - frames_at_start),
                  static_cast<unsigned long long>(info.reopens));
      std::fflush(stdout);
    }
  }
  stop = true;
  for (std::thread& t : busy) t.join();
  const auto info = kit::testing::output_info();
  std::printf("underruns in %d s: %llu (target 0)\n", seconds,
              static_cast<unsigned long long>(info.underruns));
  kit::testing::reset();
  return check && info.underruns != 0 ? 1 : 0;
}
