// One record of the article data file: a lead byte (never read), the title,
// 0xFA, the author, 0xFA, the text, 0xFA. Either marker byte ends a field,
// and so does the end of the file. The loader reads records by these, the
// art pages stream theirs up to a marker, and the packer writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "articles/textoff.h"

namespace record {

inline constexpr unsigned char kFieldEnd = 0xFA;  // ends a field or the record
inline constexpr unsigned char kFileEnd = 0xFF;   // read as an end as well
inline constexpr bool is_marker(int byte) { return byte == kFieldEnd || byte == kFileEnd; }

// How many of `length` bytes come before the first marker: the part of a
// block read from the file that belongs to the page or field being read.
inline std::size_t page_bytes(const char* bytes, std::size_t length) {
  if (const void* end = std::memchr(bytes, kFieldEnd, length))
    length = static_cast<std::size_t>(static_cast<const char*>(end) - bytes);
  if (const void* end = std::memchr(bytes, kFileEnd, length))
    length = static_cast<std::size_t>(static_cast<const char*>(end) - bytes);
  return length;
}

// Records are numbered 1 to kCount, one for each entry of TextOff.
inline constexpr int kCount = static_cast<int>(std::size(TextOff));

// Positions `file` on the byte after record `number`'s lead byte. A file
// that is not open cannot be positioned; neither can a number without a
// table entry.
inline bool seek(std::FILE* file, int number) {
  if (file == nullptr || number < 1 || number > kCount) return false;
  return std::fseek(file, TextOff[number - 1] + 1, SEEK_SET) == 0;
}

}  // namespace record
