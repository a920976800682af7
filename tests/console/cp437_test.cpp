// CP437 both ways, and the screen's rows as text.
#include <gtest/gtest.h>

#include <string>

#include "console/charset.h"
#include "console/screen.h"

namespace {

TEST(Cp437, EveryGlyphComesBack) {
  // Starts at 1 because byte 0 cannot come back: its glyph is U+0020, as is that of byte 0x20, and
  // the way back from U+0020 gives 0x20. The counter is an int, since a std::uint8_t would wrap
  // from 255 to 0 and the loop would not end.
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    // A glyph with no way back gives -1 and fails here; if two bytes shared a glyph, one of them
    // would fail.
    EXPECT_EQ(console::unicode_to_cp437(console::cp437_to_unicode(static_cast<std::uint8_t>(b))), b);
  }
}

TEST(Cp437, KnownGlyphs) {
  const struct {
    std::uint8_t byte;
    char32_t code_point;
    const char* utf8;
  } cases[]{
      {0x00, 0x0020, " "},      {0x01, 0x263A, "\u263A"}, {0x0D, 0x266A, "\u266A"}, {0x1B, 0x2190, "\u2190"},
      {0x41, 0x0041, "A"},      {0x7F, 0x2302, "\u2302"}, {0x80, 0x00C7, "\u00C7"}, {0x9E, 0x20A7, "\u20A7"},
      {0xB0, 0x2591, "\u2591"}, {0xC4, 0x2500, "\u2500"}, {0xDB, 0x2588, "\u2588"}, {0xE1, 0x00DF, "\u00DF"},
      {0xFA, 0x00B7, "\u00B7"}, {0xFE, 0x25A0, "\u25A0"}, {0xFF, 0x00A0, "\u00A0"},
  };
  for (const auto& row : cases) {
    // The cast makes the trace print a number instead of a character.
    SCOPED_TRACE(static_cast<int>(row.byte));
    EXPECT_EQ(console::cp437_to_unicode(row.byte), row.code_point);
    EXPECT_EQ(console::cp437_to_utf8(row.byte), row.utf8);
  }
}

TEST(Cp437, NoFormAndAliases) {
  EXPECT_EQ(console::unicode_to_cp437(0x20AC), -1);  // euro sign
  EXPECT_EQ(console::unicode_to_cp437(0x1F600), -1);
  // An alias goes one way: byte 0xE1 shows as U+00DF, so a beta turned to CP437 and back reads as
  // sharp s.
  EXPECT_EQ(console::unicode_to_cp437(0x03B2), 0xE1);  // beta for sharp s
  EXPECT_EQ(console::unicode_to_cp437(' '), 0x20);
  EXPECT_EQ(console::unicode_to_cp437('\n'), '\n');
}

TEST(Screen, RowText) {
  console::Screen screen;
  EXPECT_EQ(screen.row_text(1), "");
  screen.set(1, 3, 0xC4, 7);
  screen.set(3, 3, 'x', 7);
  // 0xFF is the no-break space; row_text trims it like a blank, so the row comes out empty even
  // with its last column set.
  screen.set(80, 4, 0xFF, 7);
  EXPECT_EQ(screen.row_text(3), "\u2500 x");
  EXPECT_EQ(screen.row_text(4), "");
  // row_bytes neither converts nor trims: the glyph stays the byte 0xC4 and the row keeps its 80
  // columns.
  EXPECT_EQ(screen.row_bytes(3).substr(0, 4), "\xC4 x ");
  EXPECT_EQ(screen.row_bytes(3).size(), 80u);
}

// BBS terminals by TERM get CP437; KEL_CHARSET decides when it is set to a
// value it knows; everything else is UTF-8.
TEST(Charset, ChosenFromTermAndKelCharset) {
  using console::Charset;
  struct Case {
    const char* term;
    const char* kel_charset;
    Charset want;
  };
  // clang-format off
  const Case cases[] = {
      {"syncterm", nullptr, Charset::kCp437}, {"ansi-bbs", nullptr, Charset::kCp437},
      {"ansi", nullptr, Charset::kCp437},     {"pcansi", nullptr, Charset::kCp437},
      {"netrunner", nullptr, Charset::kCp437}, {"xterm-256color", nullptr, Charset::kUtf8},
      {"syncterm-256", nullptr, Charset::kUtf8}, {nullptr, nullptr, Charset::kUtf8},
      {"xterm", "cp437", Charset::kCp437},    {"syncterm", "utf-8", Charset::kUtf8},
      {"syncterm", "UTF8", Charset::kUtf8},   {"syncterm", "latin1", Charset::kCp437},
      {"xterm", "", Charset::kUtf8},
  };
  // clang-format on
  for (const Case& c : cases) {
    // A null stands for an unset variable and is replaced first, because a std::string cannot be
    // built from it.
    SCOPED_TRACE(std::string(c.term ? c.term : "(unset)") + " / " +
                 (c.kel_charset ? c.kel_charset : "(unset)"));
    EXPECT_EQ(console::terminal_charset(c.term, c.kel_charset), c.want);
  }
}

}  // namespace
