// A bounded soak: the magazine in a pty as a reader runs it, with the music
// playing, browsed at random (menus, articles scrolled, back, again) for a
// set time. Each minute the magazine's resident memory, open descriptors,
// threads, child processes and CPU time are sampled; at the end the figures
// must be flat: descriptors, threads and children as in the first sample,
// resident memory within 1 MB of it. Then the run quits through the closing
// prompt and must end with status 0.
//
//   bench_soak [--minutes N] [--driver dummy|disk] [--seed S] [ISSUE_DIR]
//
// 20 minutes by default. The music goes to SDL's silent driver (dummy), or
// to a file that the disk driver writes in real time (disk), removed after.
// Exit status 0 when flat and ended well, 1 otherwise, 2 for a bad command line.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/helpers.h"
#include "tests/support/magazine.h"
#include "tests/support/pty_terminal.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using harness::Millis;
using harness::PtyTerminal;

struct Sample {
  double minute = 0;
  long rss_kb = -1;
  long fds = -1;
  long threads = -1;
  long children = -1;
  double cpu_s = 0;  // user + system since the start
  long keys = 0;
};

long count_entries(const fs::path& dir) {
  long n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return ec ? -1 : n;
}

// Processes whose parent is `pid`.
long children_of(pid_t pid) {
  long n = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("PPid:", 0) == 0) {
        if (std::atol(line.c_str() + 5) == pid) ++n;
        break;
      }
  }
  return n;
}

Sample sample_of(pid_t pid, double minute, long keys) {
  Sample s;
  s.minute = minute;
  s.keys = keys;
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc / "status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    long value = 0;
    fields >> key >> value;
    if (key == "VmRSS:") s.rss_kb = value;
    if (key == "Threads:") s.threads = value;
  }
  s.fds = count_entries(proc / "fd");
  s.children = children_of(pid);
  const std::string stat = harness::read_file(proc / "stat");
  const std::size_t paren = stat.rfind(')');
  if (paren != std::string::npos) {
    std::istringstream fields(stat.substr(paren + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::atol(field.c_str());
      if (i == 15) stime = std::atol(field.c_str());
    }
    s.cpu_s = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return s;
}

void print(const Sample& s, const Sample* before) {
  double cpu_percent = 0;
  if (before != nullptr && s.minute > before->minute)
    cpu_percent = 100.0 * (s.cpu_s - before->cpu_s) / ((s.minute - before->minute) * 60.0);
  std::printf("%6.1f  %8.2f  %5ld  %7ld  %8ld  %6.1f%%  %6ld\n", s.minute, s.rss_kb / 1024.0, s.fds,
              s.threads, s.children, cpu_percent, s.keys);
  std::fflush(stdout);
}

int usage(const char* text) {
  std::fprintf(
      stderr,
      "bench_soak: %s\nUsage: bench_soak [--minutes N] [--driver dummy|disk] [--seed S] [ISSUE_DIR]\n", text);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = 20;
  std::string driver = "dummy";
  unsigned seed = 9;
  fs::path issue = KEL_ISSUE_DIR;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--minutes" && i + 1 < argc) {
      minutes = std::atof(argv[++i]);
      if (minutes <= 0) return usage("--minutes needs a number above 0");
    } else if (arg == "--driver" && i + 1 < argc) {
      driver = argv[++i];
      if (driver != "dummy" && driver != "disk") return usage("--driver is dummy or disk");
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (!arg.empty() && arg[0] != '-') {
      issue = arg;
    } else {
      return usage("unknown argument");
    }
  }

  const harness::TempDir scratch("kel-soak");
  harness::Launch launch;
  launch.argv = {(issue / "kelmarith").string()};
  launch.cwd = issue.string();
  launch.env = {"KEL_SOUNDCARD=6", "SDL_AUDIODRIVER=" + driver, "KEL_VIEWER_OUTPUT=symbols",
                "KEL_LOG=" + (scratch / "kel.log").string(), "TMPDIR=" + (scratch / "tmp").string()};
  if (driver == "disk") launch.env.push_back("SDL_DISKAUDIOFILE=" + (scratch / "played.raw").string());
  fs::create_directory(scratch / "tmp");
  PtyTerminal t(launch);

  // Pictures and sound: the opening picture first, then the music's fade-in.
  const auto screen = [&](const std::function<bool()>& done, Millis within, const char* what) {
    if (t.wait_until(done, within)) return true;
    std::fprintf(stderr, "bench_soak: no %s\n%s", what, t.dump().c_str());
    return false;
  };
  if (!screen([&] { return t.screen_contains("pictures?"); }, Millis(10000), "dialogue")) return 1;
  t.type("y");
  if (!screen([&] { return t.screen_contains("soundcard"); }, Millis(10000), "second question")) return 1;
  t.type("y");
  if (!screen([&] { return harness::count(t.transcript(), harness::kViewerEnters) >= 1; }, Millis(30000),
              "opening picture"))
    return 1;
  t.settle(Millis(500), Millis(5000));
  t.press("Space");
  if (!screen([&] { return harness::main_menu_ready(t); }, Millis(30000), "main menu")) return 1;

  std::printf("soak of %.1f minutes, music through SDL's %s driver, seed %u\n", minutes, driver.c_str(),
              seed);
  std::printf("minute   RSS (MB)    fds  threads  children     CPU    keys\n");
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const auto start = Clock::now();
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
  std::vector<Sample> samples;
  long keys = 0;
  // Minute 0 is the baseline of the CPU column; the figures are held to the
  // first minute's, once the run has warmed up.
  const Sample baseline = sample_of(t.pid(), 0, 0);
  print(baseline, nullptr);
  auto next_sample = start + std::chrono::minutes(1);
  bool in_article = false;
  int article_keys = 0;
  while (Clock::now() < end) {
    if (t.exited()) {
      std::fprintf(stderr, "bench_soak: the magazine ended by itself (status %d)\n%s", t.exit_code(),
                   t.dump().c_str());
      return 1;
    }
    static const char* const kMenuKeys[] = {"Left", "Right", "Up", "Down", "Down", "Up", "Enter"};
    static const char* const kArticleKeys[] = {"Down", "Down", "Up", "PgDn", "PgUp", "End", "Home"};
    if (!in_article) {
      const char* key = kMenuKeys[pick(7)];
      t.press(key);
      in_article = std::string_view(key) == "Enter";
      article_keys = 5 + pick(25);
    } else if (article_keys-- > 0) {
      t.press(kArticleKeys[pick(7)]);
    } else {
      t.press("Esc");
      in_article = false;
      // Back at the menu within a few seconds, or the run is wedged.
      if (!screen([&] { return t.screen_contains("LITERATURE"); }, Millis(10000),
                  "main menu after an article"))
        return 1;
    }
    ++keys;
    t.wait_until([] { return false; }, Millis(60 + pick(200)));  // reads the screen meanwhile
    if (Clock::now() >= next_sample) {
      const double minute = std::chrono::duration<double>(Clock::now() - start).count() / 60.0;
      samples.push_back(sample_of(t.pid(), minute, keys));
      print(samples.back(), samples.size() > 1 ? &samples[samples.size() - 2] : &baseline);
      next_sample += std::chrono::minutes(1);
    }
  }
  // The last sample at the end of browsing, back at the main menu.
  if (in_article) t.press("Esc");
  screen([&] { return t.screen_contains("LITERATURE"); }, Millis(10000), "main menu at the end");
  t.settle(Millis(500), Millis(5000));
  const double minute = std::chrono::duration<double>(Clock::now() - start).count() / 60.0;
  samples.push_back(sample_of(t.pid(), minute, keys));
  print(samples.back(), samples.size() > 1 ? &samples[samples.size() - 2] : &baseline);

  const Sample& first = samples.front();
  const Sample& last = samples.back();
  const bool flat = last.fds == first.fds && last.threads == first.threads && last.children == 0 &&
                    first.children == 0 && last.rss_kb - first.rss_kb <= 1024;
  std::printf("end against first sample: RSS %+.2f MB (x%.3f), fds %+ld, threads %+ld, children %ld: %s\n",
              (last.rss_kb - first.rss_kb) / 1024.0, static_cast<double>(last.rss_kb) / first.rss_kb,
              last.fds - first.fds, last.threads - first.threads, last.children, flat ? "flat" : "NOT FLAT");

  // Quit as a reader does: the closing picture, the closing prompt, Esc.
  t.press("Esc");
  if (!screen([&] { return harness::count(t.transcript(), harness::kViewerEnters) >= 2; }, Millis(30000),
              "closing picture"))
    return 1;
  t.settle(Millis(500), Millis(5000));
  t.press("Space");
  if (!screen([&] { return harness::closing_prompt_shown(t); }, Millis(30000), "closing prompt")) return 1;
  t.press("Esc");
  if (!t.wait_for_exit(Millis(10000)) || t.exit_code() != 0) {
    std::fprintf(stderr, "bench_soak: no clean end (status %d)\n", t.exit_code());
    return 1;
  }
  const long left = count_entries(scratch / "tmp");
  std::printf("ended with status 0; %ld files left in $TMPDIR\n", left);
  return flat && left == 0 ? 0 : 1;
}
