/*
 * Reads a SAUCE record from the end of a file and writes one back as bytes. split() works
 * backwards: the last 128 bytes, then the comment block before them, then the art that is left.
 * to_bytes() writes the same layout forwards, so the offsets in the one and the order of the
 * fields in the other have to change together. Numbers are stored low byte first.
 */
#include "formats/sauce.h"

namespace sauce {
namespace {

constexpr std::string_view kRecordId = "SAUCE00";
constexpr std::string_view kCommentId = "COMNT";
constexpr std::size_t kCommentLine = 64;

// Cuts at the first NUL before trimming blanks, so bytes behind the NUL are lost and "ab  "
// followed by NUL gives "ab".
std::string field(std::string_view record, std::size_t at, std::size_t size) {
  std::string_view text = record.substr(at, size);
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  const std::size_t last = text.find_last_not_of(' ');
  return std::string(last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1));
}

// Without the cast a byte from 0x80 up could turn negative and spoil the words built from it.
unsigned byte_at(std::string_view record, std::size_t at) { return static_cast<unsigned char>(record[at]); }

unsigned word_at(std::string_view record, std::size_t at) {
  return byte_at(record, at) | byte_at(record, at + 1) << 8;
}

}  // namespace

// `art` is a view into `file`, whose bytes must outlive the result; the record's texts are copies.
Split split(std::string_view file) {
  Split out;
  std::string_view art = file;
  // The size is tested first, since the subtraction would wrap round on a shorter file.
  if (file.size() >= kRecordSize && file.substr(file.size() - kRecordSize, kRecordId.size()) == kRecordId) {
    const std::string_view raw = file.substr(file.size() - kRecordSize);
    art = file.substr(0, file.size() - kRecordSize);
    Record r;
    r.title = field(raw, 7, 35);
    r.author = field(raw, 42, 20);
    r.group = field(raw, 62, 20);
    r.date = field(raw, 82, 8);
    r.file_size = word_at(raw, 90) | static_cast<std::uint32_t>(word_at(raw, 92)) << 16;
    r.data_type = static_cast<int>(byte_at(raw, 94));
    r.file_type = static_cast<int>(byte_at(raw, 95));
    r.width = static_cast<int>(word_at(raw, 96));
    r.lines = static_cast<int>(word_at(raw, 98));
    r.flags = static_cast<int>(byte_at(raw, 105));
    r.font = field(raw, 106, 22);
    const std::size_t count = byte_at(raw, 104);
    // Three comment lines make a block of 5 + 3 * 64 = 197 bytes, found by counting back from the
    // record.
    const std::size_t block = kCommentId.size() + count * kCommentLine;
    if (count > 0) {
      if (art.size() >= block && art.substr(art.size() - block, kCommentId.size()) == kCommentId) {
        const std::string_view lines = art.substr(art.size() - block + kCommentId.size());
        for (std::size_t i = 0; i < count; ++i)
          r.comments.push_back(field(lines, i * kCommentLine, kCommentLine));
        art = art.substr(0, art.size() - block);
      } else {
        out.notes.push_back("the SAUCE record counts " + std::to_string(count) +
                            " comment lines, but no comment block stands before it; comments ignored");
      }
    }
    out.record = std::move(r);
  }
  // Searched only once record and comments are off, so the mark is looked for in the art alone.
  const std::size_t end = art.find('\x1a');
  out.art = end == std::string_view::npos ? art : art.substr(0, end);
  return out;
}

std::string to_bytes(const Record& r) {
  // resize() both pads a short value and cuts a long one, which keeps every later field at its
  // offset.
  const auto text = [](std::string value, std::size_t size, char fill) {
    value.resize(size, fill);
    return value;
  };
  const auto word = [](unsigned value) {
    return std::string{static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff)};
  };
  std::string out;
  if (!r.comments.empty()) {
    out += kCommentId;
    for (const std::string& line : r.comments) out += text(line, kCommentLine, ' ');
  }
  out += kRecordId;
  out += text(r.title, 35, ' ') + text(r.author, 20, ' ') + text(r.group, 20, ' ') + text(r.date, 8, ' ');
  out += word(r.file_size & 0xffff) + word(r.file_size >> 16);
  out += static_cast<char>(r.data_type);
  out += static_cast<char>(r.file_type);
  // The two zero words fill bytes 100 to 103, which split() does not read.
  out += word(static_cast<unsigned>(r.width)) + word(static_cast<unsigned>(r.lines)) + word(0) + word(0);
  out += static_cast<char>(r.comments.size());
  out += static_cast<char>(r.flags);
  out += text(r.font, 22, '\0');
  return out;
}

}  // namespace sauce
