// kel_music: compiles a song source into an AMF module.
//
//   kel_music -o KEL1.DAT issue/music/kel1.song
//
// On a refused source it prints "file:line: what to change" and exits 1,
// leaving no output file behind.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "issue/music/amf_writer.h"
#include "issue/music/song.h"

// Reads the whole song into memory, compiles and serialises it there, then writes the bytes to a
// sibling ".part" file and renames that over the output. Wrong arguments return 2; a song that
// can't be read, is refused or can't be written returns 1.
int main(int argc, char** argv) {
  std::string output, input;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A trailing -o without a value fails this test and, since it starts with a dash, ends at the
    // usage message.
    if (arg == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (input.empty() && !arg.empty() && arg[0] != '-') {
      input = arg;
    } else {
      std::cerr << "usage: kel_music -o OUTPUT SONG\n";
      return 2;
    }
  }
  if (input.empty() || output.empty()) {
    std::cerr << "usage: kel_music -o OUTPUT SONG\n";
    return 2;
  }
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::cerr << input << ": cannot be read\n";
    return 1;
  }
  std::ostringstream source;
  source << in.rdbuf();
  try {
    // No file is opened for writing until this succeeds, so a refused song leaves an earlier
    // output as it was.
    const std::vector<std::uint8_t> bytes = amf::write(music::compile_song(source.str(), input));
    const std::string partial = output + ".part";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      // Flushing here brings a late write error out before the rename.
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
  } catch (const music::SongError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  } catch (const amf::FormatError& e) {
    std::cerr << input << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
