// Throughput of the ANSI driver on the art page's path, against libvterm fed
// the same bytes one at a time in the same run.
//
// The page is streamed the way the magazine streams an art page: a block
// read from the data file, cut at its first marker, written to standard
// output as if byte by byte with the key test after each (the bytes between
// two tests that ask the terminal in one write), until a key, a marker or
// the end of the file ends it. Three corpora:
//   art        shaped like the issue's own art (the three .ans files, then
//              pages a generator makes from their sequences, glyph runs and
//              cursor moves: most bytes in escape sequences, nearly all
//              colour changes, runs of about two glyphs; the shares are
//              printed)
//   scene      scene-style art at the same density, about 150 bytes a row,
//              most rows filling the row and wrapping, many screens tall
//   generated  the older synthetic mix (colour changes, cursor positioning,
//              runs of up to 12 glyphs)
// and two frontends:
//   terminal   the real terminal frontend, in a pty this program makes
//              (a key test there may ask the terminal, as in the magazine)
//   null       a frontend that costs nothing (the driver alone)
// libvterm is fed from memory, one vterm_input_write per byte as the page
// was streamed (the target's peer), and for comparison in 4 KB writes as
// the page is written now: the peer pays no file read, the driver does.
//
// Each pass of the driver is the page streamed and then presented (the
// terminal frontend draws the screen the page left); libvterm's passes are
// its input alone.
//
// Usage: bench_ansi [--runs N] [--check]   (N at least 1, 5 by default;
// --check: exit status 1 when the median ratio through the terminal
// frontend is below 10 on the art corpus or below 11 on the scene corpus)
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/frontend.h"
#include "console/headless.h"
#include "console/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kCorpusBytes = 300 * 1024;
constexpr double kTargetRatio = 10.0;
constexpr double kSceneTargetRatio = 11.0;
constexpr double kPassSeconds = 0.04;  // each timing repeats its pass this long at least

// A frontend that costs nothing, asked for keys about as seldom as the
// terminal frontend is on a page.
class NullFrontend : public console::Frontend {
 public:
  KeyPace key_pace() const override { return {4096, false}; }
  void present(const console::Screen&) override {}
  int read_key(int) override { return -1; }
  bool key_waiting() override { return false; }
  void sleep_ms(unsigned) override {}
  void bell() override {}
  void suspend() override {}
  void resume() override {}
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The issue's art, then pages made of its own pieces: each line a sequence
// of (colour change, glyph run) pairs with a cursor move now and then, the
// colour changes, runs and moves drawn from the art's, up to column 80.
std::string issue_art() {
  std::string art;
  for (const char* name : {"mainmenu.ans", "reader.ans", "closer.ans"}) {
    std::string file = read_file(std::string(KEL_ART_DIR "/") + name);
    file.resize(std::min(file.size(), file.find('\x1a')));  // the end-of-file mark and what follows
    art += file;
  }
  // A page cannot hold its own end markers: their glyphs are drawn as the
  // neighbouring small dot.
  std::replace(art.begin(), art.end(), '\xfa', '\xf9');
  std::replace(art.begin(), art.end(), '\xff', '\xf9');
  if (art.empty()) {
    std::fprintf(stderr, "bench_ansi: no art in " KEL_ART_DIR "\n");
    std::exit(2);
  }
  return art;
}

std::string art_corpus(const std::string& art) {
  std::vector<std::string> colours, moves;
  std::vector<std::string> runs;
  for (std::size_t i = 0; i < art.size();) {
    if (art[i] == '\x1b' && i + 1 < art.size() && art[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < art.size() && (art[j] < 0x40 || art[j] > 0x7E)) ++j;
      const std::string seq = art.substr(i, j + 1 - i);
      if (art[j] == 'm') colours.push_back(seq);
      if (art[j] == 'C') moves.push_back(seq);
      i = j + 1;
    } else if (static_cast<unsigned char>(art[i]) >= 0x20) {
      std::size_t j = i;
      while (j < art.size() && static_cast<unsigned char>(art[j]) >= 0x20 && art[j] != '\x1b') ++j;
      // The long runs of the art are rules across the screen, drawn once
      // a page; the runs between colour changes are what repeats.
      if (j - i <= 8) runs.push_back(art.substr(i, j - i));
      i = j;
    } else {
      ++i;
    }
  }
  std::mt19937 rng(15);
  auto pick = [&](const std::vector<std::string>& from) -> const std::string& {
    return from[rng() % from.size()];
  };
  constexpr unsigned kMoveShare = 10;  // per cent of the pieces; the rest are colour changes with their runs
  std::string out = art;
  while (out.size() < kCorpusBytes) {
    int col = 0;
    while (col < 76) {
      if (rng() % 100 < kMoveShare) {
        const std::string& move = pick(moves);
        out += move;
        col += std::max(1, std::atoi(move.c_str() + 2));
        continue;
      }
      out += pick(colours);
      // Runs as long as the art's, but most of the art's long runs are rules
      // across the screen: a run is cut to what is left of the row.
      std::string run = pick(runs);
      run.resize(std::min<std::size_t>(run.size(), static_cast<std::size_t>(80 - col)));
      out += run;
      col += static_cast<int>(run.size());
    }
    out += "\r\n";
  }
  out += "\x1b[0m";
  return out;
}

// Scene-style art at the issue art's density (its three screens have 105
// to 177 bytes a row): rows of about 150 bytes of the art's colour changes
// and glyphs, a forward move now and then, most of them filling all 80
// columns and wrapping there, the rest ended by CR LF, many screens tall,
// so nearly every row scrolls the screen.
std::string scene_corpus(const std::string& art) {
  std::vector<std::string> colours, moves, runs;
  for (std::size_t i = 0; i < art.size();) {
    if (art[i] == '\x1b' && i + 1 < art.size() && art[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < art.size() && (art[j] < 0x40 || art[j] > 0x7E)) ++j;
      if (art[j] == 'm') colours.push_back(art.substr(i, j + 1 - i));
      if (art[j] == 'C') moves.push_back(art.substr(i, j + 1 - i));
      i = j + 1;
    } else if (static_cast<unsigned char>(art[i]) >= 0x20) {
      std::size_t j = i;
      while (j < art.size() && static_cast<unsigned char>(art[j]) >= 0x20 && art[j] != '\x1b') ++j;
      runs.push_back(art.substr(i, j - i));
      i = j;
    } else {
      ++i;
    }
  }
  std::mt19937 rng(21);
  auto pick = [&](const std::vector<std::string>& from) -> const std::string& {
    return from[rng() % from.size()];
  };
  std::string out;
  while (out.size() < kCorpusBytes) {
    const bool full = rng() % 4 != 0;  // three rows in four fill the row and wrap
    const int width = full ? 80 : 40 + static_cast<int>(rng() % 40);
    int col = 0;
    while (col < width) {
      if (rng() % 100 < 6 && col + 8 < width) {
        const std::string& move = pick(moves);
        const int by = std::max(1, std::atoi(move.c_str() + 2));
        if (col + by >= width) continue;
        out += move;
        col += by;
        continue;
      }
      // Runs of 1-19 glyphs of the art's (about 10), which makes rows of
      // about 150 bytes as the issue's own screens have.
      out += pick(colours);
      const std::string& glyphs = pick(runs);
      const int length = std::min(1 + static_cast<int>(rng() % 19), width - col);
      for (int k = 0; k < length; ++k) out += glyphs[static_cast<std::size_t>(k) % glyphs.size()];
      col += length;
    }
    if (!full) out += "\r\n";
  }
  out += "\x1b[0m";
  return out;
}

// The older corpus: about 300 KB of colour changes, cursor moves and CP437
// blocks, with line breaks, from a fixed seed.
std::string generated_corpus() {
  std::mt19937 rng(9);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char blocks[] = {'\xb0', '\xb1', '\xb2', '\xdb', '\xdc', '\xdf', '\xdd', '\xde', ' ', '\xfe'};
  std::string out;
  while (out.size() < kCorpusBytes) {
    switch (pick(10)) {
      case 0: out += "\x1b[" + std::to_string(pick(2)) + ";3" + std::to_string(pick(8)) + "m"; break;
      case 1: out += "\x1b[4" + std::to_string(pick(8)) + "m"; break;
      case 2: out += "\x1b[" + std::to_string(1 + pick(25)) + ";" + std::to_string(1 + pick(80)) + "H"; break;
      case 3: out += "\x1b[" + std::to_string(1 + pick(8)) + "C"; break;
      case 4: out += "\r\n"; break;
      default:
        for (int n = 1 + pick(12); n > 0; --n) out += blocks[pick(10)];
        break;
    }
  }
  out += "\x1b[0m";
  return out;
}

// Share of the bytes inside escape sequences, and the mean glyph run.
void describe(const char* name, const std::string& corpus, std::FILE* out) {
  std::size_t escape = 0, glyphs = 0, runs = 0, sgr = 0, sequences = 0;
  for (std::size_t i = 0; i < corpus.size();) {
    if (corpus[i] == '\x1b') {
      std::size_t j = i + 2;
      while (j < corpus.size() && (corpus[j] < 0x40 || corpus[j] > 0x7E)) ++j;
      escape += j + 1 - i;
      ++sequences;
      if (j < corpus.size() && corpus[j] == 'm') ++sgr;
      i = j + 1;
    } else if (static_cast<unsigned char>(corpus[i]) >= 0x20) {
      ++runs;
      while (i < corpus.size() && corpus[i] != '\x1b' && static_cast<unsigned char>(corpus[i]) >= 0x20) {
        ++glyphs;
        ++i;
      }
    } else {
      ++i;
    }
  }
  std::fprintf(out,
               "  %-9s %6zu bytes: %4.1f %% in escape sequences (%4.1f %% of them colour changes), glyph "
               "runs of %.1f\n",
               name, corpus.size(), 100.0 * escape / corpus.size(),
               100.0 * sgr / std::max<std::size_t>(1, sequences),
               static_cast<double>(glyphs) / std::max<std::size_t>(1, runs));
}

// The art page's loop (pictures/art_page.cpp) over `file`: a block read,
// cut at the first marker, written as if byte by byte with the key test
// after each; a key, a marker or the end of the file ends it (the corpus
// ends in a marker).
void stream_page(std::FILE* file) {
  std::rewind(file);
  char block[4096];
  for (;;) {
    console::end_if_signalled();
    const std::size_t got = std::fread(block, 1, sizeof block, file);
    std::size_t page = got;
    if (const void* end = std::memchr(block, 0xFA, page))
      page = static_cast<std::size_t>(static_cast<const char*>(end) - block);
    if (const void* end = std::memchr(block, 0xFF, page))
      page = static_cast<std::size_t>(static_cast<const char*>(end) - block);
    if (console::out_write_until_key(std::string_view(block, page)) || page < sizeof block) break;
  }
}

// Seconds a byte, the pass repeated until kPassSeconds have gone by.
template <class Pass>
double seconds_per_byte(std::size_t bytes, Pass pass) {
  pass();  // warm
  long passes = 0;
  const Clock::time_point start = Clock::now();
  Clock::duration elapsed{};
  do {
    pass();
    ++passes;
    elapsed = Clock::now() - start;
  } while (elapsed < std::chrono::duration<double>(kPassSeconds));
  return std::chrono::duration<double>(elapsed).count() / static_cast<double>(passes * bytes);
}

// `block` 1: one vterm_input_write per byte, as the page was streamed;
// larger: writes of that many bytes, as the page is written now.
double libvterm_per_byte(const std::string& corpus, std::size_t block = 1) {
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  const double t = seconds_per_byte(corpus.size(), [&] {
    if (block == 1) {
      for (const char byte : corpus) vterm_input_write(vt, &byte, 1);
      return;
    }
    for (std::size_t at = 0; at < corpus.size(); at += block) {
      vterm_input_write(vt, corpus.data() + at, std::min(block, corpus.size() - at));
    }
  });
  vterm_free(vt);
  return t;
}

struct Corpus {
  const char* name;
  std::string bytes;
  std::FILE* file = nullptr;  // the bytes and a marker, as the data file holds them
};

// Per round and corpus: ns a byte for the driver on each frontend and for
// libvterm.
struct Round {
  double terminal_ns, null_ns, vterm_ns;
};

// A pass is the page streamed and the screen it leaves presented, as the
// prompt's key wait does after it.
double driver_per_byte(Corpus& corpus) {
  return seconds_per_byte(corpus.bytes.size(), [&] {
    console::clrscr();
    stream_page(corpus.file);
    console::sync();
  });
}

// Runs on the pty: every round times each corpus on the terminal frontend,
// the null frontend and libvterm, one after the other, and writes the
// figures to `results` as text.
int measure(std::vector<Corpus>& corpora, int runs, int results) {
  std::string error;
  std::unique_ptr<console::Frontend> terminal = console::make_terminal_frontend(error);
  if (!terminal) {
    dprintf(results, "error %s\n", error.c_str());
    return 2;
  }
  console::install(console::make_console(std::move(terminal)));
  console::sync();
  for (int r = 0; r < runs; ++r) {
    for (Corpus& corpus : corpora) {
      const double terminal_ns = driver_per_byte(corpus) * 1e9;
      dprintf(results, "%s terminal %.4f %.4f\n", corpus.name, terminal_ns,
              libvterm_per_byte(corpus.bytes) * 1e9);
      dprintf(results, "%s terminal-blocks %.4f %.4f\n", corpus.name, terminal_ns,
              libvterm_per_byte(corpus.bytes, 4096) * 1e9);
    }
  }
  console::release_terminal(nullptr);
  console::install(nullptr);
  console::install(console::make_console(std::make_unique<NullFrontend>()));
  for (int r = 0; r < runs; ++r) {
    for (Corpus& corpus : corpora) {
      const double null_ns = driver_per_byte(corpus) * 1e9;
      dprintf(results, "%s null %.4f %.4f\n", corpus.name, null_ns, libvterm_per_byte(corpus.bytes) * 1e9);
    }
  }
  console::install(nullptr);
  return 0;
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

Spread spread_of(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_ansi [--runs N] [--check]\n");
      return 2;
    }
  }
  const std::string art = issue_art();
  std::vector<Corpus> corpora{
      {"art", art_corpus(art)}, {"scene", scene_corpus(art)}, {"generated", generated_corpus()}};
  std::printf("ANSI driver on the art page's path (read a block, write it with the key tests), %d rounds\n",
              runs);
  for (Corpus& corpus : corpora) {
    describe(corpus.name, corpus.bytes, stdout);
    {
      // Rows the page draws, as the driver counts them: those it scrolls
      // off and the screen's.
      console::install_headless();
      long scrolled = 0;
      console::on_scrolled_off([](void* n, const std::uint8_t*) { ++*static_cast<long*>(n); }, &scrolled);
      console::out_write(corpus.bytes);
      console::install(nullptr);
      std::printf("  %-9s %6ld rows drawn, %.0f bytes a row\n", "", scrolled + 25,
                  static_cast<double>(corpus.bytes.size()) / static_cast<double>(scrolled + 25));
    }
    corpus.file = std::tmpfile();
    if (corpus.file == nullptr) {
      std::perror("bench_ansi: tmpfile");
      return 2;
    }
    std::fwrite(corpus.bytes.data(), 1, corpus.bytes.size(), corpus.file);
    std::fputc(0xFF, corpus.file);
    std::fflush(corpus.file);
  }
  std::fflush(stdout);

  // The measuring side runs in a pty as the magazine does; this side reads
  // what it draws (as a terminal would) and its figures.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 2;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    std::perror("bench_ansi: forkpty");
    return 2;
  }
  if (pid == 0) {
    close(pipe_fds[0]);
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    _exit(measure(corpora, runs, pipe_fds[1]));
  }
  close(pipe_fds[1]);
  std::string results;
  {
    // The terminal's output is read and dropped while the figures come in.
    pid_t drainer = fork();
    if (drainer == 0) {
      char buffer[65536];
      while (read(master, buffer, sizeof buffer) > 0) {
      }
      _exit(0);
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
      results.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    kill(drainer, SIGTERM);
    waitpid(drainer, nullptr, 0);
  }

  bool met = true;
  std::printf("%-9s %-9s %22s %22s %22s\n", "corpus", "frontend", "driver ns/byte", "libvterm ns/byte",
              "ratio (libvterm/driver)");
  std::printf("%-9s %-9s %22s %22s %22s\n", "", "", "min / median / max", "min / median / max",
              "min / median / max");
  for (const Corpus& corpus : corpora) {
    const char* frontends[] = {"terminal", "null", "terminal-blocks"};
    for (int f = 0; f < 3; ++f) {
      // Each round's driver figure against the libvterm figure taken right
      // after it.
      std::vector<double> driver, vterm, ratios;
      std::size_t at = 0;
      while (at < results.size()) {
        std::size_t end = results.find('\n', at);
        if (end == std::string::npos) end = results.size();
        const std::string line = results.substr(at, end - at);
        at = end + 1;
        if (line.rfind("error ", 0) == 0) {
          std::fprintf(stderr, "bench_ansi: %s\n", line.c_str() + 6);
          return 2;
        }
        char name[32], what[32];
        double ours = 0, peer = 0;
        if (std::sscanf(line.c_str(), "%31s %31s %lf %lf", name, what, &ours, &peer) != 4) continue;
        if (corpus.name != std::string(name) || std::string(what) != frontends[f]) continue;
        driver.push_back(ours);
        vterm.push_back(peer);
        ratios.push_back(peer / ours);
      }
      if (driver.empty()) {
        std::fprintf(stderr, "bench_ansi: no figures for %s on %s\n", corpus.name, frontends[f]);
        return 2;
      }
      const Spread d = spread_of(driver);
      const Spread v = spread_of(vterm);
      const Spread r = spread_of(ratios);
      std::printf("%-9s %-9s %6.2f / %5.2f / %5.2f %6.2f / %5.2f / %5.2f %6.1f / %5.1f / %5.1f\n",
                  corpus.name, f == 2 ? "terminal" : frontends[f], d.min, d.median, d.max, v.min, v.median,
                  v.max, r.min, r.median, r.max);
      if (f == 2)
        std::printf("%-9s %-9s   (libvterm here fed in 4 KB writes, as the page is now written)\n", "", "");
      if (f == 0 && corpus.name == std::string("art")) met = met && r.median >= kTargetRatio;
      if (f == 0 && corpus.name == std::string("scene")) met = met && r.median >= kSceneTargetRatio;
    }
  }
  std::printf(
      "target: at least %.0fx libvterm on the art corpus and %.0fx on the scene corpus through the terminal "
      "frontend: %s\n",
      kTargetRatio, kSceneTargetRatio, met ? "met" : "BELOW TARGET");
  return check && !met ? 1 : 0;
}
