// What a music reader of the web room costs the host: N magazines, each on
// its pty, answered no to pictures and yes to sound, measured at the main
// menu after the fade-in, while the music plays.
//
// - calls: each magazine writes its kit's calls to KEL_SOUND_FD (a pipe
//   this program drains, as the gateway does); the page's kit plays them.
// - peer, in the same run: the server-side alternative, the same magazines
//   mixing the music here (a Sound Blaster 16 at 21000 Hz through SDL's disk
//   driver into a FIFO this program drains): the PCM a server would stream,
//   and that PCM encoded to Opus at 64 kbit/s (libopus, 20 ms frames; the
//   encoder's CPU is timed on this side and added per reader).
//
// CPU is the magazines' threads' time on a CPU (schedstat); bytes are what
// left each magazine for the reader during the window. Prints min / median /
// max per reader over the rounds, the ratios, and the first load of the
// page's sound (kelsound.wasm and KEL1.DAT, gzipped, plus the calls of the
// start-up).
//
// Usage: bench_sound_remote [--readers N] [--seconds S] [--runs R]
// (8 readers, 3 rounds of 10 s by default)
#include <dirent.h>
#include <fcntl.h>
#include <opus/opus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/pty_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long long runtime_ns_of(pid_t pid) {
  long long total = 0;
  const std::string task_dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(task_dir.c_str());
  if (dir == nullptr) return 0;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream sched(task_dir + "/" + entry->d_name + "/schedstat");
    long long ns = 0;
    if (sched >> ns) total += ns;
  }
  ::closedir(dir);
  return total;
}

double thread_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool main_menu_ready(const harness::PtyTerminal& t) {
  const harness::Cell c = t.cell(51, 9);
  return t.text_at(51, 9, 17) == "About this issue!" && c.fg == 15 && c.bg == 7;
}

enum class Mode { kCalls, kPcm };

struct Reader {
  std::unique_ptr<harness::PtyTerminal> term;
  int from = -1;  // what the magazine sends: the calls' pipe or the PCM's FIFO
  std::uint64_t bytes = 0;
  OpusEncoder* opus = nullptr;
  std::vector<std::int16_t> pcm;  // not yet encoded
  std::uint64_t opus_bytes = 0;
  double opus_cpu_s = 0;
  ~Reader() {
    if (from >= 0) ::close(from);
    if (opus != nullptr) opus_encoder_destroy(opus);
  }
};

constexpr int kOpusRate = 24000;
constexpr int kOpusFrame = kOpusRate / 50;  // 20 ms

void drain(Reader& r, bool encode) {
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(r.from, buffer, sizeof buffer);
    if (n <= 0) break;
    r.bytes += static_cast<std::uint64_t>(n);
    if (!encode || r.opus == nullptr) continue;
    const std::size_t at = r.pcm.size();
    r.pcm.resize(at + static_cast<std::size_t>(n) / 2);
    std::memcpy(r.pcm.data() + at, buffer, static_cast<std::size_t>(n) / 2 * 2);
    const double start = thread_cpu_s();
    std::size_t used = 0;
    unsigned char packet[4000];
    while (r.pcm.size() - used >= kOpusFrame * 2) {
      const int got = opus_encode(r.opus, r.pcm.data() + used, kOpusFrame, packet, sizeof packet);
      if (got > 0) r.opus_bytes += static_cast<std::uint64_t>(got);
      used += kOpusFrame * 2;
    }
    r.pcm.erase(r.pcm.begin(), r.pcm.begin() + static_cast<std::ptrdiff_t>(used));
    r.opus_cpu_s += thread_cpu_s() - start;
  }
}

struct Round {
  double core_percent = 0;  // per reader: the magazine
  double bytes_per_s = 0;   // per reader
  double opus_percent = 0;  // per reader: the encoder (peer only)
  double opus_bytes_per_s = 0;
  double startup_bytes = 0;  // per reader: sent up to the main menu
  bool ok = false;
};

Round run(Mode mode, int readers, double seconds, const std::string& scratch) {
  Round out;
  std::vector<std::unique_ptr<Reader>> all;
  std::vector<harness::PtyTerminal*> terms;
  for (int i = 0; i < readers; ++i) {
    auto r = std::make_unique<Reader>();
    harness::Launch launch;
    launch.argv = {std::string(KEL_ISSUE_DIR) + "/kelmarith"};
    launch.cwd = KEL_ISSUE_DIR;
    int write_end = -1;
    if (mode == Mode::kCalls) {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return out;
      r->from = fds[0];
      write_end = fds[1];
      fcntl(write_end, F_SETFD, 0);  // this child only: closed here right after
      fcntl(write_end, F_SETFL, 0);
      launch.env = {"KEL_SOUND_FD=" + std::to_string(write_end)};
    } else {
      const std::string fifo = scratch + "/pcm" + std::to_string(i);
      ::unlink(fifo.c_str());
      if (::mkfifo(fifo.c_str(), 0600) != 0) return out;
      r->from = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      launch.env = {"KEL_SOUNDCARD=6", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + fifo};
      int error = 0;
      r->opus = opus_encoder_create(kOpusRate, 2, OPUS_APPLICATION_AUDIO, &error);
      opus_encoder_ctl(r->opus, OPUS_SET_BITRATE(64000));
    }
    r->term = std::make_unique<harness::PtyTerminal>(launch);
    if (write_end >= 0) ::close(write_end);
    terms.push_back(r->term.get());
    all.push_back(std::move(r));
  }
  const auto pump = [&](milliseconds for_ms, bool encode, auto done) {
    const auto until = Clock::now() + for_ms;
    while (Clock::now() < until) {
      harness::PtyTerminal::pump_all(terms, milliseconds(20));
      for (auto& r : all) drain(*r, encode);
      if (done()) return true;
    }
    return done();
  };
  const auto never = [] { return false; };
  for (auto& r : all) {
    harness::PtyTerminal& t = *r->term;
    if (!pump(milliseconds(10000), false, [&] { return t.text_at(1, 9, 8) == "Choice: "; })) return out;
    t.type("n");
    if (!pump(milliseconds(10000), false, [&] { return t.text_at(1, 18, 8) == "Choice: "; })) return out;
    t.type("y");
  }
  for (auto& r : all) {
    harness::PtyTerminal& t = *r->term;
    if (!pump(milliseconds(30000), false, [&] { return main_menu_ready(t); })) return out;
  }
  pump(milliseconds(1500), false, never);
  for (auto& r : all) {
    out.startup_bytes += static_cast<double>(r->bytes) / readers;
    r->bytes = 0;
  }

  std::vector<long long> before;
  for (auto& r : all) before.push_back(runtime_ns_of(r->term->pid()));
  const auto start = Clock::now();
  pump(std::chrono::duration_cast<milliseconds>(std::chrono::duration<double>(seconds)), true, never);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  for (std::size_t i = 0; i < all.size(); ++i) {
    Reader& r = *all[i];
    if (r.term->exited()) return out;
    out.core_percent +=
        100.0 * static_cast<double>(runtime_ns_of(r.term->pid()) - before[i]) / 1e9 / elapsed / readers;
    out.bytes_per_s += static_cast<double>(r.bytes) / elapsed / readers;
    out.opus_percent += 100.0 * r.opus_cpu_s / elapsed / readers;
    out.opus_bytes_per_s += static_cast<double>(r.opus_bytes) / elapsed / readers;
  }
  for (auto& r : all) r->term->press("Esc");  // quits after the fade-out; the terminals close
  out.ok = true;
  return out;
}

double gzipped(const std::string& path) {
  const std::string command = "gzip -9c '" + path + "' | wc -c";
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  double n = -1;
  if (std::fscanf(p, "%lf", &n) != 1) n = -1;
  ::pclose(p);
  return n;
}

struct Spread {
  double min, median, max;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  int readers = 8, runs = 3;
  double seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--readers")
      readers = std::atoi(argv[i + 1]);
    else if (flag == "--seconds")
      seconds = std::atof(argv[i + 1]);
    else if (flag == "--runs")
      runs = std::atoi(argv[i + 1]);
  }
  char scratch[] = "/tmp/kel-bench-remote-XXXXXX";
  if (::mkdtemp(scratch) == nullptr) return 1;
  // The scratch folder goes on every way out.
  const std::unique_ptr<char, void (*)(char*)> scratch_gone(scratch, [](char* dir) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  });

  std::vector<double> calls_cpu, calls_bytes, calls_startup, pcm_cpu, pcm_bytes, opus_cpu, opus_bytes;
  for (int round = 0; round < runs; ++round) {
    const Round c = run(Mode::kCalls, readers, seconds, scratch);
    const Round p = run(Mode::kPcm, readers, seconds, scratch);
    if (!c.ok || !p.ok) {
      std::fprintf(stderr, "bench_sound_remote: a magazine did not reach its main menu\n");
      return 1;
    }
    calls_cpu.push_back(c.core_percent);
    calls_bytes.push_back(c.bytes_per_s);
    calls_startup.push_back(c.startup_bytes);
    pcm_cpu.push_back(p.core_percent);
    pcm_bytes.push_back(p.bytes_per_s);
    opus_cpu.push_back(p.core_percent + p.opus_percent);
    opus_bytes.push_back(p.opus_bytes_per_s);
  }
  std::printf("%d readers at the main menu with music, %d rounds of %.0f s; per reader, min / median / max\n",
              readers, runs, seconds);
  const auto row = [](const char* what, const std::vector<double>& cpu, const std::vector<double>& bytes) {
    const Spread c = spread(cpu), b = spread(bytes);
    std::printf("  %-40s %8.5f / %8.5f / %8.5f %% of a core   %8.0f / %8.0f / %8.0f B/s (%.0f kbit/s)\n",
                what, c.min, c.median, c.max, b.min, b.median, b.max, b.median * 8 / 1000);
  };
  row("kit calls to the page (KEL_SOUND_FD)", calls_cpu, calls_bytes);
  row("peer: PCM mixed here (SDL disk, 21000 Hz)", pcm_cpu, pcm_bytes);
  row("peer: the same PCM encoded to Opus 64k", opus_cpu, opus_bytes);
  const double mc = spread(calls_cpu).median;
  if (mc > 0) {
    std::printf("  ratio PCM / calls: %.0fx the CPU; Opus / calls: %.0fx\n", spread(pcm_cpu).median / mc,
                spread(opus_cpu).median / mc);
  } else {
    std::printf(
        "  ratio: the calls' magazines spent no time on a CPU in the window (nothing to mix, no thread "
        "woke); the peers %.4f %% (PCM) and %.4f %% (Opus) of a core\n",
        spread(pcm_cpu).median, spread(opus_cpu).median);
  }
  std::printf("  target for the calls: at most 0.02 %% of a core and 0 B/s: %s\n",
              spread(calls_cpu).max <= 0.02 && spread(calls_bytes).max == 0 ? "met" : "MISSED");
  const double wasm = gzipped(KEL_WEB_SOUND_WASM);
  const double music = gzipped(std::string(KEL_ISSUE_DIR) + "/KEL1.DAT");
  std::printf(
      "first load of the sound: kelsound.wasm %.0f B + KEL1.DAT %.0f B gzipped = %.1f KB; "
      "the start-up's calls %.0f B\n",
      wasm, music, (wasm + music) / 1024, spread(calls_startup).median);
  return 0;
}
