// What the viewer shows of a file name (its caption and its error lines):
// every control and every byte outside valid UTF-8 replaced, characters
// counted, not bytes.
#include <gtest/gtest.h>

#include <string>

#include "viewer/show.h"

namespace kel::viewer {
namespace {

TEST(Printable, ReplacesEveryControlAndEveryInvalidByte) {
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"plain", "KEL5.DAT", "KEL5.DAT"},
      {"C0 and DEL", "a\x1b[2Jb\x07\x7f", "a?[2Jb??"},
      {"raw C1 bytes",
       "a\x9b"
       "31m\x90q\x9c",
       "a?31m?q?"},
      {"C1 as UTF-8",
       "a\xc2\x9b"
       "31m\xc2\x80\xc2\x9f",
       "a?31m??"},
      {"valid UTF-8 kept", "caf\xc3\xa9 \xe2\x94\x80 \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x94\x80 \xf0\x9f\x98\x80"},
      {"no-break space is no control",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},
      {"lone continuation byte", "a\x80z", "a?z"},
      {"lead byte cut short", "a\xe2\x94", "a??"},
      {"lead byte then ASCII", "\xc3(", "?("},
      {"overlong slash", "\xc0\xaf", "??"},
      {"overlong NUL", "\xe0\x80\x80", "???"},
      {"surrogate", "\xed\xa0\x80", "???"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "????"},
      {"0xFE and 0xFF", "\xfe\xff", "??"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printable(c.in), c.out);
  }
}

TEST(Printable, CutsAtCharactersNotBytes) {
  std::size_t chars = 0;
  EXPECT_EQ(printable("\xc3\xa9\xc3\xa9\xc3\xa9", 2, &chars), "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(chars, 2u);
  EXPECT_EQ(printable("ab\x9b", 80, &chars), "ab?");
  EXPECT_EQ(chars, 3u);
}

}  // namespace
}  // namespace kel::viewer
