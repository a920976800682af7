// What one reader costs the machine: the built magazine in a pty, answered
// no to pictures and no to sound, at the main menu. Prints its proportional
// set size (shared pages counted by their share), its private set (the
// pages no other process shares: what one more reader adds) and resident
// size, from /proc/PID/smaps_rollup, the shared libraries it has mapped, and
// its start-up time (from the start to the first question on the screen).
// Then the slope over N readers at once (1, 2, 4 and 8): the least-squares
// growth of their summed proportional set per added reader. The peer, in
// the same run and the same pty set-up: less showing a text file (start-up
// to its first screen).
//
// Usage: bench_reader_cost [--runs N] [--issue DIR]
//   5 rounds by default; DIR is the assembled issue to run (another build's,
//   say), the build's own by default
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/helpers.h"
#include "tests/support/pty_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Memory {
  long pss_kb = -1;
  long rss_kb = -1;
  long private_kb = -1;  // Private_Clean + Private_Dirty
  int libraries = 0;     // shared objects mapped
};

std::string g_issue_dir = KEL_ISSUE_DIR;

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
    if (key == "Private_Clean:" || key == "Private_Dirty:") m.private_kb = std::max(0L, m.private_kb) + value;
  }
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> objects;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
      objects.insert(line.substr(slash));
  }
  m.libraries = static_cast<int>(objects.size());
  return m;
}

struct Round {
  Memory memory;
  double startup_ms = 0;
};

harness::Launch magazine_launch() {
  harness::Launch launch;
  launch.argv = {g_issue_dir + "/kelmarith"};
  launch.cwd = g_issue_dir;
  launch.env = {"SDL_AUDIODRIVER=dummy"};
  return launch;
}

// Answers no and no and waits until the main menu has settled.
bool to_main_menu(harness::PtyTerminal& t) {
  const milliseconds step{10000};
  if (!t.wait_for_text(1, 9, "Choice: ", step)) return false;
  t.type("n");
  if (!t.wait_for_text(1, 18, "Choice: ", step)) return false;
  t.type("n");
  return t.wait_for_screen_text("INFORMATION", step) && t.settle(milliseconds(1000), step) && !t.exited();
}

harness::Launch less_launch(const std::string& text_file) {
  harness::Launch launch;
  launch.argv = {"/usr/bin/less", text_file};
  return launch;
}

bool less_shown(harness::PtyTerminal& t) {
  return t.wait_for_screen_text("peer line 1", milliseconds(10000)) &&
         t.settle(milliseconds(1000), milliseconds(10000)) && !t.exited();
}

// The summed proportional set of n readers running at once, for n in
// `counts`, and the least-squares slope of it over n in kB per reader.
template <class Start, class Ready>
double slope_kb(const std::vector<int>& counts, Start start, Ready ready, std::vector<long>& sums) {
  sums.clear();
  for (const int n : counts) {
    std::vector<std::unique_ptr<harness::PtyTerminal>> readers;
    for (int i = 0; i < n; ++i) readers.push_back(std::make_unique<harness::PtyTerminal>(start()));
    long sum = 0;
    for (auto& t : readers) {
      if (!ready(*t)) return -1;
    }
    for (auto& t : readers) sum += memory_of(t->pid()).pss_kb;
    sums.push_back(sum);
  }
  double mean_n = 0, mean_sum = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    mean_n += counts[i];
    mean_sum += static_cast<double>(sums[i]);
  }
  mean_n /= static_cast<double>(counts.size());
  mean_sum /= static_cast<double>(counts.size());
  double covariance = 0, variance = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    covariance += (counts[i] - mean_n) * (static_cast<double>(sums[i]) - mean_sum);
    variance += (counts[i] - mean_n) * (counts[i] - mean_n);
  }
  return covariance / variance;
}

bool magazine(Round& out) {
  const harness::Launch launch = magazine_launch();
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
  const harness::Launch launch = less_launch(text_file);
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
    } else if (std::strcmp(argv[i], "--issue") == 0 && i + 1 < argc) {
      g_issue_dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench_reader_cost [--runs N] [--issue DIR]\n");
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
    const Spread own = spread_of(rounds, [](const Round& r) { return r.memory.private_kb / 1024.0; });
    std::printf(
        "  %-10s PSS %5.2f / %5.2f / %5.2f MB  private %5.2f / %5.2f / %5.2f MB"
        "  resident %5.2f / %5.2f / %5.2f MB  start-up %5.1f / %5.1f / %5.1f ms  %d shared objects\n",
        what, pss.min, pss.median, pss.max, own.min, own.median, own.max, rss.min, rss.median, rss.max,
        up.min, up.median, up.max, rounds.back().memory.libraries);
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
  std::printf(
      "  magazine / less: PSS %.2f / %.2f / %.2f, resident %.2f / %.2f / %.2f, start-up %.2f / %.2f / %.2f\n",
      pss.min, pss.median, pss.max, rss.min, rss.median, rss.max, up.min, up.median, up.max);

  // The slope in three rounds, magazine and less one after the other in
  // each: the sums move with whatever else shares the libraries' pages.
  const std::vector<int> counts{1, 2, 4, 8};
  constexpr int kSlopeRounds = 3;
  std::vector<double> our_slopes, their_slopes, slope_ratios;
  std::printf("N readers at once (N = 1, 2, 4, 8), summed PSS in MB, %d rounds:\n", kSlopeRounds);
  for (int r = 0; r < kSlopeRounds; ++r) {
    std::vector<long> ours_sum, theirs_sum;
    const double ours_slope = slope_kb(counts, magazine_launch, to_main_menu, ours_sum);
    const double theirs_slope = slope_kb(
        counts, [&] { return less_launch(text_file); }, less_shown, theirs_sum);
    if (ours_slope < 0 || theirs_slope < 0) {
      std::fprintf(stderr, "bench_reader_cost: not every reader of the slope reached its screen\n");
      return 2;
    }
    for (const auto& [what, sums] : {std::pair{"magazine", &ours_sum}, {"less", &theirs_sum}}) {
      std::printf("  %-10s", what);
      for (const long sum : *sums) std::printf(" %7.2f", sum / 1024.0);
      std::printf("\n");
    }
    our_slopes.push_back(ours_slope / 1024.0);
    their_slopes.push_back(theirs_slope / 1024.0);
    slope_ratios.push_back(ours_slope / theirs_slope);
  }
  const auto spread = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return Spread{v.front(), v[v.size() / 2], v.back()};
  };
  const Spread ours_added = spread(our_slopes), theirs_added = spread(their_slopes),
               added = spread(slope_ratios);
  std::printf(
      "  each added reader: magazine %.2f / %.2f / %.2f MB, less %.2f / %.2f / %.2f MB,"
      " magazine / less %.2f / %.2f / %.2f\n",
      ours_added.min, ours_added.median, ours_added.max, theirs_added.min, theirs_added.median,
      theirs_added.max, added.min, added.median, added.max);
  return 0;
}
