/*
 * Turns the program's arguments into a filled Options in two passes. parse_options walks them with
 * getopt_long, checks numbers and the listen address through small helpers, and leaves a path that
 * was not given as an empty string. default_paths then has to run after it, because it takes an
 * empty path to mean "choose one" and picks between the installed layout and the build's folders.
 * A bad argument prints one line on standard error and ends parsing with status 2.
 */
#include "web/options.h"

#include <getopt.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#ifndef KEL_VERSION
#define KEL_VERSION "unknown"
#endif
#ifndef KEL_WEB_BUILD_ISSUE
#define KEL_WEB_BUILD_ISSUE ""
#endif
#ifndef KEL_WEB_BUILD_ASSETS
#define KEL_WEB_BUILD_ASSETS ""
#endif

namespace web {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHelp =
    "Usage: kelmarith-web [OPTION]...\n"
    "Serves the KELMARITH magazine to web browsers: the page at /, one magazine\n"
    "per reader on its own pseudo-terminal behind a websocket at /ws, the\n"
    "issue's music at /issue/KEL1.DAT and a health check at /healthz (200 while\n"
    "it takes readers, 503 when full or stopping). Plain HTTP: put a TLS proxy\n"
    "(HAProxy, nginx) in front of it for anything but loopback.\n"
    "\n"
    "  --listen ADDR:PORT    where to listen (default 127.0.0.1:8080; [::1]:8080\n"
    "                        for IPv6, 0.0.0.0:8080 for every interface)\n"
    "  --magazine PATH       the magazine program (default: the installed one next\n"
    "                        to this program, else the build's)\n"
    "  --issue DIR           the issue folder the music is served from (default:\n"
    "                        the magazine's)\n"
    "  --assets DIR          the page's files (default: share/kelmarith/web of the\n"
    "                        installation, else the build's)\n"
    "  --origin LIST         comma-separated origins a websocket may come from,\n"
    "                        e.g. https://magazine.example.org; '*' takes any.\n"
    "                        Default: the page's own (Origin naming the Host asked)\n"
    "  --max-readers N       readers at once (default 200); one more is told the\n"
    "                        room is full\n"
    "  --grace SECONDS       how long a reader whose link dropped may come back to\n"
    "                        the same magazine (default 30; 0: never)\n"
    "  --stall SECONDS       a reader that takes no output this long is closed and\n"
    "                        its magazine ended (default 20)\n"
    "  --no-sound            hand the magazines no sound descriptor (no music)\n"
    "  --quiet               no line per reader on standard error\n"
    "  -h, --help            this text\n"
    "  --version             the version\n"
    "\n"
    "Each magazine runs with a cleared environment (TERM=xterm-256color,\n"
    "COLORTERM=truecolor, TERM_PROGRAM=kelmarith-web, LANG=C.UTF-8, HOME=/,\n"
    "PATH=/usr/bin:/bin and its sound descriptor KEL_SOUND_FD) as the user\n"
    "running the gateway. A reader that closes the page ends its magazine at\n"
    "once; one whose link drops gets the grace period to reconnect.\n";

// Takes a whole decimal number between low and high, both included, and leaves `out` untouched on
// failure. errno is cleared first because strtol sets it on overflow but does not reset it on
// success. Text with no digits leaves end at text, and "80x" leaves end at the x; both are
// refused.
bool parse_int(const char* text, int low, int high, int& out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

// Splits the address from the port and writes to `out` only once both have passed. For
// "[::1]:8080" the bracket closes at index 4, so the host is the 3 characters from index 1, "::1",
// and the port starts at index 6. The host's own form is not checked here.
bool parse_listen(std::string_view text, Options& out) {
  std::string host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    // The length test must come before the index: in "[::1]" nothing follows the bracket, and
    // close + 1 is already the size.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    // The last colon is the separator, so colons earlier in the text stay with the host.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  if (host.empty() || port.empty()) return false;
  int number = 0;
  // strtol needs a terminated string, which a string_view does not promise, hence the copy. Port 0
  // is refused.
  if (!parse_int(std::string(port).c_str(), 1, 65535, number)) return false;
  out.host = host;
  out.port = number;
  return true;
}

// Returns false every time, so a caller can report and clear its `ok` flag in one assignment.
bool usage(const char* what) {
  std::fprintf(stderr, "kelmarith-web: %s (see --help)\n", what);
  return false;
}

}  // namespace

// `stop` tells the caller whether to exit, since status 0 is returned both for going on and after
// --help or --version. When an option is given twice the later one wins, and after an error `out`
// may hold the options read before it.
int parse_options(int argc, char** argv, Options& out, bool& stop) {
  enum {
    // Numbering starts above any character value, so no long option can be mistaken for 'h' or for
    // the '?' getopt_long returns on an error.
    kListen = 1000,
    kMagazine,
    kIssue,
    kAssets,
    kOrigin,
    kMax,
    kGrace,
    kStall,
    kNoSound,
    kQuiet,
    kVersion
  };
  static const option kLong[] = {{"listen", required_argument, nullptr, kListen},
                                 {"magazine", required_argument, nullptr, kMagazine},
                                 {"issue", required_argument, nullptr, kIssue},
                                 {"assets", required_argument, nullptr, kAssets},
                                 {"origin", required_argument, nullptr, kOrigin},
                                 {"max-readers", required_argument, nullptr, kMax},
                                 {"grace", required_argument, nullptr, kGrace},
                                 {"stall", required_argument, nullptr, kStall},
                                 {"no-sound", no_argument, nullptr, kNoSound},
                                 {"quiet", no_argument, nullptr, kQuiet},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, kVersion},
                                 {nullptr, 0, nullptr, 0}};
  stop = false;
  // Silences getopt's own messages, leaving usage() to print the only one.
  opterr = 0;
  optind = 1;
  int c;
  bool ok = true;
  // `ok` is tested first, so nothing more is read after the first error.
  while (ok && (c = getopt_long(argc, argv, "h", kLong, nullptr)) != -1) {
    switch (c) {
      case kListen:
        if (!parse_listen(optarg, out)) ok = usage("--listen needs ADDRESS:PORT, e.g. 127.0.0.1:8080");
        break;
      case kMagazine: out.magazine = optarg; break;
      case kIssue: out.issue = optarg; break;
      case kAssets: out.assets = optarg; break;
      case kOrigin: {
        // A repeated --origin replaces the earlier list instead of adding to it.
        out.origins.clear();
        out.any_origin = false;
        std::string_view list = optarg;
        while (!list.empty()) {
          const std::size_t comma = list.find(',');
          std::string_view one = list.substr(0, comma);
          while (!one.empty() && one.back() == '/') one.remove_suffix(1);
          if (one == "*")
            out.any_origin = true;
          else if (!one.empty())
            out.origins.emplace_back(one);
          list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        }
        // Empty parts are skipped above, so a list such as "," gets here with nothing stored.
        if (out.origins.empty() && !out.any_origin) ok = usage("--origin needs one origin or more");
        break;
      }
      case kMax:
        if (!parse_int(optarg, 1, 100000, out.max_readers))
          ok = usage("--max-readers needs a number 1-100000");
        break;
      case kGrace:
        if (!parse_int(optarg, 0, 3600, out.grace_seconds)) ok = usage("--grace needs seconds 0-3600");
        break;
      case kStall:
        if (!parse_int(optarg, 1, 3600, out.stall_seconds)) ok = usage("--stall needs seconds 1-3600");
        break;
      case kNoSound: out.sound = false; break;
      case kQuiet: out.quiet = true; break;
      case 'h':
        std::fputs(kHelp, stdout);
        stop = true;
        return 0;
      case kVersion:
        std::printf("kelmarith-web %s\n", KEL_VERSION);
        stop = true;
        return 0;
      default: ok = usage((std::string("unknown option '") + argv[optind - 1] + "'").c_str()); break;
    }
  }
  // getopt_long has stopped at the first argument that is not an option. Testing `ok` keeps an
  // earlier error from being followed by a second message.
  if (ok && optind < argc) ok = usage((std::string("unexpected argument '") + argv[optind] + "'").c_str());
  if (!ok) {
    stop = true;
    return 2;
  }
  return 0;
}

// Fills only the paths still empty. The magazine must be settled before the issue, whose default
// depends on the magazine's folder.
void default_paths(Options& options) {
  std::error_code error;
  // The link names the running program whatever argv[0] or the working directory is. If it cannot
  // be read, `here` stays empty and the build's paths are used.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  const fs::path here = error ? fs::path() : self.parent_path();
  // Both the magazine beside the program and the share folder must exist to count as installed. An
  // empty `here` is ruled out first, or the lookups would be relative to the working directory.
  const bool installed = !here.empty() && fs::exists(here / "kelmarith", error) &&
                         fs::is_directory(here / "../share/kelmarith", error);
  if (options.magazine.empty())
    options.magazine =
        installed ? (here / "kelmarith").string() : std::string(KEL_WEB_BUILD_ISSUE) + "/kelmarith";
  // A KEL1.DAT beside the chosen magazine overrides either default set here, while an explicit
  // --issue skips the whole block.
  if (options.issue.empty()) {
    // Resolves the "..", so /usr/bin/../share/kelmarith becomes /usr/share/kelmarith where no
    // links are involved.
    options.issue = installed ? fs::weakly_canonical(here / "../share/kelmarith", error).string()
                              : std::string(KEL_WEB_BUILD_ISSUE);
    // A magazine named by --magazine in an issue folder of its own.
    if (fs::exists(fs::path(options.magazine).parent_path() / "KEL1.DAT", error))
      options.issue = fs::path(options.magazine).parent_path().string();
  }
  if (options.assets.empty())
    options.assets = installed ? fs::weakly_canonical(here / "../share/kelmarith/web", error).string()
                               : std::string(KEL_WEB_BUILD_ASSETS);
}

}  // namespace web
