// CPU time to mix one minute of the issue's music at 44.1 kHz stereo: the
// kit's whole path (timer routines, player tick, mixer, output buffer) under
// the manual clock, against libopenmpt rendering the same module in the same
// run, twice: with its default 8-tap interpolation, and with its 2-tap
// (linear) setting, which is what libxmp's linear interpolation does, so the
// second row compares like with like. Each is measured in turn, several
// rounds; prints min/median/max of the CPU, the ratios and the kit's share of
// one core.
//
// Usage: bench_sound_mix [--runs N] [--check]   (exit status 1 when a target
// is missed; N at least 1, 5 by default)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <libopenmpt/libopenmpt.hpp>
#include <string>
#include <vector>

#include "sound/kit.h"
#include "sound/kit_testing.h"

namespace {

constexpr int kSeconds = 60;
constexpr int kRateHz = 44100;
constexpr double kTargetCorePercent = 1.0;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The mixer path at 44.1 kHz, 16-bit stereo, as the start-up brings it up.
bool start_kit() {
  static SOUNDCARD card{};
  card.ID = 6;
  card.minRate = 4000;
  card.maxRate = 44100;
  card.stereo = 1;
  card.sampleSize = 2;
  kit::testing::set_manual_clock(true);
  if (tsInit() != 0 || mcpInitSoundDevice(SDI_SB16, &card) != 0) return false;
  const std::uint16_t buffer = 44100 * 4 * 2800 / 22000 / 4 * 4;
  void* area = D_malloc(41248 + buffer);
  const kit::RealAddress at = kit::real_address(area);
  MCPSTRUCT mcp{};
  mcp.samplingRate = kRateHz;
  mcp.options = 1;
  mcp.bufferSeg = static_cast<std::uint16_t>((at.segment * 16u + at.offset + 16) / 16);
  mcp.bufferPhysical = mcp.bufferSeg * 16u;
  mcp.bufferSize = buffer;
  if (mcpInit(&mcp) != 0 || cdiInit() != 0 || cdiRegister(&CDI_MCP, 0, 31) != 0 || ampInit(0) != 0)
    return false;
  if (tsAddRoutine(ampInterrupt, 11931) != 0 || mcpStartVoice() != 0) return false;
  MODULE* module = ampLoadAMF(KEL_ISSUE_DIR "/KEL1.DAT", 0);
  return module != nullptr && cdiSetupChannels(0, module->channelCount + 2, nullptr) == 0 &&
         ampPlayModule(module, 1) == 0 && mcpSetMasterVolume(64) == 0;
}

// Kit CPU seconds for kSeconds of output.
double kit_run() {
  if (!start_kit()) {
    std::fprintf(stderr, "bench_sound_mix: the kit did not start (is KEL1.DAT built?)\n");
    std::exit(2);
  }
  std::size_t kit_bytes = 0;
  const double start = thread_cpu_seconds();
  for (int s = 0; s < kSeconds; ++s) {
    kit::testing::advance_ms(1000);
    kit_bytes += kit::testing::take_capture().size();
  }
  const double cpu = thread_cpu_seconds() - start;
  kit::testing::reset();
  if (kit_bytes / 4 < static_cast<std::size_t>(kSeconds) * kRateHz * 99 / 100) {
    std::fprintf(stderr, "bench_sound_mix: the kit gave %zu frames for %d s\n", kit_bytes / 4, kSeconds);
    std::exit(2);
  }
  return cpu;
}

// libopenmpt CPU seconds for kSeconds of output with the given
// interpolation filter length (0: its default).
double mpt_run(const std::vector<char>& bytes, int filter_length) {
  openmpt::module module(bytes.data(), bytes.size());
  module.set_repeat_count(-1);
  if (filter_length > 0)
    module.set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH, filter_length);
  std::vector<std::int16_t> pcm(1024 * 2);
  std::size_t frames = 0;
  const double start = thread_cpu_seconds();
  while (frames < static_cast<std::size_t>(kSeconds) * kRateHz)
    frames += module.read_interleaved_stereo(kRateHz, 1024, pcm.data());
  return thread_cpu_seconds() - start;
}

struct Spread {
  double min, median, max;
};

Spread spread_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_sound_mix [--runs N] [--check]\n");
      return 2;
    }
  }
  // The manual clock opens no device; SDL still starts a driver, which
  // should not be one that talks about missing sound cards.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  std::ifstream in(KEL_ISSUE_DIR "/KEL1.DAT", std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  // Interleaved, so a busy spell of the machine lands on all three alike;
  // each ratio is taken within one round.
  std::vector<double> kit_cpu, mpt8_cpu, mpt2_cpu, ratio8, ratio2;
  for (int r = 0; r < runs; ++r) {
    kit_cpu.push_back(kit_run());
    mpt8_cpu.push_back(mpt_run(bytes, 0));
    mpt2_cpu.push_back(mpt_run(bytes, 2));
    ratio8.push_back(kit_cpu.back() / mpt8_cpu.back());
    ratio2.push_back(kit_cpu.back() / mpt2_cpu.back());
  }

  std::printf("mixing %d s of KEL1.DAT at %d Hz, 16-bit stereo, %d rounds (min / median / max)\n", kSeconds,
              kRateHz, runs);
  auto row = [](const char* what, const std::vector<double>& cpu) {
    const Spread s = spread_of(cpu);
    std::printf("  %-36s %7.1f / %7.1f / %7.1f ms CPU = %.3f %% of a core (median)\n", what, s.min * 1000,
                s.median * 1000, s.max * 1000, s.median / kSeconds * 100);
  };
  row("kit (libxmp linear, tick + mixer):", kit_cpu);
  row("libopenmpt, default 8-tap filter:", mpt8_cpu);
  row("libopenmpt, 2-tap (linear) filter:", mpt2_cpu);
  const Spread r8 = spread_of(ratio8);
  const Spread r2 = spread_of(ratio2);
  std::printf("  kit / libopenmpt 8-tap: %.2f / %.2f / %.2f\n", r8.min, r8.median, r8.max);
  std::printf("  kit / libopenmpt 2-tap: %.2f / %.2f / %.2f  (like for like; target: below 1)\n", r2.min,
              r2.median, r2.max);
  const double core_percent = spread_of(kit_cpu).median / kSeconds * 100;
  std::printf("  kit target: at most %.1f %% of a core: %s\n", kTargetCorePercent,
              core_percent <= kTargetCorePercent ? "met" : "MISSED");
  if (check && (r8.median >= 1 || core_percent > kTargetCorePercent)) return 1;
  return 0;
}
