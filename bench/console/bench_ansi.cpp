// Throughput of the ANSI driver on generated ANSI art, fed the way an art
// page is streamed (one byte to standard output, then a key test), against
// libvterm fed the same bytes one at a time in the same run. Prints the
// ratio; the target is at least 10x libvterm.
#include <benchmark/benchmark.h>
#include <vterm.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "console/console.h"
#include "console/frontend.h"
#include "console/terminal.h"

namespace {

// A frontend that costs nothing, asked for keys as often as the terminal
// frontend is: the interpreter and the per-byte key test are measured.
class NullFrontend : public console::Frontend {
 public:
  unsigned key_check_interval() const override { return console::kTerminalKeyCheckInterval; }
  void present(const console::Screen&) override {}
  int read_key(int) override { return -1; }
  bool key_waiting() override { return false; }
  void sleep_ms(unsigned) override {}
  void bell() override {}
  void suspend() override {}
  void resume() override {}
};

// About 300 KB of ANSI art: colour changes, cursor moves and CP437 blocks,
// with line breaks, from a fixed seed so every run measures the same bytes.
const std::string& Art() {
  static const std::string art = [] {
    std::mt19937 rng(9);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char blocks[] = {'\xb0', '\xb1', '\xb2', '\xdb', '\xdc', '\xdf', '\xdd', '\xde', ' ', '\xfe'};
    std::string out;
    while (out.size() < 300 * 1024) {
      switch (pick(10)) {
        case 0:
          out += "\x1b[" + std::to_string(pick(2)) + ";3" + std::to_string(pick(8)) + "m";
          break;
        case 1:
          out += "\x1b[4" + std::to_string(pick(8)) + "m";
          break;
        case 2:
          out += "\x1b[" + std::to_string(1 + pick(25)) + ";" + std::to_string(1 + pick(80)) + "H";
          break;
        case 3:
          out += "\x1b[" + std::to_string(1 + pick(8)) + "C";
          break;
        case 4:
          out += "\r\n";
          break;
        default:
          for (int n = 1 + pick(12); n > 0; --n) out += blocks[pick(10)];
          break;
      }
    }
    out += "\x1b[0m";
    return out;
  }();
  return art;
}

// The same number of bytes as plain glyphs with line breaks: the cost of
// the glyph path alone, without the switches in and out of sequences.
const std::string& Glyphs() {
  static const std::string glyphs = [] {
    std::string out;
    while (out.size() < Art().size()) out += std::string(78, '\xdb') + "\r\n";
    out.resize(Art().size());
    return out;
  }();
  return glyphs;
}

// One byte to standard output, then the key test: the art page's loop.
void stream(benchmark::State& state, const std::string& art) {
  console::install(console::make_console(std::make_unique<NullFrontend>()));
  for (auto _ : state) {
    for (const char byte : art) {
      console::out_putc(static_cast<unsigned char>(byte));
      benchmark::DoNotOptimize(console::kbhit());
    }
    benchmark::DoNotOptimize(console::video_memory()[0]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * art.size()));
  console::install(nullptr);
}

void BM_Driver(benchmark::State& state) { stream(state, Art()); }
void BM_DriverGlyphs(benchmark::State& state) { stream(state, Glyphs()); }

void BM_Libvterm(benchmark::State& state) {
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  const std::string& art = Art();
  for (auto _ : state) {
    for (const char byte : art) vterm_input_write(vt, &byte, 1);
    VTermScreenCell cell;
    vterm_screen_get_cell(screen, VTermPos{0, 0}, &cell);
    benchmark::DoNotOptimize(cell.chars[0]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * art.size()));
  vterm_free(vt);
}

// Keeps the time per iteration of each benchmark to print the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        seconds_per_iteration[run.run_name.function_name] = run.real_accumulated_time / run.iterations;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds_per_iteration;
};

}  // namespace

BENCHMARK(BM_Driver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverGlyphs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libvterm)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ours = reporter.seconds_per_iteration.find("BM_Driver");
  const auto peer = reporter.seconds_per_iteration.find("BM_Libvterm");
  if (ours != reporter.seconds_per_iteration.end() && peer != reporter.seconds_per_iteration.end()) {
    const double ratio = peer->second / ours->second;
    std::printf("ANSI driver vs libvterm on %zu bytes, byte by byte: %.1fx faster (target 10x) %s\n", Art().size(),
                ratio, ratio >= 10.0 ? "OK" : "BELOW TARGET");
  }
  benchmark::Shutdown();
  return 0;
}
