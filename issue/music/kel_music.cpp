// kel_music: makes the music, an AMF module, from a song source or
// from a tracker's module.
//
//   kel_music -o KEL1.DAT issue/music/kel1.song
//   kel_music -o KEL1.DAT tune.xm          (MOD, S3M, XM, IT, MTM, ...)
//
// A file whose name ends in ".song" is a song source; anything else is a
// module for libxmp to read. What the AMF form approximates is listed on
// standard error, one line for each kind. On a refused source or module it
// prints what to change and exits 1, leaving no output file behind.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "issue/music/amf_writer.h"
#include "issue/music/song.h"
#include "issue/music/tracker_import.h"

namespace {

int usage() {
  std::cerr << "usage: kel_music -o OUTPUT SONG.song|MODULE\n";
  return 2;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Reads at most `limit` bytes and one more, so an oversized file is seen as
// such without reading all of it.
bool read_bytes(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.clear();
  char buffer[65536];
  while (out.size() <= limit && in.read(buffer, sizeof buffer).gcount() > 0)
    out.insert(out.end(), buffer, buffer + in.gcount());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::string output, input;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (input.empty() && !arg.empty() && arg[0] != '-') {
      input = arg;
    } else {
      return usage();
    }
  }
  if (input.empty() || output.empty()) return usage();
  std::vector<std::uint8_t> source;
  if (!read_bytes(input, music::kMaxImportBytes, source)) {
    std::cerr << input << ": cannot be read\n";
    return 1;
  }
  std::vector<std::uint8_t> bytes;
  try {
    if (ends_with(input, ".song")) {
      bytes = amf::write(music::compile_song(std::string(source.begin(), source.end()), input));
    } else {
      const music::Imported imported = music::import_tracker_module(source, input);
      for (const std::string& line : imported.report) std::cerr << line << "\n";
      bytes = amf::write(imported.module);
    }
  } catch (const music::SongError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  } catch (const music::ImportError& e) {
    for (const std::string& line : e.lines) std::cerr << line << "\n";
    return 1;
  } catch (const amf::FormatError& e) {
    std::cerr << input << ": " << e.what() << "\n";
    return 1;
  }
  const std::string partial = output + ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      std::cerr << output << ": cannot be written\n";
      std::remove(partial.c_str());
      return 1;
    }
  }
  if (std::rename(partial.c_str(), output.c_str()) != 0) {
    std::cerr << output << ": cannot be written\n";
    std::remove(partial.c_str());
    return 1;
  }
  return 0;
}
