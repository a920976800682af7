// What one reader costs the machine: the built magazine in a pty, answered
// no to pictures and no to sound, at the main menu. Prints its proportional
// set size (shared pages counted by their share, what one more reader adds)
// and resident size, from /proc/PID/smaps_rollup, the shared libraries it
// has mapped, and its start-up time (from the start to the first question
// on the screen). The peer, in the same run and the same pty set-up: less
// showing a text file (start-up to its first screen).
//
// Usage: bench_reader_cost [--runs N]   (5 rounds by default)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/helpers.h"
#include "tests/support/pty_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Memory {
  long pss_kb = -1;
  long rss_kb = -1;
  int libraries = 0;  // shared objects mapped
};

Memory memory_of(pid_t pid) {
  Memory m;
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    std::istringstream fields(line);
    std::string key;
    long value = 0;
    fields >> key >> value;
    if (key == "Pss:") m.pss_kb = value;
    if (key == "Rss:") m.rss_kb = value;
  }
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> objects;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) objects.insert(line.substr(slash));
  }
  m.libraries = static_cast<int>(objects.size());
  return m;
}

struct Round {
  Memory memory;
  double startup_ms = 0;
};

bool magazine(Round& out) {
  harness::Launch launch;
  launch.argv = {std::string(KEL_ISSUE_DIR) + "/kelmarith"};
  launch.cwd = KEL_ISSUE_DIR;
  launch.env = {"SDL_AUDIODRIVER=dummy"};
  const auto start = Clock::now();
  harness::PtyTerminal t(launch);
  const milliseconds step{10000};
  if (!t.wait_for_text(1, 9, "Choice: ", step)) return false;
  out.startup_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  t.type("n");
  if (!t.wait_for_text(1, 18, "Choice: ", step)) return false;
  t.type("n");
  if (!t.wait_for_screen_text("INFORMATION", step) || !t.settle(milliseconds(1000), step)) return false;
  out.memory = memory_of(t.pid());
  return !t.exited();
}

bool peer(const std::string& text_file, Round& out) {
  harness::Launch launch;
  launch.argv = {"/usr/bin/less", text_file};
  const auto start = Clock::now();
  harness::PtyTerminal t(launch);
  if (!t.wait_for_screen_text("peer line 1", milliseconds(10000))) return false;
  out.startup_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!t.settle(milliseconds(1000), milliseconds(10000))) return false;
  out.memory = memory_of(t.pid());
  return !t.exited();
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

template <class Get>
Spread spread_of(const std::vector<Round>& rounds, Get get) {
  std::vector<double> v;
  for (const Round& r : rounds) v.push_back(get(r));
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_reader_cost [--runs N]\n");
      return 2;
    }
  }
  const harness::TempDir dir("kel-reader-cost");
  const std::string text_file = (dir / "peer.txt").string();
  {
    std::ofstream text(text_file);
    for (int i = 1; i <= 200; ++i) text << "peer line " << i << " of a plain text the size of an article\n";
  }
  std::vector<Round> ours, theirs;
  for (int r = 0; r < runs; ++r) {
    Round a, b;
    if (!magazine(a)) {
      std::fprintf(stderr, "bench_reader_cost: the magazine did not reach its main menu\n");
      return 2;
    }
    if (!peer(text_file, b)) {
      std::fprintf(stderr, "bench_reader_cost: less did not show the text\n");
      return 2;
    }
    ours.push_back(a);
    theirs.push_back(b);
  }
  std::printf("one silent reader at the main menu, %d rounds (min / median / max)\n", runs);
  auto row = [](const char* what, const std::vector<Round>& rounds) {
    const Spread pss = spread_of(rounds, [](const Round& r) { return r.memory.pss_kb / 1024.0; });
    const Spread rss = spread_of(rounds, [](const Round& r) { return r.memory.rss_kb / 1024.0; });
    const Spread up = spread_of(rounds, [](const Round& r) { return r.startup_ms; });
    std::printf("  %-10s PSS %5.2f / %5.2f / %5.2f MB  resident %5.2f / %5.2f / %5.2f MB  start-up %5.1f / %5.1f / %5.1f ms"
                "  %d shared objects\n",
                what, pss.min, pss.median, pss.max, rss.min, rss.median, rss.max, up.min, up.median, up.max,
                rounds.back().memory.libraries);
  };
  row("magazine", ours);
  row("less", theirs);
  std::vector<Round> ratio;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    Round r;
    r.memory.pss_kb = static_cast<long>(1000.0 * ours[i].memory.pss_kb / theirs[i].memory.pss_kb);
    r.memory.rss_kb = static_cast<long>(1000.0 * ours[i].memory.rss_kb / theirs[i].memory.rss_kb);
    r.startup_ms = ours[i].startup_ms / theirs[i].startup_ms;
    ratio.push_back(r);
  }
  const Spread pss = spread_of(ratio, [](const Round& r) { return r.memory.pss_kb / 1000.0; });
  const Spread rss = spread_of(ratio, [](const Round& r) { return r.memory.rss_kb / 1000.0; });
  const Spread up = spread_of(ratio, [](const Round& r) { return r.startup_ms; });
  std::printf("  magazine / less: PSS %.2f / %.2f / %.2f, resident %.2f / %.2f / %.2f, start-up %.2f / %.2f / %.2f\n",
              pss.min, pss.median, pss.max, rss.min, rss.median, rss.max, up.min, up.median, up.max);
  return 0;
}
