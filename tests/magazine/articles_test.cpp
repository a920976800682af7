// The article loader over small data files, and the article reader's key table.
#include <string>
#include <vector>

#include "tests/magazine/magazine_fixture.h"

namespace {

using std::string;

// A record for article 6, whose lead byte is the file's first byte.
string Record(const string& title, const string& author, const string& text) {
  return "\xFA" + title + "\xFA" + author + "\xFA" + text + "\xFA";
}

string Lines(int count) {
  string text;
  char line[32];
  for (int i = 1; i <= count; ++i) {
    std::snprintf(line, sizeof line, "line %03d\r\n", i);
    text += line;
  }
  return text;
}

string BufferRow(int row) { return string(Buffer[row], 81); }
string Padded(const string& s, size_t width) { return s + string(width - s.size(), ' '); }

class ArticlesTest : public MagazineTest {
 protected:
  void Load(const string& file) {
    OpenDataFile(file);
    article = 6;
    ASSERT_EQ(ReadInArticle(), 1);
  }
};

TEST_F(ArticlesTest, LoaderFields) {
  struct Case {
    const char* name;
    string file;
    string title, author;
    int lastline;
  };
  const string forty(40, 'T');
  // clang-format off
  const std::vector<Case> cases = {
      {"40-character title keeps 31", Record(forty, "Ann", "x\r\n"), string(31, 'T'), "Ann", 1},
      {"empty title", Record("", "Ann", "x\r\n"), "", "Ann", 1},
      {"0xFF ends the title", "\xFA" "Title\xFF" "Ann\xFA" "x\r\n", "Title", "Ann", 1},
      {"0xFF ends the author", "\xFA" "Title\xFA" "Ann\xFF" "x\r\n\xFA", "Title", "Ann", 1},
      {"CR and LF stored in the title", Record("A\r\nB", "Ann", ""), "A\r\nB", "Ann", 1},
      {"end of file inside the title", "\xFATit", "Tit", "", 1},
      {"lead byte is the last byte", "\xFA", "", "", 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.file);
    EXPECT_EQ(string(Title, 31), Padded(c.title, 31));
    EXPECT_EQ(string(Author, 31), Padded(c.author, 31));
    EXPECT_EQ(lastline, c.lastline);
    std::fclose(dfp);
    dfp = nullptr;
  }
}

TEST_F(ArticlesTest, LoaderText) {
  struct Case {
    const char* name;
    string text;
    int lastline;
    std::vector<string> rows;  // expected first rows, padded to 81
  };
  const string s80(80, 'a'), s81(81, 'b'), s85(85, 'c');
  // clang-format off
  const std::vector<Case> cases = {
      {"empty text", "", 1, {""}},
      {"one line without CR LF", "only", 1, {"only"}},
      {"second line without CR LF is never shown", "one\r\ntwo", 1, {"one", "two"}},
      {"80 characters fill columns 0-79", s80 + "\r\n", 1, {s80}},
      {"81 characters fill a row, then an empty row", s81 + "\r\n", 2, {s81, ""}},
      {"85 characters wrap after 81", s85 + "\r\n", 2, {string(81, 'c'), "cccc"}},
      {"LF without CR keeps the column", "abc\ndef\r\n", 2, {"abc", "   def"}},
      {"CR without LF overwrites", "abcdef\rXY\r\n", 1, {"XYcdef"}},
      {"TAB at column 10 moves 5", string(10, 'x') + "\tY\r\n", 1, {string(10, 'x') + "     Y"}},
      {"TAB at column 78 ends the row", string(78, 'x') + "\tY\r\n", 2, {string(78, 'x'), "Y"}},
      {"0x1A is an ordinary glyph", "a\x1A" "b\r\n", 1, {"a\x1A" "b"}},
      {"0xFF ends the text", "one\r\ntwo\xFFthree\r\n", 1, {"one", "two"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(Record("T", "A", c.text));
    EXPECT_EQ(lastline, c.lastline);
    for (size_t r = 0; r < c.rows.size(); ++r)
      EXPECT_EQ(BufferRow(static_cast<int>(r)), Padded(c.rows[r], 81)) << r;
    std::fclose(dfp);
    dfp = nullptr;
  }
}

TEST_F(ArticlesTest, LoaderStopsAfter200Rows) {
  Load(Record("T", "A", Lines(250)));
  EXPECT_EQ(lastline, 200);
  EXPECT_EQ(BufferRow(199).substr(0, 8), "line 200");
}

TEST_F(ArticlesTest, OffsetBeyondTheEndIsABlankArticle) {
  OpenDataFile(Record("T", "A", "x\r\n"));
  TextOff[5] = 100000;
  article = 6;
  EXPECT_EQ(ReadInArticle(), 1);
  EXPECT_EQ(string(Title, 31), string(31, ' '));
  EXPECT_EQ(lastline, 1);
}

TEST_F(ArticlesTest, FailedSeekReportsOverTheMainMenu) {
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "seek before the start" : "file not open");
    if (open) {
      OpenDataFile(Record("T", "A", "x\r\n"));
      TextOff[5] = -10;
    }
    article = 6;
    Title[0] = 'X';
    EXPECT_EQ(ReadInArticle(), -1);
    EXPECT_EQ(Text(1, 1, 7), "ERROR: ");
    EXPECT_EQ(Attr(1, 1), 0x8C);  // blinking light red
    EXPECT_EQ(Text(8, 1, 20), "cannot find article!");
    EXPECT_EQ(Attr(8, 1), 0x0C);
    EXPECT_EQ(console::wherey(), 2);  // "\n" moved down, not back
    EXPECT_EQ(console::wherex(), 28);
    EXPECT_EQ(Text(40, 3, 19), TBStrings[0]);  // the main menu is behind it
    EXPECT_EQ(string(Title, 31), string(31, ' '));
    EXPECT_EQ(lastline, 0);
  }
}

// The article reader, driven by a key script; each frame is the screen the
// reader sees while it waits for the next key.
class ReaderTest : public MagazineTest {
 protected:
  struct State {
    int first_line;  // number shown on row 6
    string percent;  // cells (71..73,23)
  };

  // Opens article 6 (menu 2, entry 1) of `lines` lines, types `keys` and
  // Esc, and gives the state after each key (the first is before any key).
  std::vector<State> Run(int lines, const char* keys) {
    OpenDataFile(Record("Title Of Mine", "Ann", Lines(lines)));
    currentmenu = 2;
    currentselect = 1;
    EXPECT_TRUE(fe->push_named(keys));
    fe->push_named("Esc");
    fe->keep_frames = true;
    ShowArticle();
    std::vector<State> states;
    for (const auto& frame : fe->frames) {
      const string row6 = frame.screen.row_bytes(6);
      states.push_back({row6.rfind("line ", 0) == 0 ? std::stoi(row6.substr(5, 3)) : 0,
                        frame.screen.row_bytes(23).substr(70, 3)});
    }
    return states;
  }
};

TEST_F(ReaderTest, KeyTable) {
  struct Case {
    const char* name;
    int lines;
    const char* keys;
    std::vector<string> percents;  // before the first key, then after each
    std::vector<int> first_lines;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"15 lines", 15, "Down Down Up Up", {"  0", "100", "100", "  0", "  0"}, {1, 2, 2, 1, 1}},
      {"14 lines: nothing moves", 14, "Down PgDn End Up", {"100", "100", "100", "100", "100"}, {1, 1, 1, 1, 1}},
      {"10 lines: nothing moves", 10, "Up Down PgUp PgDn Home End", {"100", "100", "100", "100", "100", "100", "100"},
       {1, 1, 1, 1, 1, 1, 1}},
      {"200 lines", 200, "PgDn End Home", {"  0", " 13", "100", "  0"}, {1, 14, 187, 1}},
      {"PgUp from 15, 16, 17 and 18", 200, "Down PgUp Down PgUp Down PgUp Down PgUp",
       {"  0", "  7", "  7", "  8", "  8", "  8", "  8", "  9", "  0"}, {1, 2, 2, 3, 3, 4, 4, 5, 1}},
      {"PgUp from 30 goes to 17", 200, "End Home PgDn Down Down Down PgUp",
       {"  0", "100", "  0", " 13", " 14", " 14", " 15", "  8"}, {1, 187, 1, 14, 15, 16, 17, 4}},
      {"PgDn one below the end", 15, "PgDn", {"  0", "100"}, {1, 2}},
      {"other keys are ignored", 30, "F1 a Space Enter", {"  0", "  0", "  0", "  0", "  0"}, {1, 1, 1, 1, 1}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fe->frames.clear();
    const std::vector<State> states = Run(c.lines, c.keys);
    // One frame per wait: before each key and before the Esc; the Esc's
    // redraw of the main menu comes last.
    ASSERT_GE(states.size(), c.percents.size());
    for (size_t i = 0; i < c.percents.size(); ++i) {
      EXPECT_EQ(states[i].percent, c.percents[i]) << "after key " << i;
      EXPECT_EQ(states[i].first_line, c.first_lines[i]) << "after key " << i;
    }
    std::fclose(dfp);
    dfp = nullptr;
  }
}

TEST_F(ReaderTest, TitleAuthorColoursAndText) {
  OpenDataFile(Record("Kelmarith Theme\x82", "Ann", string(81, 'z') + "\r\n" + Lines(20)));
  currentmenu = 2;
  currentselect = 1;
  fe->push_named("Esc");
  fe->keep_frames = true;
  ShowArticle();
  const console::Screen& s = fe->frames.front().screen;
  EXPECT_EQ(s.row_bytes(22).substr(14, 31), Padded("Kelmarith Theme\x82", 31));
  EXPECT_EQ(s.attr(15, 22), 0x0F);  // K
  EXPECT_EQ(s.attr(16, 22), 0x07);  // e
  EXPECT_EQ(s.attr(24, 22), 0x0F);  // blank between words
  EXPECT_EQ(s.attr(30, 22), 0x0F);  // 0x82
  EXPECT_EQ(s.attr(45, 22), 0x0F);  // filling blank
  EXPECT_EQ(s.row_bytes(23).substr(14, 3), "Ann");
  EXPECT_EQ(s.row_bytes(23).substr(70, 3), "  0");
  EXPECT_EQ(s.attr(71, 23), 0x0F);
  // Line 1 has 81 characters: higher up in the window only 80 show.
  EXPECT_EQ(s.row_bytes(6), string(80, 'z'));
  EXPECT_EQ(s.attr(1, 6), 0x09);
  // A full 81-character row is followed by the empty row its LF ends, which
  // also covers the 81st cell.
  EXPECT_EQ(s.row_bytes(7), string(80, ' '));
  EXPECT_EQ(s.row_bytes(8).substr(0, 8), "line 001");
  EXPECT_FALSE(s.cursor_visible);
  // Esc: back to the main menu, which still shows menu 2.
  EXPECT_EQ(Attr(59, 3), 0x0F);
  EXPECT_EQ(Text(55, 9, 9), "KELMARITH");
}

TEST_F(ReaderTest, EmptyArticleShowsOneBlankLine) {
  OpenDataFile(Record("T", "A", ""));
  currentmenu = 2;
  currentselect = 1;
  fe->push_named("Esc");
  fe->keep_frames = true;
  ShowArticle();
  const console::Screen& s = fe->frames.front().screen;
  EXPECT_EQ(s.row_bytes(23).substr(70, 3), "100");
  EXPECT_EQ(s.row_bytes(6), string(80, ' '));
  EXPECT_EQ(s.attr(1, 6), 0x09);
  EXPECT_EQ(s.attr(1, 7), 0x09);  // the line's 81st cell
  EXPECT_EQ(s.attr(2, 7), 0x07);
}

TEST_F(ReaderTest, The81stCharacterShowsBelowTheBottomRow) {
  OpenDataFile(Record("T", "A", Lines(13) + string(80, 'q') + "Z\r\n"));
  currentmenu = 2;
  currentselect = 1;
  fe->push_named("Esc");
  fe->keep_frames = true;
  ShowArticle();
  EXPECT_EQ(fe->frames.front().screen.ch(1, 20), 'Z');
}

TEST_F(ReaderTest, FailedLoadLeavesTheMenuAndReport) {
  currentmenu = 2;  // dfp is not open
  currentselect = 3;
  ShowArticle();
  EXPECT_EQ(article, 8);
  EXPECT_EQ(Text(1, 1, 7), "ERROR: ");
  EXPECT_EQ(Text(59, 3, 18), TBStrings[1]);
  EXPECT_NE(Text(7, 22, 7), "Title :");  // no reader screen behind it
}

}  // namespace
