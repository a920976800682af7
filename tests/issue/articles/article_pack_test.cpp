// The article packer: what it refuses in a source (with file, line, column
// and excess in the message), how it lays records out, and that the issue's
// own articles pack into a file the loader can read.
#include "issue/articles/article_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "articles/textoff.h"
#include "menus/menu_tables.h"
#include "tests/support/helpers.h"

namespace {

using article_pack::Article;
using article_pack::PackError;

std::string all_problems(const PackError& e) {
  std::string text;
  for (const std::string& p : e.problems()) text += p + "\n";
  return text;
}

// The problems a source gives, or "" when it converts.
std::string problems_of(const std::string& source) {
  try {
    article_pack::parse_article("x.txt", source, 1);
    return "";
  } catch (const PackError& e) {
    return all_problems(e);
  }
}

std::string header(const std::string& title = "T", const std::string& author = "A") {
  return "Title: " + title + "\nAuthor: " + author + "\n\n";
}

std::string lines_of(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line\n";
  return text;
}

TEST(ArticleSource, RefusesWhatTheFileCannotHold) {
  struct Row {
    const char* name;
    std::string source;
    const char* problem;  // expected within the message
  };
  // Lengths and columns count characters, not bytes: 35 plain letters and one two-byte letter are
  // 37 bytes but 36 characters, and a sign after a two-byte letter stands at column 2. One literal
  // is split before its b, because b is a hex digit and would be read as part of the \xA0 escape.
  const Row rows[] = {
      {"title of 32", header(std::string(32, 'T')),
       "x.txt:1: title is 32 characters, 1 over the limit of 31"},
      {"author of 35 counts characters, not bytes", header("T", std::string(35, 'e') + "\xC3\xA9"),
       "x.txt:2: author is 36 characters, 5 over the limit of 31"},
      {"line of 83", header() + "ok\n" + std::string(83, 'x') + "\n",
       "x.txt:5: line is 83 characters, 3 over the limit of 80"},
      {"201 lines", header() + lines_of(201), "x.txt: text is 201 lines, 1 over the limit of 200"},
      {"middle dot is the end marker", header("Hello \xC2\xB7 Bye"),
       "x.txt:1:14: '\xC2\xB7' (U+00B7) becomes byte 0xFA"},
      {"no-break space is 0xFF",
       header() + "a\xC2\xA0"
                  "b\n",
       "x.txt:4:2: '\xC2\xA0' (U+00A0) becomes byte 0xFF"},
      {"note glyph is a carriage return in a text", header() + "la \xE2\x99\xAA\n",
       "x.txt:4:4: '\xE2\x99\xAA' (U+266A) becomes byte 0x0D"},
      {"circle glyph is a tab in a text", header() + "\xE2\x97\x8B\n",
       "x.txt:4:1: '\xE2\x97\x8B' (U+25CB) becomes byte 0x09"},
      {"bullet rings the bell in a title", header("\xE2\x80\xA2 News"),
       "x.txt:1:8: '\xE2\x80\xA2' (U+2022) becomes byte 0x07"},
      {"no code page 437 form, column after a two-byte letter", header() + "\xC3\xA9\xE2\x82\xAC\n",
       "x.txt:4:2: '\xE2\x82\xAC' (U+20AC) has no code page 437 form"},
      {"curly quote", header() + "it\xE2\x80\x99s\n",
       "x.txt:4:3: '\xE2\x80\x99' (U+2019) has no code page 437 form"},
      {"tab", header() + "\tindented\n", "x.txt:4:1: tab character"},
      {"control character", header() + "a\x1b[31m\n", "x.txt:4:2: control character U+001B"},
      {"overlong UTF-8", header() + "a\xC0\xAF\n", "x.txt:4:2: not valid UTF-8"},
      {"cut-off UTF-8 at the end", header() + "a\xE2\x94", "x.txt:4:2: not valid UTF-8"},
      {"no title line", "Author: A\n\ntext\n", "x.txt:1: expected a line \"Title: ...\""},
      {"no empty line after the header", "Title: T\nAuthor: A\ntext\n", "x.txt:3: expected an empty line"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(problems_of(row.source).find(row.problem), std::string::npos) << problems_of(row.source);
  }
}

TEST(ArticleSource, ListsEveryProblemAtOnce) {
  const std::string problems =
      problems_of(header(std::string(40, 'T')) + std::string(81, 'x') + "\n\xE2\x82\xAC\n");
  EXPECT_NE(problems.find(":1: title is 40"), std::string::npos) << problems;
  EXPECT_NE(problems.find(":4: line is 81"), std::string::npos) << problems;
  EXPECT_NE(problems.find(":5:1: '"), std::string::npos) << problems;
}

TEST(ArticleSource, ConvertsWhatFitsExactly) {
  // Limits reached but not passed; Windows line ends and a BOM; blanks that
  // would show as nothing dropped; glyphs that are controls elsewhere kept
  // where they are plain characters.
  const std::string source =
      "\xEF\xBB\xBFTitle:  Hello \xE2\x88\x99 Goodbye  \r\n"
      "Author: " +
      std::string(31, 'a') + "\r\n\r\n" + std::string(80, 'x') +
      "\r\n"
      "\xE2\x80\xA2 caf\xC3\xA9 \xE2\x96\x91\xE2\x99\xAB   \r\n"
      "\r\n"
      "last\n\n  \n\n";
  const Article a = article_pack::parse_article("x.txt", source, 4);
  // The sign in this title is U+2219, which becomes 0xF9. The similar U+00B7 becomes 0xFA, the end
  // marker, and is refused. The blanks around the title are gone.
  EXPECT_EQ(a.title, "Hello \xF9 Goodbye");
  EXPECT_EQ(a.author, std::string(31, 'a'));
  // Seven lines follow the header and four remain: the empty line between two lines of text stays,
  // the empty and blank ones after "last" go. The test stops here on a mismatch, as the lines are
  // indexed below.
  ASSERT_EQ(a.lines.size(), 4u);
  EXPECT_EQ(a.lines[0], std::string(80, 'x'));
  // Byte 0x07 may stand in a text line, though a title that holds it is refused.
  EXPECT_EQ(a.lines[1], "\x07 caf\x82 \xB0\x0E");
  EXPECT_EQ(a.lines[2], "");
  EXPECT_EQ(a.lines[3], "last");

  EXPECT_EQ(problems_of(header() + lines_of(200)), "");
  // With nothing in it a record still takes four bytes: the lead byte and the markers after title,
  // author and text.
  EXPECT_EQ(article_pack::parse_article("x.txt", header("", ""), 1).record_size(), 4u);
}

// A leading two-digit number is read as decimal, so 03 gives 3. The other names give 0, which
// shipped_sources takes to mean "not an article"; a single digit, as in 7.txt, is not enough.
TEST(ArticleSource, NumberComesFromTheFileName) {
  EXPECT_EQ(article_pack::number_from_name("03-sites-and-members.txt"), 3);
  EXPECT_EQ(article_pack::number_from_name("10-love.txt"), 10);
  EXPECT_EQ(article_pack::number_from_name("README.md"), 0);
  EXPECT_EQ(article_pack::number_from_name("7.txt"), 0);
}

// Builds an article without parse_article, so a test sets the exact record size: four marker
// bytes, two bytes of author, the title, and each line with its two-byte line end.
Article article(int number, std::string title, std::vector<std::string> lines) {
  Article a;
  a.number = number;
  a.source = std::to_string(number) + ".txt";
  a.title = std::move(title);
  a.author = "Au";
  a.lines = std::move(lines);
  return a;
}

TEST(ArticlePack, LaysRecordsOutAtTheirOffsets) {
  // Article 2 comes first in the file; article 1's lead byte is at 20 and
  // the bytes before it are filler.
  const std::int32_t offsets[] = {20, 0};
  const std::vector<Article> articles = {article(1, "One", {"ab", ""}), article(2, "Two", {})};
  const article_pack::Packed packed = article_pack::pack(articles, offsets, 2);
  // Article 2 takes 1 + 3 + 1 + 2 + 1 + 1 = 9 bytes, so 11 bytes of filler bring the next lead
  // byte to 20. Each text line ends in CR LF, the empty one too. The literals break before "Au"
  // and "ab" because A and a are hex digits and would extend the \xFA escape.
  const std::string expected = std::string(
                                   "\xFATwo\xFA"
                                   "Au\xFA\xFA") +
                               std::string(11, '\xFA') +
                               "\xFAOne\xFA"
                               "Au\xFA"
                               "ab\r\n\r\n\xFA";
  EXPECT_EQ(packed.bytes, expected);
  ASSERT_EQ(packed.records.size(), 2u);
  // Records are listed in file order, not by number. The room runs from one lead byte to the next
  // and so includes the filler: 20 bytes for a record of 9.
  EXPECT_EQ(packed.records[0].number, 2);
  EXPECT_EQ(packed.records[0].size, 9u);
  EXPECT_EQ(packed.records[0].room, 20u);
  EXPECT_EQ(packed.records[1].lead, 20u);
}

TEST(ArticlePack, RecordMustEndBeforeTheNextLeadByte) {
  // Article 1 at 0 with a room of 20 bytes: 4 + "Au" + 14 fits exactly.
  const std::int32_t offsets[] = {0, 20};
  // A record of 20 bytes fills bytes 0 to 19, right up to the next lead byte. Three more letters
  // in the title make it 23.
  const Article fits = article(1, std::string(14, 'T'), {});
  const Article longer = article(1, std::string(17, 'T'), {});
  ASSERT_EQ(fits.record_size(), 20u);
  EXPECT_NO_THROW(article_pack::pack({fits, article(2, "", {})}, offsets, 2));
  try {
    article_pack::pack({longer, article(2, "", {})}, offsets, 2);
    FAIL() << "a record of 23 bytes went into a room of 20";
  } catch (const PackError& e) {
    ASSERT_EQ(e.problems().size(), 1u);
    EXPECT_NE(e.problems()[0].find("1.txt: article 1"), std::string::npos) << e.what();
    EXPECT_NE(e.problems()[0].find("record is 23 bytes, 3 over its room of 20 "
                                   "(lead byte at 0, next record at 20); shorten it by 3 bytes"),
              std::string::npos)
        << e.what();
  }
}

// Each row breaks one rule. The packer is told there are two articles, so the sources must be
// numbered 1 and 2, once each, and the two offsets must differ.
TEST(ArticlePack, EveryArticleOnceAndEachOffsetOnce) {
  struct Row {
    const char* name;
    std::vector<Article> articles;
    std::vector<std::int32_t> offsets;
    const char* problem;
  };
  // clang-format off
  const Row rows[] = {
      {"missing", {article(1, "a", {})}, {0, 100}, "article 2 (menu 1 entry 2, \"Submission Information\") has no source file"},
      {"twice", {article(1, "a", {}), article(2, "b", {}), article(2, "c", {})}, {0, 100},
       "2.txt: article 2 is also 2.txt"},
      {"beyond the menus", {article(1, "a", {}), article(2, "b", {}), article(3, "c", {})}, {0, 100},
       "article 3 has no menu entry"},
      {"shared offset", {article(1, "a", {}), article(2, "b", {})}, {50, 50},
       "articles 1 and 2 share the offset 50"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      article_pack::pack(row.articles, row.offsets, 2);
      // ADD_FAILURE lets the loop go on, where FAIL would leave the test and skip the later rows.
      ADD_FAILURE() << "packed";
    } catch (const PackError& e) {
      EXPECT_NE(all_problems(e).find(row.problem), std::string::npos) << e.what();
    }
  }
}

// --- the issue's own articles ---------------------------------------------

std::vector<std::filesystem::path> shipped_sources() {
  std::vector<std::filesystem::path> files;
  // Files without an article number are passed over. A directory lists its entries in no fixed
  // order, so callers take the number from the name, not from the position.
  for (const auto& entry : std::filesystem::directory_iterator(KEL_ARTICLES_DIR))
    if (article_pack::number_from_name(entry.path().filename().string()) > 0) files.push_back(entry.path());
  return files;
}

// Reads a field the way the magazine does: up to 0xFA, 0xFF or the end.
std::string read_field(const std::string& file, std::size_t& at) {
  // The position is moved past the marker, so repeated calls, begun just after a lead byte, give
  // the title, the author and the text in turn.
  std::string field;
  while (at < file.size() && file[at] != '\xFA' && file[at] != '\xFF') field += file[at++];
  ++at;  // the marker
  return field;
}

TEST(ShippedArticles, EveryRecordReadsBackFromItsOffsetInsideItsRoom) {
  const int count = NumSelect[0] + NumSelect[1];
  const std::vector<std::filesystem::path> files = shipped_sources();
  ASSERT_EQ(files.size(), static_cast<std::size_t>(count));
  const std::string file = article_pack::pack_issue(files).bytes;

  // Offsets stand in article order, which need not be file order, so a sorted copy is used to find
  // the record that comes next in the file.
  std::vector<std::int32_t> leads(TextOff, TextOff + count);
  std::sort(leads.begin(), leads.end());
  int long_articles = 0;
  for (const std::filesystem::path& path : files) {
    const int number = article_pack::number_from_name(path.filename().string());
    SCOPED_TRACE(path.filename().string());
    std::ifstream in(path, std::ios::binary);
    std::stringstream source;
    source << in.rdbuf();
    const Article expected = article_pack::parse_article(path.string(), source.str(), number);

    // The offset points at the lead byte; the title starts one byte later.
    std::size_t at = static_cast<std::size_t>(TextOff[number - 1]) + 1;
    EXPECT_EQ(read_field(file, at), expected.title);
    EXPECT_EQ(read_field(file, at), expected.author);
    const std::string text = read_field(file, at);
    // read_field has stepped past the marker that ends the text, so the record's last byte is one
    // back.
    const std::size_t final_marker = at - 1;
    std::string lines;
    for (const std::string& line : expected.lines) lines += line + "\r\n";
    EXPECT_EQ(text, lines);
    EXPECT_FALSE(expected.title.empty());
    EXPECT_FALSE(expected.lines.empty());
    if (expected.lines.size() > 14) ++long_articles;

    // upper_bound skips the article's own offset and gives the next larger one. The record has to
    // end before it, and the record with the largest offset has to end the file, with nothing
    // after its marker.
    const auto next = std::upper_bound(leads.begin(), leads.end(), TextOff[number - 1]);
    if (next != leads.end())
      EXPECT_LT(final_marker, static_cast<std::size_t>(*next));
    else
      EXPECT_EQ(final_marker, file.size() - 1);
  }
  // Scrolling and the read percentage need articles longer than a window.
  EXPECT_GE(long_articles, 3);
}

TEST(ShippedArticles, ToolWritesTheSameFileEveryTimeAndNothingOnFailure) {
  const harness::TempDir dir("kel-pack-articles");
  std::vector<std::string> sources;
  for (const std::filesystem::path& f : shipped_sources()) sources.push_back(f.string());
  std::string stderr_text;
  // Each run replaces stderr_text, so a check on it speaks of the latest run.
  const auto run = [&](const std::string& out, const std::vector<std::string>& files) {
    std::vector<std::string> args{KEL_PACK_TOOL, "-o", (dir / out).string()};
    args.insert(args.end(), files.begin(), files.end());
    const harness::ProgramRun run = harness::run_program(args);
    stderr_text = run.err;
    return run.exit_code;
  };
  const auto slurp = [](const std::filesystem::path& p) { return harness::read_file(p); };

  ASSERT_EQ(run("a.dat", sources), 0);
  ASSERT_EQ(run("b.dat", sources), 0);
  const std::string a = slurp(dir / "a.dat");
  EXPECT_EQ(a, slurp(dir / "b.dat"));
  EXPECT_EQ(a, article_pack::pack_issue(shipped_sources()).bytes);

  // A source with a title over the limit: the message names it, the earlier
  // file stays as it was and no temporary is left behind.
  std::filesystem::copy(KEL_ARTICLES_DIR, dir / "src");
  const std::filesystem::path bad = dir / "src" / "07-kelmarith-theme.txt";
  ASSERT_TRUE(std::filesystem::exists(bad));
  // The stream is a temporary, closed at the end of this statement, so the whole file is written
  // before the tool reads it.
  std::ofstream(bad, std::ios::binary) << "Title: " << std::string(33, 'K') << "\nAuthor: x\n\nla\n";
  std::vector<std::string> bad_sources;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "src"))
    if (article_pack::number_from_name(entry.path().filename().string()) > 0)
      bad_sources.push_back(entry.path().string());
  // This run has the same output name as the first, so a tool that emptied its output before
  // checking the sources would lose the good file.
  EXPECT_NE(run("a.dat", bad_sources), 0);
  EXPECT_NE(stderr_text.find("07-kelmarith-theme.txt:1: title is 33 characters, 2 over the limit of 31"),
            std::string::npos)
      << stderr_text;
  EXPECT_EQ(slurp(dir / "a.dat"), a);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.dat.tmp"));
}

}  // namespace
