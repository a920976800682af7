// Resident memory of the two programs of the issue while they do their
// heaviest steady work, measured in a pty as a reader runs them:
//   - the magazine at the main menu with the music playing (target: at most
//     20 MB resident), after the fade-in, with the silent SDL driver;
//   - the viewer showing a 640x480 picture (the opening picture, KEL3.DAT).
// Prints VmRSS with its anonymous and file-backed parts, the peak and the
// threads. The sound goes to SDL's silent driver: a sound server's client
// library (PulseAudio, PipeWire) adds its own share on a desktop.
//
//   bench_memory [ISSUE_DIR]
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/pty_terminal.h"

namespace {

using harness::Millis;

struct Resident {
  long rss_kb = -1, anon_kb = -1, file_kb = -1, peak_kb = -1;
  long threads = -1;  // the sound kit's timer and SDL's audio thread show here
};

Resident resident_of(pid_t pid) {
  Resident r;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    fields >> key >> value;
    if (key == "VmRSS:") r.rss_kb = value;
    if (key == "RssAnon:") r.anon_kb = value;
    if (key == "RssFile:") r.file_kb = value;
    if (key == "VmHWM:") r.peak_kb = value;
    if (key == "Threads:") r.threads = value;
  }
  return r;
}

void print(const char* what, const Resident& r, double target_mb) {
  std::printf("%-42s %5.1f MB resident (%4.1f MB own, %4.1f MB shared files), peak %5.1f MB, %ld threads",
              what, r.rss_kb / 1024.0, r.anon_kb / 1024.0, r.file_kb / 1024.0, r.peak_kb / 1024.0, r.threads);
  if (target_mb > 0)
    std::printf("  [target <= %.0f MB: %s]", target_mb, r.rss_kb / 1024.0 <= target_mb ? "met" : "MISSED");
  std::printf("\n");
}

harness::Launch launch_in(const std::filesystem::path& issue, std::vector<std::string> argv) {
  harness::Launch launch;
  launch.argv = std::move(argv);
  launch.cwd = issue.string();
  launch.env = {"KEL_SOUNDCARD=6", "SDL_AUDIODRIVER=dummy", "KEL_VIEWER_OUTPUT=symbols"};
  return launch;
}

bool magazine(const std::filesystem::path& issue) {
  harness::PtyTerminal t(launch_in(issue, {(issue / "kelmarith").string()}));
  const Millis step{15000};
  if (!t.wait_for_screen_text("pictures?", step)) return false;
  t.type("N");
  if (!t.wait_for_screen_text("soundcard", step)) return false;
  t.type("Y");
  // The main menu comes after the 2.5 s pause and the 6.4 s fade-in.
  if (!t.wait_for_screen_text("INFORMATION", Millis(30000))) return false;
  t.settle(Millis(1000), step);
  print("magazine, main menu, music playing", resident_of(t.pid()), 20);
  t.press("Right");
  t.press("Enter");
  t.settle(Millis(500), step);
  print("magazine, an article open, music playing", resident_of(t.pid()), 20);
  t.send_signal(SIGTERM);
  t.wait_for_exit(step);
  return true;
}

bool viewer(const std::filesystem::path& issue) {
  harness::PtyTerminal t(
      launch_in(issue, {(issue / "KEL0.DAT").string(), "-SUPPRESS", "-Q", "-M", "640x480x256", "KEL3.DAT"}));
  if (!t.wait_until([&] { return t.transcript().find("\x1b[?1049h") != std::string::npos; }, Millis(15000)))
    return false;
  t.settle(Millis(500), Millis(15000));
  print("viewer, 640x480 picture shown", resident_of(t.pid()), 0);
  t.press("Space");
  t.wait_for_exit(Millis(5000));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path issue = argc > 1 ? argv[1] : KEL_ISSUE_DIR;
  bool ok = magazine(issue);
  ok = viewer(issue) && ok;
  if (!ok) std::fprintf(stderr, "bench_memory: a program did not reach the screen measured\n");
  return ok ? 0 : 1;
}
