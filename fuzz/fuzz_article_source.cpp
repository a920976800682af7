// Fuzz target: the article packer's reading of an article source, and the
// round trip through the magazine's loader.
//
// The input is a UTF-8 article source ("Title: ...", "Author: ...", an empty
// line, the text). When the packer accepts it, the record it lays out is
// written as a one-article data file and read back by ReadInArticle: the
// reader must see exactly what the packer accepted, the title and author
// space-filled to 31 characters and each text line on its own row. A source
// the packer refuses must be refused with one line per problem.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "articles/articles.h"
#include "console/console.h"
#include "console/headless.h"
#include "issue/articles/article_pack.h"
#include "menus/menus.h"
#include "shell/common.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_article_source: %s\n", what);
  std::abort();
}

std::FILE* open_bytes(const std::string& bytes) {
  static const int fd = memfd_create("KEL2.DAT", MFD_CLOEXEC);
  if (fd < 0) fail("memfd_create");
  if (ftruncate(fd, 0) != 0) fail("ftruncate");
  if (!bytes.empty() && pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    fail("pwrite");
  std::FILE* file = fdopen(dup(fd), "rb");
  if (file == nullptr) fail("fdopen");
  return file;
}

std::string padded(const std::string& text, std::size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

bool has_layout_byte(const std::string& line) {
  for (unsigned char c : line)
    if (c == '\r' || c == '\n' || c == '\t') return true;
  return false;
}

void read_back(const article_pack::Article& a) {
  const std::int32_t offsets[1] = {0};
  const article_pack::Packed packed = article_pack::pack({a}, offsets, 1);
  if (packed.bytes.size() != a.record_size()) fail("record size differs from the bytes laid out");

  console::install_headless();
  InitVars();
  dfp = open_bytes(packed.bytes);
  const std::int32_t saved = TextOff[0];
  TextOff[0] = 0;
  article = 1;
  const std::int16_t result = ReadInArticle();
  TextOff[0] = saved;
  std::fclose(dfp);
  dfp = nullptr;

  if (result != 1) fail("the loader could not read a packed record");
  if (std::string(Title, 31) != padded(a.title, 31)) fail("title read back differs");
  if (std::string(Author, 31) != padded(a.author, 31)) fail("author read back differs");
  const int rows = a.lines.empty() ? 1 : static_cast<int>(a.lines.size());
  bool layout = false;
  for (const std::string& line : a.lines) layout = layout || has_layout_byte(line);
  if (layout) return;  // a TAB in the text moves the column: rows differ by design
  if (lastline != rows) fail("line count read back differs");
  for (std::size_t i = 0; i < a.lines.size(); ++i)
    if (std::string(Buffer[i], 81) != padded(a.lines[i], 81)) fail("a text line read back differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  article_pack::Article a;
  try {
    a = article_pack::parse_article("issue/articles/01-fuzz.txt", source, 1);
  } catch (const article_pack::PackError& e) {
    if (e.problems().empty()) fail("refused without a problem");
    for (const std::string& p : e.problems())
      if (p.empty() || p.find('\n') != std::string::npos) fail("a problem that is not one line");
    return 0;
  }
  if (a.title.size() > 31 || a.author.size() > 31 || a.lines.size() > 200) fail("a limit let through");
  for (const std::string& line : a.lines)
    if (line.size() > 80) fail("a long line let through");
  read_back(a);
  return 0;
}
