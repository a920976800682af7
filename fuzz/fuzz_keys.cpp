// Fuzz target: bytes from the terminal as the magazine's terminal frontend
// turns them into DOS key codes.
//
// The decoding is ncurses' keypad handling inside the frontend, so the
// target runs the real frontend on a pseudo-terminal: the input is written
// to the terminal side and the keys are read back through the frontend
// until none come. Libfuzzer's own reports keep going to its standard
// error (KEL_LOG points the frontend's redirection there).
//
// Checked beyond the sanitizers: every key is a byte; an extended key (0)
// is always followed by one of the scan codes the magazine knows; reading
// never ends the process (no false hang-up).
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/frontend.h"
#include "console/terminal.h"

namespace {

int g_master = -1;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_keys: %s\n", what);
  std::abort();
}

constexpr int kScanCodes[] = {3, 72, 80, 75, 77, 73, 81, 71, 79, 82, 83, 59, 60, 61,
                              62, 63, 64, 65, 66, 67, 68, 133, 134};

bool known_scan_code(int code) {
  return std::find(std::begin(kScanCodes), std::end(kScanCodes), code) != std::end(kScanCodes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  int slave = -1;
  if (openpty(&g_master, &slave, nullptr, nullptr, &size) != 0) fail("openpty");
  const int reports = dup(STDERR_FILENO);
  const std::string log = "/proc/self/fd/" + std::to_string(reports);
  setenv("KEL_LOG", log.c_str(), 1);
  setenv("TERM", "xterm-256color", 1);
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  close(slave);
  std::string error;
  std::unique_ptr<console::Frontend> frontend = console::make_terminal_frontend(error);
  if (!frontend) fail(error.c_str());
  console::install(console::make_console(std::move(frontend)));
  // What the frontend draws goes nowhere, but must be read or it blocks.
  std::thread([] {
    char sink[4096];
    while (read(g_master, sink, sizeof sink) > 0) {
    }
  }).detach();
  console::sync();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Flow-control bytes would stop the frontend's output for good; a real
  // terminal sends them only when the user asks for exactly that.
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i)
    if (data[i] != 0x13 && data[i] != 0x11) bytes.push_back(static_cast<char>(data[i]));
  if (!bytes.empty() && write(g_master, bytes.data(), bytes.size()) < 0) fail("write");

  console::Frontend& fe = console::frontend();
  bool extended = false;
  for (int key = fe.read_key(20); key != -1; key = fe.read_key(5)) {
    if (key < 0 || key > 255) fail("a key outside 0..255");
    if (extended && !known_scan_code(key)) fail("an extended key with an unknown scan code");
    extended = !extended && key == 0;
  }
  if (extended) fail("an extended key without its scan code");
  return 0;
}
