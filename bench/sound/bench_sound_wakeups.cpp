// How often the magazine wakes, and how much of a core it uses, while the
// music plays at the main menu: the built program in a pty, answered no to
// pictures and yes to sound (a Sound Blaster 16 at 21000 Hz into SDL's
// silent dummy driver unless SDL_AUDIODRIVER says otherwise), measured after
// the fade-in. The peer, measured in the same run: a minimal SDL program
// playing the same module at the same rate through the same driver, with
// libopenmpt rendering in SDL's audio callback (1024 frames a callback).
//
// Wake-ups are the context switches of every thread of the process
// (voluntary and involuntary, from /proc/PID/task/*/status); CPU is the
// threads' time on a CPU (schedstat). Each round measures both programs in
// turn; prints min / median / max over the rounds and the ratios.
//
// Usage: bench_sound_wakeups [--runs N] [--seconds S] [--check]
// (5 rounds of 10 s by default; --check: exit status 1 when the median
// misses 30 wake-ups a second or 0.15 % of a core)
#include <SDL2/SDL.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <libopenmpt/libopenmpt.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr double kWakeTarget = 30;
constexpr double kCpuTarget = 0.15;
constexpr int kRateHz = 21000;

struct Counters {
  long long switches = 0;    // voluntary + involuntary, every thread
  long long runtime_ns = 0;  // on a CPU, every thread
  int threads = 0;
};

Counters counters_of(pid_t pid) {
  Counters c;
  const std::string task_dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(task_dir.c_str());
  if (dir == nullptr) return c;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = task_dir + "/" + entry->d_name;
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        c.switches += std::atoll(line.c_str() + line.find(':') + 1);
    }
    std::ifstream sched(base + "/schedstat");
    long long ns = 0;
    if (sched >> ns) c.runtime_ns += ns;
    ++c.threads;
  }
  ::closedir(dir);
  return c;
}

struct Figures {
  double wakeups_per_s = 0;
  double core_percent = 0;
  int threads = 0;
};

// Counts over `seconds`; `wait` keeps the measured program's output read.
template <class Wait>
Figures measure(pid_t pid, double seconds, Wait wait) {
  const Counters before = counters_of(pid);
  const auto start = Clock::now();
  wait(std::chrono::duration<double>(seconds));
  const Counters after = counters_of(pid);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return {static_cast<double>(after.switches - before.switches) / elapsed,
          100.0 * static_cast<double>(after.runtime_ns - before.runtime_ns) / 1e9 / elapsed, after.threads};
}

bool main_menu_ready(const harness::PtyTerminal& t) {
  const harness::Cell c = t.cell(51, 9);
  return t.text_at(51, 9, 17) == "About this issue!" && c.fg == 15 && c.bg == 7;
}

bool measure_magazine(double seconds, const std::string& driver, Figures& out) {
  harness::Launch launch;
  launch.argv = {std::string(KEL_ISSUE_DIR) + "/kelmarith"};
  launch.cwd = KEL_ISSUE_DIR;
  launch.env = {"SDL_AUDIODRIVER=" + driver, "KEL_SOUNDCARD=6"};
  harness::PtyTerminal t(launch);
  const auto step = milliseconds(10000);
  if (!t.wait_for_text(1, 9, "Choice: ", step)) return false;
  t.type("n");
  if (!t.wait_for_text(1, 18, "Choice: ", step)) return false;
  t.type("y");
  // 2.5 s, the 6.4 s fade-in, the menu unfolding.
  if (!t.wait_until([&] { return main_menu_ready(t); }, milliseconds(25000))) return false;
  if (!t.settle(milliseconds(1000), step)) return false;
  out = measure(t.pid(), seconds, [&](std::chrono::duration<double> d) {
    const auto stop = Clock::now() + d;
    while (Clock::now() < stop && !t.exited()) t.pump(std::chrono::ceil<milliseconds>(stop - Clock::now()));
  });
  return !t.exited();
}

// The peer program: plays KEL1.DAT looping until killed.
int peer_main(const char* module_path) {
  std::ifstream in(module_path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  openmpt::module module(bytes.data(), bytes.size());
  module.set_repeat_count(-1);
  module.set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH, 2);
  if (SDL_Init(SDL_INIT_AUDIO) != 0) return 2;
  SDL_AudioSpec want{};
  want.freq = kRateHz;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  want.userdata = &module;
  want.callback = [](void* self, Uint8* stream, int len) {
    auto* m = static_cast<openmpt::module*>(self);
    m->read_interleaved_stereo(kRateHz, static_cast<std::size_t>(len) / 4,
                               reinterpret_cast<std::int16_t*>(stream));
  };
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) return 2;
  SDL_PauseAudioDevice(device, 0);
  for (;;) pause();
}

bool measure_peer(const char* self, double seconds, Figures& out) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execl(self, self, "--peer", KEL_ISSUE_DIR "/KEL1.DAT", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(milliseconds(2000));  // started and playing
  out = measure(pid, seconds, [](std::chrono::duration<double> d) { std::this_thread::sleep_for(d); });
  int status = 0;
  const bool running = waitpid(pid, &status, WNOHANG) == 0;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return running;
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

Spread spread_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peer") == 0) return peer_main(argv[2]);
  int runs = 5;
  double seconds = 10;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::max(1.0, std::atof(argv[++i]));
    } else if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else {
      std::fprintf(stderr, "usage: bench_sound_wakeups [--runs N] [--seconds S] [--check]\n");
      return 2;
    }
  }
  const char* env_driver = std::getenv("SDL_AUDIODRIVER");
  const std::string driver = env_driver != nullptr ? env_driver : "dummy";
  setenv("SDL_AUDIODRIVER", driver.c_str(), 1);
  std::printf("music at the main menu, SDL driver %s, %d rounds of %.0f s\n", driver.c_str(), runs, seconds);
  std::vector<double> kit_wake, kit_cpu, peer_wake, peer_cpu, wake_ratio, cpu_ratio;
  int kit_threads = 0, peer_threads = 0;
  for (int r = 0; r < runs; ++r) {
    Figures kit, peer;
    if (!measure_magazine(seconds, driver, kit)) {
      std::fprintf(stderr, "bench_sound_wakeups: the magazine did not reach the main menu with music\n");
      return 2;
    }
    if (!measure_peer(argv[0], seconds, peer)) {
      std::fprintf(stderr, "bench_sound_wakeups: the peer player did not run\n");
      return 2;
    }
    std::printf(
        "  round %d: magazine %6.1f wake-ups/s %6.3f %% of a core; peer %6.1f wake-ups/s %6.3f %% of a "
        "core\n",
        r + 1, kit.wakeups_per_s, kit.core_percent, peer.wakeups_per_s, peer.core_percent);
    std::fflush(stdout);
    kit_wake.push_back(kit.wakeups_per_s);
    kit_cpu.push_back(kit.core_percent);
    peer_wake.push_back(peer.wakeups_per_s);
    peer_cpu.push_back(peer.core_percent);
    wake_ratio.push_back(kit.wakeups_per_s / peer.wakeups_per_s);
    cpu_ratio.push_back(kit.core_percent / peer.core_percent);
    kit_threads = kit.threads;
    peer_threads = peer.threads;
  }
  const Spread kw = spread_of(kit_wake), kc = spread_of(kit_cpu), pw = spread_of(peer_wake),
               pc = spread_of(peer_cpu);
  const Spread wr = spread_of(wake_ratio), cr = spread_of(cpu_ratio);
  std::printf("%-30s %24s %24s\n", "", "wake-ups a second", "% of a core");
  std::printf("%-30s %24s %24s\n", "", "min / median / max", "min / median / max");
  std::printf("%-30s %7.1f / %6.1f / %6.1f %7.3f / %6.3f / %6.3f\n", "magazine", kw.min, kw.median, kw.max,
              kc.min, kc.median, kc.max);
  std::printf("%-30s %7.1f / %6.1f / %6.1f %7.3f / %6.3f / %6.3f\n", "peer (SDL callback, libopenmpt)",
              pw.min, pw.median, pw.max, pc.min, pc.median, pc.max);
  std::printf("%-30s %7.2f / %6.2f / %6.2f %7.2f / %6.2f / %6.2f\n", "magazine / peer", wr.min, wr.median,
              wr.max, cr.min, cr.median, cr.max);
  std::printf("threads: magazine %d, peer %d\n", kit_threads, peer_threads);
  const bool met = kw.median <= kWakeTarget && kc.median <= kCpuTarget;
  std::printf("target: at most %.0f wake-ups a second and %.2f %% of a core: %s\n", kWakeTarget, kCpuTarget,
              met ? "met" : "MISSED");
  return check && !met ? 1 : 0;
}
