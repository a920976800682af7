// kelmarith-shot: the command line. `page` draws an ANSI art file the way an
// art page lands on the screen; `run` plays the magazine with a key script
// and writes its screens as numbered PNGs or one animated GIF.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "console/console.h"
#include "console/headless.h"
#include "shell/issue_dir.h"
#include "shot/gif_writer.h"
#include "shot/magazine_run.h"
#include "shot/tall_canvas.h"
#include "shot/vga_render.h"

namespace {
namespace fs = std::filesystem;

constexpr const char* kUsage =
    "Usage: kelmarith-shot page [--whole] FILE.ans OUT.png\n"
    "       kelmarith-shot run [OPTION]... KEYS OUT\n"
    "Pictures of KELMARITH Magazine's screens as a VGA text screen shows them:\n"
    "9x16-pixel cells in the VGA font and palette, 720x400 for 80x25.\n"
    "\n"
    "  page FILE.ans OUT.png  stream FILE through the magazine's ANSI driver as\n"
    "                         an art page does, and write the 80x25 screen;\n"
    "                         a byte 0xFA or 0xFF ends the page, as it does in\n"
    "                         the magazine (a warning says where)\n"
    "  page --whole FILE.ans OUT.png\n"
    "                         draw every byte of FILE through the same ANSI\n"
    "                         driver onto a canvas as tall as the piece, as an\n"
    "                         ANSI viewer shows it: the SAUCE record's width\n"
    "                         (up to 80), iCE colours, letter spacing and VGA\n"
    "                         font are honoured, and each thing it asks for\n"
    "                         that is not is said on standard error; a piece\n"
    "                         taller than 4000 rows is refused\n"
    "  run KEYS OUT           run the magazine with the key script KEYS and write\n"
    "                         the screen at each point where the terminal would\n"
    "                         be drawn, as OUT-001.png, OUT-002.png, ... or, when\n"
    "                         OUT ends in .gif, as one animated GIF that keeps\n"
    "                         the magazine's own delays (in 1/100 s, at least 1);\n"
    "                         a screen drawn again unchanged adds no picture\n"
    "\n"
    "Options of run:\n"
    "  --issue DIR      the assembled issue (default: KEL_ISSUE_DIR, else issue/\n"
    "                   beside this program, else the installed issue)\n"
    "  --key-ms MS      how long each screen waits for its key (default 1000)\n"
    "  --after-keys N   leave out the screens drawn before the Nth key is read\n"
    "  --skip N         leave out N more pictures at the start\n"
    "  --last           write only the last screen, to OUT itself\n"
    "\n"
    "Key script: key names separated by blanks; each key is typed when the\n"
    "magazine waits for one, after the screen has shown for --key-ms.\n"
    "  Up Down Left Right PgUp PgDn Home End Ins Del\n"
    "  Enter Esc Space Tab Backspace F1 .. F12\n"
    "  any single character stands for itself (y, n, Y, 1, ...)\n"
    "When the script runs out the run stops there and its screens are written.\n"
    "Sound is off and no picture is shown (the picture viewer is not run).\n"
    "\n"
    "Example: kelmarith-shot run \"n n Right Down Down Enter End\" article.gif\n"
    "\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n";

// KEL_VERSION has to be a string literal here, since the compiler joins it to the text on both
// sides.
constexpr const char* kVersion = "kelmarith-shot (KELMARITH Magazine) " KEL_VERSION ", issue nine\n";

// Status 1 is for work that failed, such as an unreadable file; status 2 is for a command line
// that could not be understood.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A type of its own lets main() tell a wrong command line from a failed run. It is still a
// std::runtime_error, so its handler has to stand before the one for std::exception.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap round for a text shorter than the
  // suffix. Case counts: "OUT.GIF" does not end in ".gif", so command_run would write
  // OUT.GIF-001.png and so on.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  // Takes the bytes as they are, with no end-of-line or character set conversion; an empty file
  // gives an empty string, not an error.
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

// Writes beside the target and renames over it, so a failure leaves no
// half-written picture under the final name.
void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::path partial = path;
  // Appended, not put in place of the extension: a.png is written as a.png.part. Staying in the
  // same folder keeps the rename within one file system.
  partial += ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed by hand before the test, because buffered bytes may reach the disk only now; a full
    // disk would otherwise go unnoticed in the destructor.
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      throw std::runtime_error("cannot write " + path.string());
    }
  }
  std::error_code ec;
  // Replaces an existing file of that name. The error code form is used so that the partial file
  // can be removed before throwing.
  fs::rename(partial, path, ec);
  if (ec) {
    // A second code, so that the removal cannot overwrite the reason in `ec` that the message
    // needs.
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw std::runtime_error("cannot write " + path.string() + ": " + ec.message());
  }
}

// Draws whatever the console's video memory holds at this moment, so a console must be installed
// and the page streamed before the call.
std::vector<std::uint8_t> render_current_screen() {
  return shot::render_png(shot::TextMemory(console::video_memory(), console::kVideoBytes));
}

// Takes its own copy of the arguments because the flag is erased from it. --whole counts only in
// first place; anywhere else it is an operand, and the count of two then fails.
int command_page(std::vector<std::string> args) {
  const bool whole = !args.empty() && args.front() == "--whole";
  if (whole) args.erase(args.begin());
  if (args.size() != 2) throw UsageError("page takes FILE.ans and OUT.png");
  const std::string bytes = read_file(args[0]);
  if (whole) {
    std::vector<std::string> not_honoured;
    std::vector<std::uint8_t> png;
    try {
      // Also fills not_honoured, one entry for each thing the piece asked for and did not get.
      // These are warnings only: the picture is still written and the status stays 0.
      png = shot::render_tall_png(bytes, not_honoured);
    } catch (const shot::TooTall& error) {
      // Rethrown with the file's name in front, which the renderer is not given.
      throw std::runtime_error(args[0] + ": " + error.what());
    }
    for (const std::string& line : not_honoured)
      std::fprintf(stderr, "kelmarith-shot: %s: %s\n", args[0].c_str(), line.c_str());
    write_file(args[1], png);
    return 0;
  }
  // The driver draws into the console's video memory, so the headless console has to be there
  // before the first byte is streamed.
  console::install_headless();
  const std::size_t streamed = shot::stream_art_page(bytes);
  // The count doubles as the offset of the byte that stopped the page: with 0xFA at offset 60 of
  // 100 bytes it is 60, and bytes[60] is the one named. A full run gives bytes.size(), which the
  // test keeps from being used as an index. The cast to unsigned char keeps 0xFA from printing as
  // a negative char widened to int.
  if (streamed < bytes.size()) {
    std::fprintf(stderr,
                 "kelmarith-shot: %s: byte 0x%02X at offset %zu ends the page there, as in the magazine\n",
                 args[0].c_str(), static_cast<unsigned char>(bytes[streamed]), streamed);
  }
  write_file(args[1], render_current_screen());
  return 0;
}

unsigned parse_count(std::string_view option, std::string_view text) {
  unsigned value = 0;
  // from_chars skips no blanks and takes no sign for an unsigned value, so "", " 5", "+5" and "-1"
  // fail, as does a number too large for unsigned. It stops quietly at the first other character,
  // so "12x" is caught only by comparing `end`.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw UsageError("option " + std::string(option) + " takes a number, not '" + std::string(text) + "'");
  }
  return value;
}

// The build's issue/ beside the tool, else the installed issue, as the
// magazine finds it.
fs::path default_issue_dir() { return shell::find_issue_folder("issue").path; }

// A kept screen, held as a PNG rather than as pixels to save memory in long runs. at_ms is when it
// was first drawn; later identical screens do not move it.
struct Picture {
  std::vector<std::uint8_t> png;
  unsigned long long at_ms;
};

int command_run(const std::vector<std::string>& args) {
  shot::RunOptions options;
  options.issue_dir = default_issue_dir();
  unsigned after_keys = 0;
  unsigned skip = 0;
  bool last_only = false;
  std::vector<std::string> operands;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Steps `i` past the value, so the loop does not read it again as an option or operand. `arg`
    // stays bound to the option's own element, so it still names the option in messages after the
    // step.
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError("option " + arg + " needs a value");
      return args[++i];
    };
    if (arg == "--issue") {
      options.issue_dir = value();
    } else if (arg == "--key-ms") {
      options.key_ms = parse_count(arg, value());
    } else if (arg == "--after-keys") {
      after_keys = parse_count(arg, value());
    } else if (arg == "--skip") {
      skip = parse_count(arg, value());
    } else if (arg == "--last") {
      // Options and operands may come in any order, and of a repeated option the last value holds.
      last_only = true;
    } else if (arg.size() > 2 && arg.starts_with("--")) {
      throw UsageError("unrecognized option '" + arg + "'");
    } else {
      // A bare "--" and words with a single dash end up here too, so "-" can be given as a key
      // script.
      operands.push_back(arg);
    }
  }
  if (operands.size() != 2) throw UsageError("run takes KEYS and OUT");
  options.keys = operands[0];
  const std::string out = operands[1];
  // run_magazine makes the same check but throws a plain runtime_error; doing it here first turns
  // a mistyped key into a usage error with status 2.
  if (const std::string bad = shot::unknown_key_name(options.keys); !bad.empty()) {
    throw UsageError("unknown key name '" + bad + "' (see --help)");
  }

  const shot::RunResult run = shot::run_magazine(options);

  // One picture per change: a sync point that left the screen as it was
  // draws nothing, so it only lengthens the picture before it.
  std::vector<Picture> pictures;
  for (const shot::Shot& s : run.shots) {
    // With --after-keys 2, screens drawn after no key or one key are dropped, and the first one
    // kept was drawn once the second had been read.
    if (s.keys_read < static_cast<int>(after_keys)) continue;
    std::vector<std::uint8_t> png = shot::render_png(s.memory);
    // Compares with the last picture kept, not with all of them: screens A, A, B, A give three
    // pictures, A, B, A.
    if (!pictures.empty() && pictures.back().png == png) continue;
    pictures.push_back({std::move(png), s.at_ms});
  }
  // Counts pictures after the merging above, not sync points. The minimum keeps the range inside
  // the vector: of 5 pictures, --skip 2 leaves 3 and --skip 9 leaves none, which the next test
  // reports.
  pictures.erase(pictures.begin(), pictures.begin() + std::min<std::size_t>(skip, pictures.size()));
  if (pictures.empty()) {
    throw std::runtime_error("no picture is left after key " + std::to_string(after_keys) + " and " +
                             std::to_string(skip) + " skipped");
  }
  // Needs at least one picture, which the test above has made sure of.
  if (last_only) pictures.erase(pictures.begin(), pictures.end() - 1);

  // OUT is used exactly as given, without a number or an added extension. With a .gif name --last
  // goes on to the branch below and gives a GIF of one frame.
  if (last_only && !ends_with(out, ".gif")) {
    write_file(out, pictures.back().png);
    return 0;
  }
  if (ends_with(out, ".gif")) {
    // Two passes over the small PNGs: the colours first, for the GIF's one
    // colour table, then the frames, one decoded picture at a time.
    std::vector<std::uint32_t> palette;
    // The writer puts its colour table at the head of the file, so each colour must be known
    // before the first frame is added. More than 256 make its constructor throw.
    for (const Picture& picture : pictures) shot::add_colours(shot::decode_png(picture.png), palette);
    shot::GifWriter gif(out, shot::kImageWidth, shot::kImageHeight, palette);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      // The last screen waits for a key (or is the one left at the end).
      const unsigned long long shown_ms =
          i + 1 < pictures.size() ? pictures[i + 1].at_ms - pictures[i].at_ms : options.key_ms;
      // Pictures drawn at 1000, 1008 and 2008 ms are shown for 8 and 1000 ms, which become delays
      // of 1 and 100 hundredths; the third gets --key-ms, by default 100 hundredths.
      gif.add(shot::decode_png(pictures[i].png), shot::gif_delay_cs(shown_ms));
    }
    // Gives the file its final name; if an exception skips this call, the writer's destructor
    // removes the partial file.
    gif.finish();
    return 0;
  }

  // OUT may carry the extension or not: "shots" and "shots.png" both give shots-001.png,
  // shots-002.png and so on.
  const std::string stem = ends_with(out, ".png") ? out.substr(0, out.size() - 4) : out;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    char number[32];
    // Three digits are a minimum, not a limit: the thousandth picture becomes -1000.png. The
    // buffer has room for the largest 64-bit number.
    std::snprintf(number, sizeof number, "-%03zu.png", i + 1);
    write_file(stem + number, pictures[i].png);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Looks through all the arguments before any command is chosen, so "run --help" shows the help
  // too, and neither option needs valid operands beside it.
  for (const std::string& arg : args) {
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::fputs(kVersion, stdout);
      return 0;
    }
  }
  try {
    if (args.empty()) throw UsageError("a command is needed: page or run");
    const std::string command = args.front();
    // The command's name is taken off, so both commands see only their own options and operands.
    args.erase(args.begin());
    if (command == "page") return command_page(args);
    if (command == "run") return command_run(args);
    throw UsageError("unknown command '" + command + "'");
  } catch (const UsageError& error) {
    std::fprintf(stderr, "kelmarith-shot: %s\nTry 'kelmarith-shot --help' for more information.\n",
                 error.what());
    return kExitUsage;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelmarith-shot: %s\n", error.what());
    return kExitFailure;
  }
}
