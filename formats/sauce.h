// SAUCE: the 128-byte record that ANSI editors append to a piece of art,
// after the DOS end-of-file mark 0x1A and an optional block of comment
// lines, to say who drew it and how it is meant to be shown (width, iCE
// colours, letter spacing, font). The art compiler and kelmarith-shot both
// read it; the tests write their own pieces with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sauce {

constexpr std::size_t kRecordSize = 128;

// Data and file types that matter here: character art as ASCII, ANSI or an
// ANSI animation.
constexpr int kCharacterData = 1;
constexpr int kAsciiFile = 0;
constexpr int kAnsiFile = 1;
constexpr int kAnsimationFile = 2;

struct Record {
  std::string title;  // trailing blanks and NULs trimmed, as all text fields
  std::string author;
  std::string group;
  std::string date;  // CCYYMMDD
  std::uint32_t file_size = 0;
  int data_type = 0;
  int file_type = 0;
  int width = 0;     // TInfo1 of character art: columns, 0 when not given
  int lines = 0;     // TInfo2: rows, 0 when not given
  int flags = 0;     // TFlags
  std::string font;  // TInfoS: "IBM VGA", "IBM VGA50", "Amiga Topaz 1", ...
  std::vector<std::string> comments;

  // TFlags of character art.
  bool ice_colours() const { return flags & 0x01; }           // bit 7 is a bright background
  int letter_spacing() const { return (flags >> 1) & 0x03; }  // 0 none given, 1 8 px, 2 9 px
  int aspect_ratio() const { return (flags >> 3) & 0x03; }    // 0 none given, 1 legacy (stretch)
};

struct Split {
  // The bytes that draw the art: everything before the record and its
  // comments, cut at the first end-of-file mark 0x1A.
  std::string_view art;
  std::optional<Record> record;
  // What was odd about the record: a comment count that the file cannot
  // hold, and the like. The record is still used where it can be.
  std::vector<std::string> notes;
};

// Splits a file into its art and its SAUCE record. A file without a record
// is all art up to its first 0x1A.
Split split(std::string_view file);

// The record as it is appended after the art and its 0x1A: the comment
// block ("COMNT" and 64 bytes a line) when there are comments, then the 128
// bytes. Text fields are cut to their size.
std::string to_bytes(const Record& record);

}  // namespace sauce
