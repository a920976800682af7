// The picture viewer program, installed into the issue as KEL0.DAT: the
// command line, the messages and the exit status. Reading the GIF is
// gif_image.cpp's, the terminal work show.cpp's.
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "viewer/gif_image.h"
#include "viewer/show.h"
#include "viewer/terminal_probe.h"

namespace {

// Turns the command line into a request for show_picture and the outcome into an exit status. main
// scans the arguments once, loads the picture, checks that stdin and stdout are terminals, and
// only then hands over pixels, mode and caption. Failures are written to stderr under the name the
// program was called by. The picture is read before the terminal check, so a bad file gives status
// 1 even when the output is redirected.
constexpr int kExitShown = 0;
constexpr int kExitBadPicture = 1;
constexpr int kExitUsage = 2;

constexpr const char* kHelp =
    "Usage: %s [-SUPPRESS] [-Q] [-M MODE] FILE\n"
    "Show the GIF picture FILE full-screen in the terminal until a key is pressed.\n"
    "\n"
    "  -SUPPRESS    suppress the viewer's notes, such as a picture whose size does\n"
    "               not match its mode (errors are always reported)\n"
    "  -Q           quiet: no caption line under the picture\n"
    "  -M MODE      the video mode the picture was made for, WIDTHxHEIGHTxCOLOURS,\n"
    "               for example 640x480x256 or 320x200x256; the mode's screen\n"
    "               fills a 4:3 area, as on a monitor, and the picture sits at its\n"
    "               top left. Without -M the picture keeps square pixels.\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Options may be written in any case. The picture is drawn with kitty graphics,\n"
    "iTerm2 images, sixels or colour character cells, whichever the terminal says it\n"
    "has (it is asked; inside tmux images pass through only where tmux lets them);\n"
    "the magazine's web page (TERM_PROGRAM=kelmarith-web) gets the GIF itself.\n"
    "KEL_VIEWER_OUTPUT=symbols|sixels|kitty|iterm2|gif forces one of them.\n"
    "Only the first frame of an animated GIF is shown.\n"
    "\n"
    "Exit status: 0 once a key was pressed, 1 if the picture cannot be read or\n"
    "shown, 2 for a wrong command line or when not run in a terminal.\n";

struct Mode {
  int width_px = 0;
  int height_px = 0;
  int colours = 0;
};

// The whole text has to be a number: from_chars skips no spaces and takes no plus sign, and empty
// text, overflow or trailing characters give false. A minus sign does parse, so callers check the
// range.
bool parse_number(std::string_view text, int& value) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && ptr == text.data() + text.size();
}

// "640x480x256"; the colour count may be left out.
bool parse_mode(std::string_view text, Mode& mode) {
  const std::size_t x1 = text.find_first_of("xX");
  if (x1 == std::string_view::npos) return false;
  const std::size_t x2 = text.find_first_of("xX", x1 + 1);
  const std::string_view w = text.substr(0, x1);
  const std::string_view h = text.substr(x1 + 1, x2 == std::string_view::npos ? text.npos : x2 - x1 - 1);
  mode.colours = 256;
  if (!parse_number(w, mode.width_px) || !parse_number(h, mode.height_px)) return false;
  if (x2 != std::string_view::npos && !parse_number(text.substr(x2 + 1), mode.colours)) return false;
  return mode.width_px > 0 && mode.width_px <= 4096 && mode.height_px > 0 && mode.height_px <= 4096 &&
         mode.colours >= 2 && mode.colours <= 256;
}

// Only arg is folded to upper case, so option has to be given in capitals: 'q' is 113, less 32 is
// 81, 'Q'. The folding covers ASCII letters alone and does not depend on the locale.
bool same_option(std::string_view arg, std::string_view option) {
  if (arg.size() != option.size()) return false;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    const char a = arg[i] >= 'a' && arg[i] <= 'z' ? static_cast<char>(arg[i] - 32) : arg[i];
    if (a != option[i]) return false;
  }
  return true;
}

std::string program_name(const char* argv0) {
  // A missing or empty argv[0] falls back to the installed name; otherwise the directories are cut
  // off, so "./issue/KEL0.DAT" gives "KEL0.DAT".
  std::string_view name = argv0 != nullptr && *argv0 != '\0' ? argv0 : "KEL0.DAT";
  if (const std::size_t slash = name.rfind('/'); slash != name.npos) name.remove_prefix(slash + 1);
  return std::string(name);
}

// A file name as it may be printed: no controls, nothing but valid UTF-8.
std::string shown(std::string_view text) { return kel::viewer::printable(text); }

// Library messages (libchafa logs through GLib) would land on the picture;
// they go to $KEL_LOG when it names a file, as the magazine's do, or nowhere.
void route_library_messages() {
  static int log_fd = -1;
  if (const char* log = std::getenv("KEL_LOG"); log != nullptr && *log != '\0') {
    // Without blocking: a FIFO nobody reads gives no log rather than a
    // viewer that never starts; writes then block as they should.
    log_fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    if (log_fd >= 0) ::fcntl(log_fd, F_SETFL, ::fcntl(log_fd, F_GETFL) & ~O_NONBLOCK);
  }
  g_log_set_writer_func(
      [](GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer) {
        if (log_fd >= 0) {
          gchar* line = g_log_writer_format_fields(level, fields, n_fields, FALSE);
          const std::string text = std::string("KEL0.DAT: ") + line + "\n";
          [[maybe_unused]] ssize_t n = ::write(log_fd, text.data(), text.size());
          g_free(line);
        }
        return G_LOG_WRITER_HANDLED;
      },
      nullptr, nullptr);
}

int usage_error(const std::string& name, const std::string& text) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", name.c_str(), text.c_str(),
               name.c_str());
  return kExitUsage;
}

}  // namespace

// The viewer lives no longer than the program that runs it: when that one
// ends, even killed outright, the kernel sends SIGTERM, on which the viewer
// gives the terminal back as on any SIGTERM. A parent that went before this
// was set up has left the viewer to another (init or a subreaper): the
// check right after catches that. Gives false when the parent is gone.
bool end_with_parent() {
  const pid_t parent = ::getppid();
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return true;
  return parent != 1 && ::getppid() == parent;
}

int main(int argc, char** argv) {
  if (!end_with_parent()) return kExitUsage;
  // A terminal or log that went away is a failed write, not a death.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string name = shown(program_name(argc > 0 ? argv[0] : nullptr));
  bool suppress = false;
  bool quiet = false;
  bool have_mode = false;
  Mode mode;
  std::string file;
  bool have_file = false;
  bool options_done = false;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_done && arg == "--help") {
      std::printf(kHelp, name.c_str());
      return 0;
    }
    if (!options_done && arg == "--version") {
      std::printf("%s (KELMARITH Magazine picture viewer) %s\n", name.c_str(), KEL_VERSION);
      return 0;
    }
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && same_option(arg, "-SUPPRESS")) {
      suppress = true;
    } else if (!options_done && same_option(arg, "-Q")) {
      quiet = true;
    } else if (!options_done && arg.size() >= 2 && same_option(arg.substr(0, 2), "-M")) {
      std::string_view text = arg.substr(2);
      if (text.empty()) {
        if (i + 1 >= argc) return usage_error(name, "option -M needs a video mode");
        text = argv[++i];
      }
      if (!parse_mode(text, mode))
        return usage_error(name, "'" + shown(text) + "' is no video mode (say, 640x480x256)");
      have_mode = true;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      return usage_error(name, "unknown option '" + shown(arg) + "'");
    } else if (have_file) {
      return usage_error(name, "one picture file only");
    } else {
      file = std::string(arg);
      have_file = true;
    }
  }
  if (!have_file) return usage_error(name, "no picture file given");

  const kel::viewer::GifResult gif = kel::viewer::load_first_frame(file);
  if (!gif.ok) {
    std::fprintf(stderr, "%s: %s: %s\n", name.c_str(), shown(file).c_str(), shown(gif.error).c_str());
    return kExitBadPicture;
  }
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "%s: not a terminal: a picture needs one to be shown in\n", name.c_str());
    return kExitUsage;
  }

  route_library_messages();
  kel::viewer::ShowRequest request;
  request.picture = &gif.image;
  request.path = file;
  request.image_blocks = gif.image_blocks;
  if (have_mode) {
    request.mode_width_px = mode.width_px;
    request.mode_height_px = mode.height_px;
  }
  if (!quiet) {
    request.caption = shown(file) + "  " + std::to_string(gif.image.width_px) + "x" +
                      std::to_string(gif.image.height_px) + "  - press any key -";
  }
  const kel::viewer::ShowResult shown_result = kel::viewer::show_picture(
      request, STDIN_FILENO, STDOUT_FILENO, kel::viewer::TerminalEnv::from_process());
  if (shown_result.status != 0) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), shown(shown_result.error).c_str());
    return shown_result.status;
  }
  if (!suppress && have_mode &&
      (gif.image.width_px != mode.width_px || gif.image.height_px != mode.height_px)) {
    std::fprintf(stderr, "%s: note: %s is %dx%d, shown on a %dx%d screen\n", name.c_str(),
                 shown(file).c_str(), gif.image.width_px, gif.image.height_px, mode.width_px, mode.height_px);
  }
  return kExitShown;
}
