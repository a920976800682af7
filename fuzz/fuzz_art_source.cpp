// Fuzz target: the art compiler's reading of an ANSI art source.
//
// The input is an art file as an editor saves it. Its SAUCE record, comment
// block and end-of-file mark are split off, the rest is drawn through the
// console's ANSI driver on a headless console, checked against the record
// and the rules of each of the three screen images and written out as C++
// source and as terminal text, as kel_artc does at build time.
//
// Checked beyond the sanitizers: every problem is one line; the console
// installed before the compiler ran is installed again afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/headless.h"
#include "formats/sauce.h"
#include "issue/art/art_compiler.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_art_source: %s\n", what);
  std::abort();
}

void check_lines(const std::vector<std::string>& problems) {
  for (const std::string& p : problems)
    if (p.empty() || p.find('\n') != std::string::npos) fail("a problem that is not one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  console::HeadlessFrontend& mine = console::install_headless();
  mine.bells = -12345;

  const art::Compiled compiled = art::compile(file, std::nullopt);
  check_lines(compiled.problems);
  if (&console::frontend() != &mine || mine.bells != -12345)
    fail("the compiler did not give the previous console back");
  if (compiled.record && art::art_bytes(file).size() + sauce::kRecordSize > file.size())
    fail("the art and its record overlap");

  for (art::Image image : {art::Image::reader, art::Image::closer, art::Image::mainmenu})
    check_lines(art::compile(file, image).problems);
  const std::string source = art::generate_source(compiled.cells, compiled.cells, compiled.cells);
  const std::string text = art::to_terminal(compiled.cells);
  if (source.empty() || text.empty()) fail("no output for a drawn screen");
  return 0;
}
