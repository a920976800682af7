// Conversion of article sources to code page 437 and the layout of the
// article data file. Problems are collected rather than thrown one at a
// time, so one run of the packer lists everything there is to shorten.
#include "issue/articles/article_pack.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>

#include "articles/textoff.h"
#include "console/screen.h"
#include "menus/menu_tables.h"

namespace article_pack {

namespace {

// Turns UTF-8 article sources into code page 437 records and places each at an offset taken from a
// table. pack_issue reads the files and gets each number from the file name, parse_article
// converts and measures one source, and pack sorts the articles by offset and appends their
// records to one string. Source problems stop the run before pack is called, so layout problems
// show up only once every source parses. The bytes pack appends must agree with
// Article::record_size, because the room check relies on that figure.
std::string join_lines(const std::vector<std::string>& problems) {
  std::string all;
  for (const std::string& p : problems) all += p + "\n";
  return all;
}

// Four digits is a minimum, not a maximum: 0xB7 gives "U+00B7" and 0x1F600 gives "U+1F600". The
// buffer holds the longest result, eight digits and the prefix.
std::string hex_code(char32_t c) {
  char out[16];
  std::snprintf(out, sizeof out, "U+%04X", static_cast<unsigned>(c));
  return out;
}

// Menu strings are code page 437 bytes while messages are UTF-8, so menu_label passes them through
// here before quoting them.
std::string cp437_text(std::string_view bytes) {
  std::string out;
  for (char b : bytes) out += console::cp437_to_utf8(static_cast<std::uint8_t>(b));
  return out;
}

// Decodes one UTF-8 sequence at `at`; nullopt for a malformed one (overlong
// forms, surrogates and values past U+10FFFF included).
std::optional<char32_t> decode_one(std::string_view s, std::size_t& at) {
  // Goes through unsigned char because plain char may be signed, and bytes from 0x80 up would then
  // compare as negative.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Needs at < s.size(); the loop in convert guarantees it.
  const unsigned char lead = byte(at);
  int extra;
  char32_t c;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    // The range starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII. For
    // the bytes C2 B7, c starts as 0x02, and the loop below makes it (0x02 << 6) | 0x37 = 0xB7.
    extra = 1, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, c = lead & 0x07;
  } else {
    // A stray continuation byte or impossible lead uses up one byte, so the caller's loop moves on
    // and tries the next byte as a new lead.
    ++at;
    return std::nullopt;
  }
  std::size_t i = at + 1;
  for (int k = 0; k < extra; ++k, ++i) {
    if (i >= s.size() || (byte(i) & 0xC0) != 0x80) {
      // Stops on the offending byte without consuming it. For E2 41 the caller reports one problem
      // and then still reads the 'A'.
      at = i;
      return std::nullopt;
    }
    c = (c << 6) | (byte(i) & 0x3F);
  }
  at = i;
  // Indexed by the number of continuation bytes: the smallest value that needs that many. E0 80 80
  // decodes to 0, below 0x800, and is refused as overlong. The upper limit is still needed because
  // a lead of 0xF4 can reach 0x13FFFF.
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (c < kSmallest[extra] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
  return c;
}

// Where a piece of the source is; line and column are 1-based.
struct Place {
  // Borrowed from the caller, so a Place must not outlive the name it was built with.
  std::string_view source;
  int line;
  std::string at(int column) const {
    return std::string(source) + ":" + std::to_string(line) + ":" + std::to_string(column);
  }
  std::string at() const { return std::string(source) + ":" + std::to_string(line); }
};

// Selects the rules in misreading, which only asks whether the field is kText; title and author
// are treated alike.
enum class Field { kTitle, kAuthor, kText };

// Bytes that are not text where they stand: the markers everywhere, the
// layout controls in the text, and the controls that the console's character
// output obeys (bell, backspace, line feed, carriage return) in the title
// and author, which are written through it.
const char* misreading(unsigned char b, Field field) {
  if (b == kEndMarker) return "byte 0xFA, the marker that ends a field";
  if (b == kFileEnd) return "byte 0xFF, which ends a field like the marker 0xFA";
  // convert refuses source characters below 0x20 before it gets here, so these bytes arise only as
  // the code page's pictures for other characters, such as the bullet U+2022 for 0x07. A null
  // result means the byte may stand.
  switch (b) {
    case 0x09: return field == Field::kText ? "byte 0x09, read as a tab" : nullptr;
    case 0x0A: return "byte 0x0A, read as a line feed";
    case 0x0D: return "byte 0x0D, read as a carriage return";
    case 0x07:
      return field == Field::kText ? nullptr : "byte 0x07, which rings the bell in a title or author";
    case 0x08: return field == Field::kText ? nullptr : "byte 0x08, a backspace in a title or author";
    default: return nullptr;
  }
}

// Converts one line of source (without its line end) to code page 437.
std::string convert(std::string_view utf8, Place place, int first_column, Field field,
                    std::vector<std::string>& problems) {
  // Each accepted character adds exactly one byte, so callers can compare the size with a limit in
  // characters. Refused characters add nothing, so a line with problems may measure shorter than
  // its source.
  std::string out;
  int column = first_column;
  // decode_one advances at, while column advances once per pass, also after a continue. Columns
  // therefore count characters, not bytes, and a malformed sequence counts as one.
  for (std::size_t at = 0; at < utf8.size(); ++column) {
    const std::optional<char32_t> c = decode_one(utf8, at);
    if (!c) {
      problems.push_back(place.at(column) + ": not valid UTF-8");
      continue;
    }
    // Tested before the control range, which would also catch a tab but without saying how to
    // replace it.
    if (*c == U'\t') {
      problems.push_back(place.at(column) + ": tab character; indent with spaces");
      continue;
    }
    // 0xA0 is left out on purpose: the code page has a byte for the no-break space, and misreading
    // refuses that byte with a better hint.
    if (*c < 0x20 || *c == 0x7F || (*c >= 0x80 && *c < 0xA0)) {
      problems.push_back(place.at(column) + ": control character " + hex_code(*c) + " is not text");
      continue;
    }
    const int b = console::unicode_to_cp437(*c);
    if (b < 0) {
      problems.push_back(place.at(column) + ": '" + console::utf8_of(*c) + "' (" + hex_code(*c) +
                         ") has no code page 437 form");
      continue;
    }
    if (const char* why = misreading(static_cast<unsigned char>(b), field)) {
      std::string hint;
      // U+00B7 becomes 0xFA, the end marker itself, while the similar-looking U+2219 has its own
      // byte, 0xF9.
      if (*c == 0xB7) hint = "; use '\u2219' (U+2219) for a middle dot";
      if (*c == 0xA0) hint = "; use a plain space";
      problems.push_back(place.at(column) + ": '" + console::utf8_of(*c) + "' (" + hex_code(*c) +
                         ") becomes " + why + hint);
      continue;
    }
    out += static_cast<char>(b);
  }
  return out;
}

// Call only with size above limit, since the unsigned subtraction would wrap otherwise. A title of
// 33 against 31 reads "2 over the limit of 31".
std::string over(std::string_view what, std::size_t size, std::size_t limit, std::string_view unit) {
  return std::string(what) + " is " + std::to_string(size) + " " + std::string(unit) + ", " +
         std::to_string(size - limit) + " over the limit of " + std::to_string(limit);
}

// A header line "Key: value"; the value with blanks around it trimmed.
std::optional<std::string_view> header_value(std::string_view line, std::string_view key, int& value_column) {
  if (!line.starts_with(key)) return std::nullopt;
  std::size_t at = key.size();
  while (at < line.size() && line[at] == ' ') ++at;
  std::size_t end = line.size();
  while (end > at && line[end - 1] == ' ') --end;
  // For "Title: Hi" the value starts at index 7, so the column is 8. A key with nothing after it
  // gives an empty value, not nullopt, and so counts as present.
  value_column = static_cast<int>(at) + 1;  // ASCII so far: bytes are columns
  return line.substr(at, end - at);
}

// The results are views into text, which must stay alive as long as they are used. "a\nb\n" gives
// two lines, not three, and an empty text gives none.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);  // CR LF sources read the same
    lines.push_back(line);
    // Must come before the next step: npos + 1 wraps to 0, which would remove nothing and repeat
    // the last line forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The menu entry an article number stands for, for messages.
std::string menu_label(int number) {
  // Numbers run on from the first menu into the second. With five entries in the first, article 7
  // fails 7 < 6, first becomes 6, and the result is menu 2 entry 2. The number must be at least 1,
  // which pack ensures before asking.
  int first = 1;
  for (int m = 0; m < 2; ++m) {
    if (number < first + NumSelect[m])
      return "menu " + std::to_string(m + 1) + " entry " + std::to_string(number - first + 1) + ", \"" +
             cp437_text(SELStrings[m][number - first]) + "\"";
    first += NumSelect[m];
  }
  return "no menu entry";
}

std::string name_of(const Article& a) {
  return a.source + ": article " + std::to_string(a.number) + " (" + menu_label(a.number) + ")";
}

}  // namespace

// The base class is initialized before problems_, so join_lines reads the vector before the move
// empties it.
PackError::PackError(std::vector<std::string> problems)
    : std::runtime_error(join_lines(problems)), problems_(std::move(problems)) {}

// Must count exactly what pack appends. A title of 5, an author of 4 and lines of 10 and 0
// characters give 13 + 12 + 2 = 27 bytes.
std::size_t Article::record_size() const {
  std::size_t size = 1 + title.size() + 1 + author.size() + 1 + 1;
  for (const std::string& line : lines) size += line.size() + 2;
  return size;
}

int number_from_name(std::string_view file_name) {
  int number = 0;
  std::size_t at = 0;
  // Reading at most four digits keeps the number far from overflow. In "12345-x.txt" the scan
  // stops at the 5, which is not a '-', so the result is 0.
  while (at < file_name.size() && at < 4 && file_name[at] >= '0' && file_name[at] <= '9')
    number = number * 10 + (file_name[at++] - '0');
  if (at == 0 || at >= file_name.size() || file_name[at] != '-') return 0;
  return number;
}

// The number is stored unchecked; pack decides whether it has a menu entry.
Article parse_article(std::string_view source_name, std::string_view utf8, int number) {
  Article article;
  article.number = number;
  article.source = std::string(source_name);
  std::vector<std::string> problems;

  // Left in place, these bytes would stand before "Title:" and the header would not match.
  if (utf8.starts_with("\xEF\xBB\xBF")) utf8.remove_prefix(3);  // a BOM some editors write
  std::vector<std::string_view> lines = split_lines(utf8);
  // Lines past the end read as empty, so a source that is too short gets the ordinary header
  // messages.
  const auto line_at = [&](std::size_t i) { return i < lines.size() ? lines[i] : std::string_view(); };

  struct HeaderField {
    std::string_view key;
    std::string* value;
    Field field;
    const char* what;
  };
  // Entry i is looked for on source line i + 1, so the order here is the order in the file.
  // Another header would also move the loop bound and the line where the text starts.
  const HeaderField headers[] = {{"Title:", &article.title, Field::kTitle, "title"},
                                 {"Author:", &article.author, Field::kAuthor, "author"}};
  for (std::size_t i = 0; i < 2; ++i) {
    const Place place{source_name, static_cast<int>(i) + 1};
    int column = 1;
    const auto value = header_value(line_at(i), headers[i].key, column);
    if (!value) {
      problems.push_back(place.at() + ": expected a line \"" + std::string(headers[i].key) + " ...\"");
      continue;
    }
    *headers[i].value = convert(*value, place, column, headers[i].field, problems);
    if (headers[i].value->size() > kFieldWidth)
      problems.push_back(place.at() + ": " +
                         over(headers[i].what, headers[i].value->size(), kFieldWidth, "characters"));
  }
  if (!line_at(2).empty())
    problems.push_back(Place{source_name, 3}.at() +
                       ": expected an empty line between the header and the text");

  // The text: source line 4 on, without the empty lines that end the file.
  std::size_t end = lines.size();
  while (end > 3 && lines[end - 1].find_first_not_of(' ') == std::string_view::npos) --end;
  // Empty lines inside the text are kept. If nothing follows the header, the loop does not run and
  // the article has no lines.
  for (std::size_t i = 3; i < end; ++i) {
    std::string_view source_line = lines[i];
    while (source_line.ends_with(' ')) source_line.remove_suffix(1);
    const Place place{source_name, static_cast<int>(i) + 1};
    // Trailing blanks are already gone and so do not count toward the width; leading ones remain,
    // which keeps column 1 correct.
    std::string line = convert(source_line, place, 1, Field::kText, problems);
    if (line.size() > kLineWidth)
      problems.push_back(place.at() + ": " + over("line", line.size(), kLineWidth, "characters"));
    article.lines.push_back(std::move(line));
  }
  if (article.lines.size() > kMaxLines)
    problems.push_back(std::string(source_name) + ": " +
                       over("text", article.lines.size(), kMaxLines, "lines"));

  if (!problems.empty()) throw PackError(std::move(problems));
  return article;
}

Packed pack(const std::vector<Article>& articles, std::span<const std::int32_t> offsets, int count) {
  std::vector<std::string> problems;
  // Thrown at once, because the code below indexes offsets up to count - 1.
  if (count < 1 || static_cast<std::size_t>(count) > offsets.size())
    throw PackError({"the offset table has " + std::to_string(offsets.size()) + " entries, not room for " +
                     std::to_string(count) + " articles"});

  // Points into articles, which must not change meanwhile. emplace keeps the first article under a
  // number, so a duplicate is reported against that one.
  std::map<int, const Article*> by_number;
  for (const Article& a : articles) {
    if (a.number < 1 || a.number > count) {
      problems.push_back(a.source + ": article " + std::to_string(a.number) +
                         " has no menu entry; this issue has articles 1 to " + std::to_string(count));
    } else if (auto [it, fresh] = by_number.emplace(a.number, &a); !fresh) {
      problems.push_back(a.source + ": article " + std::to_string(a.number) + " is also " +
                         it->second->source);
    }
  }
  // Together with the checks above, this leaves by_number holding exactly 1 to count when there
  // are no problems, so the later at() finds every article.
  for (int n = 1; n <= count; ++n)
    if (!by_number.contains(n))
      problems.push_back("article " + std::to_string(n) + " (" + menu_label(n) + ") has no source file");

  // File order: by lead byte offset.
  std::vector<int> order(count);
  std::iota(order.begin(), order.end(), 1);
  // order holds 1-based article numbers, hence the - 1. Offsets {900, 0, 400} give the order 2, 3,
  // 1.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return offsets[a - 1] < offsets[b - 1]; });
  // After sorting, equal offsets are neighbours, so comparing adjacent pairs is enough. Refusing
  // negative and shared offsets here makes the later casts to size_t and room subtractions valid.
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::int32_t at = offsets[order[i] - 1];
    if (at < 0)
      problems.push_back("article " + std::to_string(order[i]) + " has a negative offset " +
                         std::to_string(at));
    if (i + 1 < order.size() && offsets[order[i + 1] - 1] == at)
      problems.push_back("articles " + std::to_string(order[i]) + " and " + std::to_string(order[i + 1]) +
                         " share the offset " + std::to_string(at));
  }
  if (!problems.empty()) throw PackError(std::move(problems));

  Packed packed;
  std::string& file = packed.bytes;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Article& a = *by_number.at(order[i]);
    const std::size_t lead = static_cast<std::size_t>(offsets[a.number - 1]);
    const std::size_t size = a.record_size();
    // Stays 0 for the last record, which has no limit. With lead bytes at 0 and 400 the first room
    // is 400: a record of 400 bytes just fits, and one of 410 is 10 over.
    std::size_t room = 0;
    if (i + 1 < order.size()) {
      // The record's final marker stays before the next lead byte, so every
      // record stands on its own.
      room = static_cast<std::size_t>(offsets[order[i + 1] - 1]) - lead;
      if (size > room) {
        const std::size_t excess = size - room;
        problems.push_back(name_of(a) + ": record is " + std::to_string(size) + " bytes, " +
                           std::to_string(excess) + " over its room of " + std::to_string(room) +
                           " (lead byte at " + std::to_string(lead) + ", next record at " +
                           std::to_string(lead + room) + "); shorten it by " + std::to_string(excess) +
                           (excess == 1 ? " byte" : " bytes") + " (a character is one, a line end two)");
        continue;
      }
    }
    if (!problems.empty()) continue;  // keep checking, stop writing
    packed.records.push_back({a.number, a.source, lead, size, room});
    // Only ever grows the string: the previous record fitted its room, so the file ends at or
    // before lead. The gap, if there is one, is filled.
    file.resize(lead, static_cast<char>(kFill));
    file += static_cast<char>(kFill);  // lead byte
    file += a.title;
    file += static_cast<char>(kEndMarker);
    file += a.author;
    file += static_cast<char>(kEndMarker);
    for (const std::string& line : a.lines) file += line + "\r\n";
    file += static_cast<char>(kEndMarker);
  }
  if (!problems.empty()) throw PackError(std::move(problems));
  return packed;
}

Packed pack_issue(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> problems;
  std::vector<Article> articles;
  for (const std::filesystem::path& path : files) {
    const std::string name = path.string();
    const int number = number_from_name(path.filename().string());
    if (number == 0) {
      problems.push_back(name + ": the file name does not start with an article number (\"01-...\")");
      continue;
    }
    // Binary mode hands the bytes over unchanged; split_lines deals with CR LF itself.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Tests in rather than text, because inserting an empty buffer sets failbit on text. An empty
    // file therefore goes on to parse_article, which reports the missing header.
    if (!in) {
      problems.push_back(name + ": cannot read the file");
      continue;
    }
    // Caught per file, so one bad source does not keep the rest from being checked.
    try {
      articles.push_back(parse_article(name, text.str(), number));
    } catch (const PackError& e) {
      problems.insert(problems.end(), e.problems().begin(), e.problems().end());
    }
  }
  // Without this stop, pack would also report each refused source as a missing article.
  if (!problems.empty()) throw PackError(std::move(problems));
  return pack(articles, TextOff, NumSelect[0] + NumSelect[1]);
}

}  // namespace article_pack
