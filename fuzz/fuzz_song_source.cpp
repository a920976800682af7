// Fuzz target: the music writer's reading of a song source, and the module
// it writes.
//
// The input is a song source (the form of issue/music/kel1.song). A refused
// song must be refused with one line naming the file and line. A song the
// compiler accepts goes through the AMF writer; a module the writer accepts
// must load in libxmp, the library the magazine plays it with, since the
// writer's promise is to write nothing the players would read differently.
#include <xmp.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "issue/music/amf_writer.h"
#include "issue/music/song.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_song_source: %s\n", what);
  std::abort();
}

void one_line(const std::string& message, bool names_place) {
  if (message.empty() || message.find('\n') != std::string::npos) fail("a refusal that is not one line");
  if (names_place && message.rfind("issue/music/kel1.song:", 0) != 0) fail("a refusal that names no place");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  amf::Module module;
  try {
    module = music::compile_song(source, "issue/music/kel1.song");
  } catch (const music::SongError& e) {
    one_line(e.what(), true);
    return 0;
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes = amf::write(module);
  } catch (const amf::FormatError& e) {
    one_line(e.what(), false);
    return 0;
  }
  xmp_context context = xmp_create_context();
  const int loaded = xmp_load_module_from_memory(context, bytes.data(), static_cast<long>(bytes.size()));
  if (loaded == 0) xmp_release_module(context);
  xmp_free_context(context);
  if (loaded != 0) fail("the writer wrote a module libxmp refuses");
  return 0;
}
