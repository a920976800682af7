// The program's entry: the command line, the issue's folder, the terminal
// check, and the terminal frontend around the magazine itself (kmain::main).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "console/console.h"
#include "console/terminal.h"
#include "shell/issue_dir.h"
#include "shell/kmain.h"

#ifndef KEL_VERSION
// A build that sets no version falls back to this one. It has to stay a string literal, because
// kVersion joins it to its neighbours at compile time.
#define KEL_VERSION "0"
#endif

namespace {

// A printf format, not plain text: its two %s take the folder's path and then its source, in that
// order, and a literal percent sign would have to be doubled.
constexpr const char* kUsage =
    "Usage: kelmarith [-h|--help] [--version]\n"
    "Presents issue nine of KELMARITH Magazine in this terminal.\n"
    "\n"
    "It asks whether pictures can be shown and whether to use a sound card;\n"
    "then arrows pick an article, Enter or Space opens it, Esc goes back or quits.\n"
    "\n"
    "Issue folder (KEL0.DAT to KEL12.DAT): %s\n"
    "  (%s; KEL_ISSUE_DIR chooses another)\n"
    "\n"
    "Environment:\n"
    "  KEL_SOUNDCARD      act as this sound card instead of finding the system's\n"
    "                     output: 1 Sound Blaster, 2 Sound Blaster Pro,\n"
    "                     3 Pro Audio Spectrum, 4 Pro Audio Spectrum+,\n"
    "                     5 Pro Audio Spectrum 16, 6 Sound Blaster 16,\n"
    "                     7 DAC on LPT, 8 Aria, 9 Windows Sound System,\n"
    "                     10 Gravis Ultrasound, or none (no sound); any other\n"
    "                     value is named in KEL_LOG and counts as unset\n"
    "  KEL_LOG            file that library messages go to (default: discarded)\n"
    "  KEL_ISSUE_DIR      the folder of the issue to present\n"
    "  KEL_VIEWER_OUTPUT  the pictures' output: symbols, sixels, kitty or iterm2\n"
    "  KEL_CHARSET        cp437 for a BBS terminal (CP437 and ANSI-BBS), utf-8 for\n"
    "                     any other; unset, TERM decides (syncterm, ansi-bbs, ansi,\n"
    "                     pcansi and netrunner are BBS terminals)\n"
    "\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n";

constexpr const char* kVersion = "kelmarith (KELMARITH Magazine) " KEL_VERSION
                                 ", issue nine\n"
                                 "This is free software under the MIT licence: you are free to change and\n"
                                 "redistribute it. There is NO WARRANTY, to the extent permitted by law.\n";

// The folder changes before the terminal is set up, so a relative KEL_LOG
// is made absolute first: it names a file where the reader started.
void anchor_log_path() {
  const char* log = std::getenv("KEL_LOG");
  // Unset, empty and absolute values need no change. Started in /home/reader with KEL_LOG=run.log,
  // the variable becomes /home/reader/run.log.
  if (log == nullptr || *log == '\0' || *log == '/') return;
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(log, ec);
  // If the absolute path cannot be worked out, the variable keeps its value.
  if (!ec) setenv("KEL_LOG", full.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  // Each branch returns, so the first argument alone decides: "--version --help" prints the
  // version, and an unknown one ends the program with status 2.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      // The same lookup as a real run makes, so the help names the folder that would be presented
      // in this environment.
      const shell::IssueFolder issue = shell::find_issue_folder();
      std::printf(kUsage, issue.path.c_str(), issue.source.c_str());
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs(kVersion, stdout);
      return 0;
    }
    std::fprintf(stderr,
                 "kelmarith: unrecognized argument '%s'\nTry 'kelmarith --help' for more information.\n",
                 argv[i]);
    return 2;
  }

  const shell::IssueFolder issue = shell::find_issue_folder();
  anchor_log_path();
  // From here on relative file names are looked up in the issue folder. A failure ends the run
  // before the terminal frontend is made.
  if (chdir(issue.path.c_str()) != 0) {
    std::fprintf(stderr, "kelmarith: cannot open the issue folder %s: %s\n", issue.path.c_str(),
                 std::strerror(errno));
    return 2;
  }

  std::string error;
  std::unique_ptr<console::Frontend> terminal = console::make_terminal_frontend(error);
  // On a null frontend `error` holds the whole line to print, so no prefix is added here.
  if (!terminal) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  // Ownership passes to the console and `terminal` is empty afterwards. This has to come before
  // kmain::main(), which draws and reads keys through the installed console.
  console::install(console::make_console(std::move(terminal)));

  kmain::main();

  // Leave the last screen (the farewell line) on the terminal.
  console::release_terminal(&console::screen());
  return 0;
}
