// The program's entry: the command line, the terminal check, and the
// terminal frontend around the magazine itself (kmain::main).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "console/console.h"
#include "console/terminal.h"
#include "shell/kmain.h"

namespace {

// Printed with fputs, which adds no newline, so the text has to end with its own.
constexpr const char* kUsage =
    "Usage: kelmarith [--help] [--version]\n"
    "Presents issue nine of KELMARITH Magazine in this terminal.\n"
    "\n"
    "Run it from the issue's folder (it reads KEL0.DAT to KEL12.DAT there).\n"
    "It asks whether pictures can be shown and whether to use a sound card;\n"
    "then arrows pick an article, Enter or Space opens it, Esc goes back or quits.\n"
    "\n"
    "Environment:\n"
    "  KEL_SOUNDCARD  force a sound card family: 1 to 10, or none\n"
    "  KEL_LOG        file that library messages go to (default: discarded)\n"
    "\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n";

constexpr const char* kVersion =
    "kelmarith (KELMARITH Magazine) issue 9\n"
    "This is free software: you are free to change and redistribute it.\n";

}  // namespace

// Every branch of the loop returns, so the first argument alone decides: "--help --foo" prints the
// usage and gives 0, "--foo --help" gives 2. The magazine starts only when there are no arguments.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs(kVersion, stdout);
      return 0;
    }
    std::fprintf(stderr, "kelmarith: unrecognized argument '%s'\nTry 'kelmarith --help' for more information.\n",
                 argv[i]);
    return 2;
  }

  // Nothing is installed yet at this point, so a frontend that cannot be made is reported as plain
  // text on stderr, with status 2.
  std::string error;
  std::unique_ptr<console::Frontend> terminal = console::make_terminal_frontend(error);
  if (!terminal) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // This has to come before kmain::main(), whose dialogue clears the screen and reads keys at
  // once. The frontend is handed over here, so `terminal` must not be used afterwards.
  console::install(console::make_console(std::move(terminal)));

  // The result is always 0 and is dropped; a data file that cannot be opened is reported on the
  // screen and leaves the exit status unchanged.
  kmain::main();

  // Leave the last screen (the farewell line) on the terminal.
  console::release_terminal(&console::screen());
  return 0;
}
