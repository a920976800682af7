// The level of a real start-up, second by second: InitSong with real delays
// (the 6.4 s fade-in takes 6.4 s) into SDL's disk driver, then the RMS of
// each of the first 20 seconds of what the device played.
//
// Usage: bench_sound_rms [--card ID]   (default: the system's output, found
// as a Sound Blaster 16)
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/headless.h"
#include "sound/kit_testing.h"
#include "sound/modcode.h"

namespace {

// A headless console whose delays take real time.
class RealTimeFrontend : public console::HeadlessFrontend {
 public:
  void sleep_ms(unsigned ms) override {
    HeadlessFrontend::sleep_ms(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

constexpr int kSeconds = 20;

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--card") == 0) {
    setenv("KEL_SOUNDCARD", argv[2], 1);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: bench_sound_rms [--card ID]\n");
    return 2;
  }
  char file[] = "/tmp/kel-rms-XXXXXX";
  const int fd = mkstemp(file);
  if (fd < 0) return 2;
  close(fd);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file, 1);
  if (chdir(KEL_ISSUE_DIR) != 0) return 2;
  console::install(console::make_console(std::make_unique<RealTimeFrontend>()));

  const auto start = std::chrono::steady_clock::now();
  const int code = InitSong();
  const auto info = kit::testing::output_info();
  std::this_thread::sleep_until(start + std::chrono::milliseconds(kSeconds * 1000 + 500));
  kit::testing::reset();
  if (code != 0) {
    std::fprintf(stderr, "bench_sound_rms: the start-up gave %d\n", code);
    return 2;
  }

  std::ifstream in(file, std::ios::binary);
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
  unlink(file);
  const std::size_t frame = static_cast<std::size_t>(info.channels * info.bytes_per_sample);
  const std::size_t per_second = frame * static_cast<std::size_t>(info.rate_hz);
  std::printf("real start-up into SDL's disk driver: card %d, %d Hz, %d-bit, %s\n", scard.ID, info.rate_hz,
              info.bytes_per_sample * 8, info.channels == 2 ? "stereo" : "mono");
  std::printf("second   RMS      dBFS\n");
  for (int s = 0; s < kSeconds && (s + 1) * per_second <= bytes.size(); ++s) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t at = s * per_second; at < (s + 1) * per_second; at += info.bytes_per_sample, ++n) {
      double v = 0;
      if (info.bytes_per_sample == 1) {
        v = (bytes[at] - 128) / 128.0;
      } else {
        std::int16_t x;
        std::memcpy(&x, &bytes[at], 2);
        v = x / 32768.0;
      }
      sum += v * v;
    }
    const double rms = std::sqrt(sum / static_cast<double>(n));
    std::printf("%4d-%-3d %.4f  %6.1f\n", s, s + 1, rms, rms > 0 ? 20 * std::log10(rms) : -120.0);
  }
  return 0;
}
