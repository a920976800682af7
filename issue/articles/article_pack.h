// Turns the issue's article sources (UTF-8 text files) into the bytes of the
// article data file KEL2.DAT, and checks everything that file's layout needs:
// 31-character titles and authors, 80-column lines, at most 200 lines, no
// marker byte inside a field, every record inside its room. The program's own
// offset table decides where each record goes; nothing here copies it.
//
// A source file is named "NN-words.txt" (NN the article number) and reads:
//
//   Title: <title>
//   Author: <author>
//   <empty line>
//   <text lines...>
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "articles/record.h"

namespace article_pack {

inline constexpr int kFieldWidth = 31;                          // title and author, in characters
inline constexpr int kLineWidth = 80;                           // text columns the reader shows
inline constexpr int kMaxLines = 200;                           // rows the loader reads
inline constexpr unsigned char kEndMarker = record::kFieldEnd;  // ends a field or a record
inline constexpr unsigned char kFileEnd = record::kFileEnd;     // read as an end marker too
// Lead bytes and the bytes between records are never read; markers there
// make a stray offset read as an empty article.
inline constexpr unsigned char kFill = kEndMarker;

// Every problem found, each one line naming the file (and line and column
// where there is one), the limit and how far over it the source is.
class PackError : public std::runtime_error {
 public:
  explicit PackError(std::vector<std::string> problems);
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::vector<std::string> problems_;
};

// One article converted to code page 437; no field holds a line end.
struct Article {
  int number = 0;      // 1-based article number
  std::string source;  // the file it came from, for messages
  std::string title;
  std::string author;
  std::vector<std::string> lines;

  // Bytes of its record: lead byte, title, marker, author, marker, each line
  // with CR LF, final marker.
  std::size_t record_size() const;
};

// The article number a source file's name starts with ("03-sites.txt" is 3);
// 0 when the name does not start with digits and a '-'.
int number_from_name(std::string_view file_name);

// Reads a source's UTF-8 text. Trailing blanks of text lines and empty lines
// at the end of the text are dropped; they would show as nothing anyway.
// Throws PackError listing every problem.
Article parse_article(std::string_view source_name, std::string_view utf8, int number);

// Where one record went, in file order.
struct Placement {
  int number = 0;
  std::string source;
  std::size_t lead = 0;  // offset of the lead byte
  std::size_t size = 0;  // lead byte through the final marker
  std::size_t room = 0;  // up to the next lead byte; 0 for the last record
};

struct Packed {
  std::string bytes;               // the whole file
  std::vector<Placement> records;  // by offset
};

// The article data file for articles 1..count, each record's lead byte at
// offsets[number - 1]. A record's room runs to the next record's lead byte in
// file order; the record at the highest offset ends the file. Throws
// PackError when articles are missing or twice, or when a record does not
// fit.
Packed pack(const std::vector<Article>& articles, std::span<const std::int32_t> offsets, int count);

// Reads, converts and packs the given source files for this issue: as many
// articles as the menus have entries, at the offsets the program reads.
Packed pack_issue(const std::vector<std::filesystem::path>& files);

}  // namespace article_pack
