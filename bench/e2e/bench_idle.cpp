// Measures the running magazine from outside: how much CPU it uses while it
// waits at the main menu, and how many bytes the terminal frontend sends
// for a highlight move, a menu change and a full screen image.
//
// It starts the built program in a pty (80x25, xterm-256color), answers no
// to both questions, waits for the main menu and then:
//  - reads the process's CPU time (every thread's, from /proc) while it
//    waits at the main menu (and, briefly, at the first question and the
//    closing prompt) and prints it as a percentage of one core;
//  - presses keys and counts the bytes read from the pty until the output
//    has been quiet for a while.
// Usage: bench_idle [--seconds N] [--term TERM] [--sound] [--check]
// --sound answers yes to the sound question, so the idle figures include the
// music (played into SDL's silent dummy device unless SDL_AUDIODRIVER says
// otherwise); the targets are for the silent run. With --check the exit
// status is 1 when a figure misses its target.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "bench/e2e/proc_cpu.h"
#include "tests/support/pty_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr double kIdleTargetPercent = 0.1;
constexpr long kHighlightTargetBytes = 200;
constexpr milliseconds kQuiet{300};  // output this long silent: the screen has settled
constexpr milliseconds kDeadline{10000};
// With sound the main menu comes after 2.5 s and a 6.4 s fade-in, and the
// closing prompt after a 6.4 s fade-out.
constexpr milliseconds kSoundDeadline{25000};
constexpr double kShortIdleSeconds = 3;  // at the question and the closing prompt

using bench::cpu_time;
using bench::CpuTime;

struct Idle {
  double seconds = 0;
  double percent = 0;        // of one core, from schedstat where there is one
  double percent_ticks = 0;  // the same from utime+stime (10 ms steps)
  bool from_schedstat = false;
  int threads = 0;
  long bytes = 0;  // written to the terminal meanwhile
};

// Sits idle for `seconds`, nothing typed; the pty is still read, so any
// output is counted and never blocks the program.
Idle measure_idle(harness::PtyTerminal& t, double seconds) {
  Idle idle;
  const std::size_t bytes_before = t.bytes_read();
  const CpuTime before = cpu_time(t.pid());
  const auto start = Clock::now();
  const auto stop = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < stop && !t.exited()) t.pump(std::chrono::ceil<milliseconds>(stop - Clock::now()));
  const CpuTime after = cpu_time(t.pid());
  idle.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  idle.bytes = static_cast<long>(t.bytes_read() - bytes_before);
  const double tick_s = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  idle.percent_ticks = 100.0 * static_cast<double>(after.ticks - before.ticks) * tick_s / idle.seconds;
  idle.from_schedstat = after.runtime_ns > 0;
  idle.percent = idle.from_schedstat
                     ? 100.0 * static_cast<double>(after.runtime_ns - before.runtime_ns) / 1e9 / idle.seconds
                     : idle.percent_ticks;
  idle.threads = after.threads;
  return idle;
}

void print_idle(const char* where, const Idle& idle) {
  std::printf(
      "idle CPU %s over %.1f s: %.4f %% of one core (%s; utime+stime %.2f %%), %d thread(s), %ld bytes "
      "written; target <= %.1f %%\n",
      where, idle.seconds, idle.percent, idle.from_schedstat ? "schedstat" : "stat ticks", idle.percent_ticks,
      idle.threads, idle.bytes, kIdleTargetPercent);
}

bool main_menu_ready(const harness::PtyTerminal& t) {
  const harness::Cell c = t.cell(51, 9);
  return t.text_at(51, 9, 17) == "About this issue!" && c.fg == 15 && c.bg == 7;
}

// Presses `key`, waits for `done` and for the output to settle, and gives
// the bytes that came; -1 when the screen never got there.
long bytes_for(harness::PtyTerminal& t, const char* key, const std::function<bool()>& done) {
  const std::size_t before = t.bytes_read();
  t.press(key);
  if (!t.wait_until(done, kDeadline) || !t.settle(kQuiet, kDeadline)) return -1;
  return static_cast<long>(t.bytes_read() - before);
}

int fail(const char* what, const harness::PtyTerminal& t) {
  std::fprintf(stderr, "bench_idle: %s\n%s", what, t.dump().c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  std::string term = "xterm-256color";
  bool check = false;
  bool sound = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--term") == 0 && i + 1 < argc) {
      term = argv[++i];
    } else if (std::strcmp(argv[i], "--sound") == 0) {
      sound = true;
    } else if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else {
      std::fprintf(stderr, "usage: bench_idle [--seconds N] [--term TERM] [--sound] [--check]\n");
      return 2;
    }
  }

  harness::Launch launch;
  launch.argv = {std::string(KEL_ISSUE_DIR) + "/kelmarith"};
  launch.cwd = KEL_ISSUE_DIR;
  launch.term = term;
  if (sound) {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    launch.env = {std::string("SDL_AUDIODRIVER=") + (driver != nullptr ? driver : "dummy")};
    if (const char* card = std::getenv("KEL_SOUNDCARD"))
      launch.env.push_back(std::string("KEL_SOUNDCARD=") + card);
  } else {
    launch.env = {"KEL_SOUNDCARD=none", "SDL_AUDIODRIVER=dummy"};
  }
  const milliseconds long_wait = sound ? kSoundDeadline : kDeadline;
  harness::PtyTerminal t(launch);
  std::printf("kelmarith, %s, 80x25, %s\n", term.c_str(), sound ? "with music" : "silent");

  if (!t.wait_for_text(1, 9, "Choice: ", kDeadline) || !t.settle(kQuiet, kDeadline))
    return fail("no first question", t);
  const Idle question_idle = measure_idle(t, kShortIdleSeconds);
  print_idle("at the first question", question_idle);
  t.type("n");
  if (!t.wait_for_text(1, 18, "Choice: ", kDeadline)) return fail("no second question", t);
  const std::size_t before_menu = t.bytes_read();
  t.type(sound ? "y" : "n");
  if (!t.wait_until([&] { return main_menu_ready(t); }, long_wait) || !t.settle(kQuiet, kDeadline))
    return fail("no main menu", t);
  const long first_menu_bytes = static_cast<long>(t.bytes_read() - before_menu);

  const Idle menu_idle = measure_idle(t, seconds);
  if (t.exited()) return fail("the program ended while idle", t);
  print_idle("at the main menu", menu_idle);
  std::printf("bytes for the first main menu (dialogue cleared, box unfolding): %ld\n", first_menu_bytes);

  // Screen changes. Each waits for the state it leads to, then for quiet.
  const auto entry_highlighted = [&](int col, int row) {
    return [&t, col, row] { return t.cell(col, row).fg == 15 && t.cell(col, row).bg == 7; };
  };
  const long down = bytes_for(t, "Down", entry_highlighted(48, 11));
  const long up = bytes_for(t, "Up", entry_highlighted(51, 9));
  const long right =
      bytes_for(t, "Right", [&] { return t.text_at(55, 9, 9) == "KELMARITH" && t.cell(55, 9).fg == 15; });
  const long left = bytes_for(t, "Left", [&] { return main_menu_ready(t); });
  const long open = bytes_for(t, "Enter", [&] { return t.text_at(7, 22, 7) == "Title :"; });
  const long back = bytes_for(t, "Esc", [&] { return main_menu_ready(t); });

  std::printf("bytes for a highlight move (Down): %ld; back (Up): %ld; target <= %ld\n", down, up,
              kHighlightTargetBytes);
  std::printf("bytes for a menu change (Right): %ld; back (Left): %ld\n", right, left);
  std::printf("bytes for a full image: article opened (Enter) %ld; main menu again (Esc) %ld\n", open, back);

  t.press("Esc");
  if (!t.wait_for_text(29, 24, "Press ESC to continue!", long_wait) || !t.settle(kQuiet, kDeadline))
    return fail("no closing screen", t);
  const Idle closing_idle = measure_idle(t, kShortIdleSeconds);
  print_idle("at the closing prompt", closing_idle);
  t.press("Esc");
  if (!t.wait_for_exit(kDeadline)) return fail("the program did not end after Esc, Esc", t);

  const bool measured = down >= 0 && up >= 0 && right >= 0 && left >= 0 && open >= 0 && back >= 0;
  if (!measured) return fail("a screen change did not arrive", t);
  // The idle target is for the silent run; music costs what mixing costs.
  const bool idle_met =
      sound || (menu_idle.percent <= kIdleTargetPercent && question_idle.percent <= kIdleTargetPercent &&
                closing_idle.percent <= kIdleTargetPercent);
  const bool met = idle_met && down <= kHighlightTargetBytes && up <= kHighlightTargetBytes;
  std::printf("targets %s%s\n", met ? "met" : "MISSED",
              sound ? " (bytes only: the idle target is for the silent run)" : "");
  return check && !met ? 1 : 0;
}
