// kel_sound_calls DIR: the material of the page kit's equivalence test.
// In DIR (which gets a copy of the issue's KEL1.DAT):
//   reference.raw  the first 20.5 s the kit plays for the start-up under its
//                  manual clock (16-bit stereo, 21000 Hz)
//   manual.calls   the calls of the same start-up, written to KEL_SOUND_FD
//                  on the manual clock
//   real.calls     the calls of a start-up in real time (the fade's delays
//                  take real time, as in the magazine)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/headless.h"
#include "sound/kit_testing.h"
#include "sound/modcode.h"

namespace {

class ClockedFrontend : public console::HeadlessFrontend {
 public:
  void sleep_ms(unsigned ms) override {
    HeadlessFrontend::sleep_ms(ms);
    kit::testing::advance_ms(ms);
  }
};

class SleepingFrontend : public console::HeadlessFrontend {
 public:
  void sleep_ms(unsigned ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The calls of one start-up, through a pipe drained by a thread.
std::vector<std::uint8_t> calls_of_start_up(bool manual) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
  setenv("KEL_SOUND_FD", std::to_string(fds[1]).c_str(), 1);
  std::vector<std::uint8_t> bytes;
  std::thread reader([&] {
    std::uint8_t buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
      bytes.insert(bytes.end(), buffer, buffer + n);
  });
  kit::testing::reset();
  kit::testing::set_manual_clock(manual);
  if (manual) {
    console::install(console::make_console(std::make_unique<ClockedFrontend>()));
  } else {
    console::install(console::make_console(std::make_unique<SleepingFrontend>()));
  }
  scard = {};
  mcpstrc = {};
  if (InitSong() != 0) std::exit(1);
  kit::testing::reset();
  console::install(nullptr);
  unsetenv("KEL_SOUND_FD");
  close(fds[1]);
  reader.join();
  close(fds[0]);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kel_sound_calls DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(std::filesystem::path(KEL_ISSUE_DIR) / "KEL1.DAT", dir / "KEL1.DAT",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::current_path(dir);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  unsetenv("KEL_SOUNDCARD");
  std::signal(SIGPIPE, SIG_IGN);

  // The reference, played here on the manual clock.
  unsetenv("KEL_SOUND_FD");
  kit::testing::reset();
  kit::testing::set_manual_clock(true);
  console::install(console::make_console(std::make_unique<ClockedFrontend>()));
  if (InitSong() != 0) return 1;
  std::vector<std::uint8_t> reference = kit::testing::take_capture();
  kit::testing::advance_ms(20500 - 6400);
  const std::vector<std::uint8_t> rest = kit::testing::take_capture();
  reference.insert(reference.end(), rest.begin(), rest.end());
  kit::testing::reset();
  console::install(nullptr);
  write_file(dir / "reference.raw", reference);

  write_file(dir / "manual.calls", calls_of_start_up(true));
  write_file(dir / "real.calls", calls_of_start_up(false));
  return 0;
}
