// Writes the seed corpus of every fuzz target from the project's own files:
// the assembled issue (KEL1.DAT, KEL2.DAT, pictures), the art and article
// sources, and a few small inputs made here that reach paths the issue's
// files do not (tiny, interlaced and transparent GIFs, terminal answers,
// split escape sequences). Run by the fuzz build; see fuzz/run.
//
//   kel_fuzz_seeds OUT_DIR ISSUE_DIR SOURCE_DIR
#include <gif_lib.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "issue/music/amf_writer.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_seed(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

// A GIF of w x h pixels in a 4-colour map, written with giflib.
std::string make_gif(int w, int h, bool interlaced, bool transparent, int frames) {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* bytes, int n) {
        static_cast<std::string*>(g->UserData)
            ->append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
        return n;
      },
      &error);
  if (gif == nullptr) return out;
  const GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifPutScreenDesc(gif, w, h, 2, 0, map);
  for (int f = 0; f < frames; ++f) {
    if (transparent || frames > 1) {
      GraphicsControlBlock gcb{DISPOSE_BACKGROUND, false, frames > 1 ? 10 : 0,
                               transparent ? 0 : NO_TRANSPARENT_COLOR};
      GifByteType ext[4];
      const std::size_t len = EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext);
    }
    EGifPutImageDesc(gif, 0, 0, w, h, interlaced, nullptr);
    std::vector<GifPixelType> row(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x)
        row[static_cast<std::size_t>(x)] = static_cast<GifPixelType>((x + y + f) & 3);
      EGifPutLine(gif, row.data(), w);
    }
  }
  GifFreeMapObject(map);
  EGifCloseFile(gif, &error);
  return out;
}

std::string head(int mode, int number, int keys, int offset) {
  std::string h(6, '\0');
  h[0] = static_cast<char>(mode);
  h[1] = static_cast<char>(number & 0xFF);
  h[2] = static_cast<char>((number >> 8) & 0xFF);
  h[3] = static_cast<char>(keys);
  h[4] = static_cast<char>(offset & 0xFF);
  h[5] = static_cast<char>((offset >> 8) & 0xFF);
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OUT_DIR ISSUE_DIR SOURCE_DIR\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path issue = argv[2];
  const fs::path top = argv[3];

  // Art sources: the three screen images.
  for (const char* name : {"reader.ans", "closer.ans", "mainmenu.ans"}) {
    const std::string art = read_file(top / "issue/art" / name);
    write_seed(out / "art_source", name, art);
    write_seed(out / "ansi", name, std::string(1, '\0') + art);
  }
  write_seed(out / "ansi", "sequences",
             std::string("\x07") +
                 "\x1b[2J\x1b[25;79Hxy\x1b[s\x1b[1;5;7;8;31;44mA\x1b[u\x1b[K"
                 "\x1b[=7l\x1b[=7h\x1b]0;title\x07\x1bP1$r\x1b\\\x1b[?25l\t\b\r\n"
                 "\x1b[99;99f\x1b[5A\x1b[5B\x1b[5C\x1b[5D\x1b[0;m\xfa\xff");

  // Articles: sources, and the data file read by the loader, the viewer and
  // the art page action.
  for (const auto& entry : fs::directory_iterator(top / "issue/articles"))
    if (entry.path().extension() == ".txt" &&
        std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0])))
      write_seed(out / "article_source", entry.path().filename().string(), read_file(entry.path()));
  const std::string data_file = read_file(issue / "KEL2.DAT");
  const std::string down_keys = std::string("\0P\0P\0Q\0I\0O\0G", 12);
  for (int n = 1; n <= 10; ++n) {
    write_seed(out / "article", "view" + std::to_string(n),
               head(1, n - 1, static_cast<int>(down_keys.size()), 0) + down_keys + data_file);
    write_seed(out / "article", "art" + std::to_string(n), head(2, n - 1, 0, 0) + data_file);
  }
  const std::string record =
      "\xfaTitle\xfa"
      "Author\xfaline one\r\n\tline\ttwo\rX\n\xfa";
  write_seed(out / "article", "load_small", head(0, 1, 0, 0) + record);
  write_seed(out / "article", "load_past_end", head(0, 3, 0, 60000) + record);
  write_seed(out / "article", "load_no_entry", head(0, 17, 0, 0) + record);

  // Pictures: small made ones, and the issue's smallest real ones.
  write_seed(out / "gif", "tiny", make_gif(1, 1, false, false, 1));
  write_seed(out / "gif", "interlaced", make_gif(17, 9, true, false, 1));
  write_seed(out / "gif", "transparent", make_gif(8, 8, false, true, 1));
  write_seed(out / "gif", "animated", make_gif(6, 4, false, false, 3));
  write_seed(out / "gif", "KEL4.DAT", read_file(issue / "KEL4.DAT"));

  // Terminal answers: xterm, tmux, kitty, a key among them.
  write_seed(
      out / "terminal_reply", "xterm",
      std::string("\0", 1) + "\x1bP>|XTerm(379)\x1b\\\x1b[6;20;10t\x1b[?25;1$y\x1b[?7;2$y\x1b[?62;4;22c");
  write_seed(out / "terminal_reply", "tmux",
             std::string("\x05") + "\x1bP>|tmux 3.3a\x1b\\\x1b[?1;2;4c\x1b_Gi=31;OK\x1b\\q\x1b[?64;4c");
  write_seed(out / "terminal_reply", "key",
             std::string("\x09") +
                 "\x1b[A"
                 "x\x1b[?1;0c");

  // Keys as xterm sends them: arrows (normal and application mode), the
  // page keys, function keys, Esc alone, UTF-8 text, a modified arrow, Alt
  // keys; and as an ANSI-BBS terminal sends them, CP437 text. The first
  // byte picks the terminal's kind (even: UTF-8, odd: CP437).
  const std::string utf8(1, '\0');
  write_seed(out / "keys", "arrows", utf8 + "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOB\x1bOC\x1bOD");
  write_seed(out / "keys", "pages", utf8 + "\x1b[5~\x1b[6~\x1b[H\x1b[F\x1bOH\x1bOF\x1b[2~\x1b[3~");
  write_seed(out / "keys", "function", utf8 + "\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[15~\x1b[17~\x1b[24~");
  write_seed(out / "keys", "typing",
             utf8 +
                 "yN \r\x7f\x1b\t\xc3\xa9\xe2\x94\x80\x1b[1;5C\x1bx\x1b"
                 "1\x13\x11\x1c");
  write_seed(out / "keys", "ansi-bbs", "\x01\x1b[A\x1b[H\x1b[K\x1b[V\x1b[U\x1b[@\x7f\x08\x82\xc4\x1bx");
  write_seed(out / "keys", "alt", utf8 + "\x1b\r\x1b\x7f\x1b\t\x1b\x1b\x1b\x1b[A\x1b[1;3C\x1b[24;3~\x1b[Z");
  // The palette's answers (xterm's OSC 4, the fence) with a key among them.
  write_seed(
      out / "keys", "palette-answers",
      utf8 + "\x1b]4;0;rgb:0000/0000/0000\a\x1b]4;7;rgb:e5e5/e5e5/e5e5\x1b\\y\x1b]4;15;rgb:ffff/ffff/ffff\a" +
          "\x1b[?64;1;2;6;22c");

  // The song source of the issue's music.
  write_seed(out / "song_source", "kel1.song", read_file(top / "issue/music/kel1.song"));

  // The scenes the issue's pictures are painted from.
  for (const auto& entry : fs::directory_iterator(top / "issue/pictures"))
    if (entry.path().extension() == ".scene")
      write_seed(out / "scene", entry.path().filename().string(), read_file(entry.path()));

  // Music: the head byte picks the card family (6: Sound Blaster 16, 1: 8-bit
  // mono, 10: wave-table), then a small module with a looping sample and
  // effects, and the issue's own module.
  amf::Module small;
  small.title = "seed";
  small.pans = {-32, 32};
  amf::Sample sample;
  sample.name = "square";
  for (int i = 0; i < 128; ++i) sample.data.push_back(static_cast<std::uint8_t>(i & 8 ? 0xE0 : 0x20));
  sample.loop_end = 128;
  small.samples.push_back(sample);
  small.tracks.push_back({{0, amf::cmd::kInstrument, 0},
                          {0, 60, 48},
                          {4, amf::cmd::kVolumeSlide, 2},
                          {8, amf::cmd::kArpeggio, 0x37},
                          {15, amf::cmd::kJump, 0}});
  amf::Order order;
  order.rows = 16;
  order.tracks = {1, 0};
  small.orders.push_back(order);
  const std::vector<std::uint8_t> module = amf::write(small);
  const std::string module_bytes(module.begin(), module.end());
  const std::string issue_module = read_file(issue / "KEL1.DAT");
  for (const char card : {'\x05', '\x00', '\x09'}) {
    write_seed(out / "music", std::string("small-card") + std::to_string(card + 1),
               std::string(1, card) + module_bytes);
    if (!issue_module.empty())
      write_seed(out / "music", std::string("KEL1-card") + std::to_string(card + 1),
                 std::string(1, card) + issue_module);
  }
  return 0;
}
