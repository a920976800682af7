// One record of the article data file: a lead byte (never read), the title,
// 0xFA, the author, 0xFA, the text, 0xFA. Either marker byte ends a field,
// and so does the end of the file. The loader reads records by these, the
// art pages stream theirs up to a marker, and the packer writes them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iterator>

#include "articles/textoff.h"

namespace record {

inline constexpr unsigned char kFieldEnd = 0xFA;  // ends a field or the record
inline constexpr unsigned char kFileEnd = 0xFF;   // read as an end as well
inline constexpr bool is_marker(int byte) { return byte == kFieldEnd || byte == kFileEnd; }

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
