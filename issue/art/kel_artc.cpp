// kel_artc: compiles the three screen images from their ANSI art at build
// time, and shows a piece of art the way the magazine's console draws it.
//
//   kel_artc --reader R.ans --closer C.ans --mainmenu M.ans --output images_data.cpp
//   kel_artc --show FILE.ans [--raw]
//
// The files are read as ANSI editors save them: a SAUCE record, its
// comments and the end-of-file mark are stripped. Compiling fails, naming
// the file and the cell, when a piece of art scrolls the screen, blinks or
// uses iCE colours, is not 80 columns wide, or breaks the layout the program
// writes into; nothing
// is written then, so a broken edit stops the build. --show prints the
// drawn screen with colours for a terminal (or, with --raw, the 4000 bytes of
// character and attribute), and the problems it finds on stderr.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "issue/art/art_compiler.h"

namespace {

int usage(std::ostream& out = std::cerr) {
  out << "usage: kel_artc --reader FILE --closer FILE --mainmenu FILE --output FILE\n"
         "       kel_artc --show FILE [--raw]\n";
  return 2;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "kel_artc: " << path << ": cannot read: " << std::strerror(errno) << "\n";
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Draws one file; prints its problems and gives the cells, or nothing when
// the file could not be read.
std::optional<art::Cells> compile_one(const std::string& path, std::optional<art::Image> image,
                                      int& problems) {
  std::optional<std::string> file = read_file(path);
  if (!file) {
    ++problems;
    return std::nullopt;
  }
  const art::Compiled compiled = art::compile(*file, image);
  for (const std::string& p : compiled.problems) std::cerr << path << ": " << p << "\n";
  problems += static_cast<int>(compiled.problems.size());
  return compiled.cells;
}

bool write_atomically(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::cerr << "kel_artc: " << temp << ": cannot write: " << std::strerror(errno) << "\n";
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::cerr << "kel_artc: " << path << ": cannot write: " << std::strerror(errno) << "\n";
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string reader, closer, mainmenu, output, show;
  bool raw = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string* target = nullptr;
    if (arg == "--reader")
      target = &reader;
    else if (arg == "--closer")
      target = &closer;
    else if (arg == "--mainmenu")
      target = &mainmenu;
    else if (arg == "--output")
      target = &output;
    else if (arg == "--show")
      target = &show;
    else if (arg == "--raw")
      raw = true;
    else if (arg == "--help") {
      usage(std::cout);
      return 0;
    } else {
      std::cerr << "kel_artc: unknown argument '" << arg << "'\n";
      return usage();
    }
    if (target) {
      if (++i == argc) return usage();
      *target = argv[i];
    }
  }

  int problems = 0;
  if (!show.empty()) {
    std::optional<art::Cells> cells = compile_one(show, std::nullopt, problems);
    if (!cells) return 1;
    if (raw) {
      for (std::uint16_t cell : *cells) {
        std::cout.put(static_cast<char>(cell & 0xff));
        std::cout.put(static_cast<char>(cell >> 8));
      }
    } else {
      std::cout << art::to_terminal(*cells);
    }
    return problems ? 1 : 0;
  }

  if (reader.empty() || closer.empty() || mainmenu.empty() || output.empty()) return usage();
  std::optional<art::Cells> r = compile_one(reader, art::Image::reader, problems);
  std::optional<art::Cells> c = compile_one(closer, art::Image::closer, problems);
  std::optional<art::Cells> m = compile_one(mainmenu, art::Image::mainmenu, problems);
  if (problems) {
    std::cerr << "kel_artc: " << problems << " problem" << (problems == 1 ? "" : "s")
              << " in the screen images; " << output << " not written\n";
    return 1;
  }
  return write_atomically(output, art::generate_source(*r, *c, *m)) ? 0 : 1;
}
