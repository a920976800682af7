// CPU time to mix one minute of the issue's music at 44.1 kHz stereo: the
// kit's whole path (timer routines, player tick, mixer, output buffer) under
// the manual clock, against libopenmpt rendering the same module in the same
// run. Prints both, their ratio and the kit's share of one core.
//
// Usage: bench_sound_mix [--check]   (exit status 1 when a target is missed)
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <libopenmpt/libopenmpt.hpp>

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
  if (mcpInit(&mcp) != 0 || cdiInit() != 0 || cdiRegister(&CDI_MCP, 0, 31) != 0 || ampInit(0) != 0) return false;
  if (tsAddRoutine(ampInterrupt, 11931) != 0 || mcpStartVoice() != 0) return false;
  MODULE* module = ampLoadAMF(KEL_ISSUE_DIR "/KEL1.DAT", 0);
  return module != nullptr && cdiSetupChannels(0, module->channelCount + 2, nullptr) == 0 &&
         ampPlayModule(module, 1) == 0 && mcpSetMasterVolume(64) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
  if (!start_kit()) {
    std::fprintf(stderr, "bench_sound_mix: the kit did not start (is KEL1.DAT built?)\n");
    return 2;
  }
  std::size_t kit_bytes = 0;
  const double kit_start = thread_cpu_seconds();
  for (int s = 0; s < kSeconds; ++s) {
    kit::testing::advance_ms(1000);
    kit_bytes += kit::testing::take_capture().size();
  }
  const double kit_cpu = thread_cpu_seconds() - kit_start;
  kit::testing::reset();

  std::ifstream in(KEL_ISSUE_DIR "/KEL1.DAT", std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  openmpt::module module(bytes.data(), bytes.size());
  module.set_repeat_count(-1);
  std::vector<std::int16_t> pcm(1024 * 2);
  std::size_t mpt_frames = 0;
  const double mpt_start = thread_cpu_seconds();
  while (mpt_frames < static_cast<std::size_t>(kSeconds) * kRateHz)
    mpt_frames += module.read_interleaved_stereo(kRateHz, 1024, pcm.data());
  const double mpt_cpu = thread_cpu_seconds() - mpt_start;

  const double kit_seconds = static_cast<double>(kit_bytes) / 4 / kRateHz;
  const double core_percent = kit_cpu / kit_seconds * 100;
  std::printf("mixing %d s of KEL1.DAT at %d Hz, 16-bit stereo\n", kSeconds, kRateHz);
  std::printf("  kit (tick + mixer + buffer): %8.1f ms CPU for %.1f s of output = %.3f %% of a core\n",
              kit_cpu * 1000, kit_seconds, core_percent);
  std::printf("  libopenmpt (same module):    %8.1f ms CPU for %.1f s of output = %.3f %% of a core\n",
              mpt_cpu * 1000, static_cast<double>(mpt_frames) / kRateHz,
              mpt_cpu / (static_cast<double>(mpt_frames) / kRateHz) * 100);
  std::printf("  kit / libopenmpt: %.2f (target: below 1); kit target: at most %.1f %% of a core\n",
              kit_cpu / mpt_cpu, kTargetCorePercent);
  if (check && (kit_cpu >= mpt_cpu || core_percent > kTargetCorePercent)) return 1;
  return 0;
}
