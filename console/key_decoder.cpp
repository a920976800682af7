// Terminal input to DOS keys. A terminal sends characters as UTF-8 and the
// other keys as escape sequences (Esc [ ... or Esc O ...); the table below
// holds the sequences of the common terminals, and the terminal frontend
// adds those of the terminal's own description. A sequence that no key has
// is dropped whole, so it never reads as Esc and a few letters.
#include "console/key_decoder.h"

#include <algorithm>

#include "console/screen.h"

namespace console {
namespace {

constexpr char kEscByte = '\x1b';

// A parameter list longer than this is no key: it is dropped so far and not
// held, whatever follows.
constexpr std::size_t kLongestHeld = 64;

struct Sequence {
  std::string_view bytes;
  DosKey key;
};

// What the common terminals send, whatever TERM says.
constexpr Sequence kCommonSequences[]{
    // Cursor keys in normal and in application mode.
    {"\x1b[A", DosKey::extended(scan::kUp)},
    {"\x1b[B", DosKey::extended(scan::kDown)},
    {"\x1b[C", DosKey::extended(scan::kRight)},
    {"\x1b[D", DosKey::extended(scan::kLeft)},
    {"\x1bOA", DosKey::extended(scan::kUp)},
    {"\x1bOB", DosKey::extended(scan::kDown)},
    {"\x1bOC", DosKey::extended(scan::kRight)},
    {"\x1bOD", DosKey::extended(scan::kLeft)},
    // Home and End as xterm, VT220, rxvt and the Linux console send them.
    {"\x1b[H", DosKey::extended(scan::kHome)},
    {"\x1b[F", DosKey::extended(scan::kEnd)},
    {"\x1bOH", DosKey::extended(scan::kHome)},
    {"\x1bOF", DosKey::extended(scan::kEnd)},
    {"\x1b[1~", DosKey::extended(scan::kHome)},
    {"\x1b[4~", DosKey::extended(scan::kEnd)},
    {"\x1b[7~", DosKey::extended(scan::kHome)},
    {"\x1b[8~", DosKey::extended(scan::kEnd)},
    // The editing block.
    {"\x1b[2~", DosKey::extended(scan::kIns)},
    {"\x1b[3~", DosKey::extended(scan::kDel)},
    {"\x1b[5~", DosKey::extended(scan::kPgUp)},
    {"\x1b[6~", DosKey::extended(scan::kPgDn)},
    // End, PgUp, PgDn and Ins as ANSI-BBS terminals send them.
    {"\x1b[K", DosKey::extended(scan::kEnd)},
    {"\x1b[V", DosKey::extended(scan::kPgUp)},
    {"\x1b[U", DosKey::extended(scan::kPgDn)},
    {"\x1b[@", DosKey::extended(scan::kIns)},
    // Shift+Tab.
    {"\x1b[Z", DosKey::extended(scan::kShiftTab)},
    // Keypad Enter in application keypad mode.
    {"\x1bOM", DosKey::plain(key::kEnter)},
    // F1 to F4: xterm, rxvt, the Linux console (which sends F5 so too).
    {"\x1bOP", DosKey::extended(scan::kF1)},
    {"\x1bOQ", DosKey::extended(scan::kF1 + 1)},
    {"\x1bOR", DosKey::extended(scan::kF1 + 2)},
    {"\x1bOS", DosKey::extended(scan::kF1 + 3)},
    {"\x1b[11~", DosKey::extended(scan::kF1)},
    {"\x1b[12~", DosKey::extended(scan::kF1 + 1)},
    {"\x1b[13~", DosKey::extended(scan::kF1 + 2)},
    {"\x1b[14~", DosKey::extended(scan::kF1 + 3)},
    {"\x1b[[A", DosKey::extended(scan::kF1)},
    {"\x1b[[B", DosKey::extended(scan::kF1 + 1)},
    {"\x1b[[C", DosKey::extended(scan::kF1 + 2)},
    {"\x1b[[D", DosKey::extended(scan::kF1 + 3)},
    {"\x1b[[E", DosKey::extended(scan::kF1 + 4)},
    // F5 to F12 (the numbers skip 16 and 22).
    {"\x1b[15~", DosKey::extended(scan::kF1 + 4)},
    {"\x1b[17~", DosKey::extended(scan::kF1 + 5)},
    {"\x1b[18~", DosKey::extended(scan::kF1 + 6)},
    {"\x1b[19~", DosKey::extended(scan::kF1 + 7)},
    {"\x1b[20~", DosKey::extended(scan::kF1 + 8)},
    {"\x1b[21~", DosKey::extended(scan::kF10)},
    {"\x1b[23~", DosKey::extended(scan::kF11)},
    {"\x1b[24~", DosKey::extended(scan::kF12)},
};

// A key byte below 0x80 as DOS gives it.
DosKey control_or_ascii(unsigned char byte) {
  switch (byte) {
    case 0:  // Ctrl-@ is 0 and scan code 3, so a lone 0 never reads as a lead
      return DosKey::extended(scan::kCtrlAt);
    case '\n':
    case '\r': return DosKey::plain(key::kEnter);
    case 0x7F:  // terminals send DEL or BS for Backspace
    case 0x08: return DosKey::plain(key::kBackspace);
    default: return DosKey::plain(byte);
  }
}

bool is_csi_parameter(unsigned char byte) { return byte >= 0x20 && byte <= 0x3F; }
bool is_final(unsigned char byte) { return byte >= 0x40 && byte <= 0x7E; }

}  // namespace

KeyDecoder::KeyDecoder(Charset charset) : charset_(charset) {
  for (const Sequence& s : kCommonSequences) add(s.bytes, s.key);
}

bool KeyDecoder::add(std::string_view sequence, DosKey key) {
  if (sequence.size() < 2 || sequence.front() != kEscByte || sequence.size() > kLongestHeld) return false;
  const auto [it, added] = sequences_.emplace(std::string(sequence), key);
  if (!added) it->second = key;
  longest_ = std::max(longest_, sequence.size());
  return true;
}

void KeyDecoder::feed(std::string_view bytes, std::vector<DosKey>& keys) {
  // A terminal sends Alt+Esc (and rxvt Alt with a cursor key) as both Escs
  // at once: an Esc read after a lone one is a key of its own, as when
  // Esc is pressed twice.
  if (held_.size() == 1 && held_[0] == kEscByte && !bytes.empty() && bytes[0] == kEscByte) decode(keys, true);
  held_.append(bytes);
  decode(keys, false);
}

void KeyDecoder::flush(std::vector<DosKey>& keys) { decode(keys, true); }

void KeyDecoder::decode(std::vector<DosKey>& keys, bool final) {
  std::size_t pos = 0;
  while (pos < held_.size()) {
    const std::string_view rest = std::string_view(held_).substr(pos);
    const auto byte = static_cast<unsigned char>(rest[0]);
    Step step;
    if (byte == kEscByte) {
      step = escape(rest, final);
    } else if (charset_ == Charset::kCp437 && byte == 0x7F) {
      step = {1, true, DosKey::extended(scan::kDel)};
    } else if (byte < 0x80) {
      step = {1, true, control_or_ascii(byte)};
    } else if (charset_ == Charset::kCp437) {
      step = {1, true, DosKey::plain(byte)};
    } else {
      step = utf8(rest, final);
    }
    if (step.length == 0) break;  // the rest is still to come
    if (step.has_key) keys.push_back(step.key);
    pos += step.length;
  }
  held_.erase(0, pos);
}

bool KeyDecoder::starts_longer_sequence(std::string_view rest) const {
  auto it = sequences_.lower_bound(rest);
  if (it != sequences_.end() && it->first == rest) ++it;
  return it != sequences_.end() && it->first.starts_with(rest);
}

KeyDecoder::Step KeyDecoder::escape(std::string_view rest, bool final) const {
  if (rest.size() == 1) return final ? Step{1, true, DosKey::plain(key::kEsc)} : Step{};
  if (!final && starts_longer_sequence(rest)) return {};
  for (std::size_t n = std::min(longest_, rest.size()); n >= 2; --n) {
    const auto it = sequences_.find(rest.substr(0, n));
    if (it != sequences_.end()) return {n, true, it->second};
  }
  const char kind = rest[1];
  // Esc [ or Esc O with nothing after it in time was Alt with that key.
  if (final && rest.size() == 2 && (kind == '[' || kind == 'O')) return alt(kind);
  if (kind == '[') {
    // Esc [ parameters final: a key this table does not have. A byte that
    // cannot be in it ends it early and is read on its own.
    for (std::size_t i = 2; i < rest.size(); ++i) {
      const auto byte = static_cast<unsigned char>(rest[i]);
      if (is_final(byte)) return with_alt_modifier(rest.substr(0, i + 1));
      if (!is_csi_parameter(byte) || i >= kLongestHeld) return {i};
    }
    return final ? Step{rest.size()} : Step{};
  }
  if (kind == 'O') {
    if (rest.size() == 2) return {};
    const auto byte = static_cast<unsigned char>(rest[2]);
    return {byte >= 0x20 && byte <= 0x7E ? 3u : 2u};
  }
  if (kind == kEscByte) {
    // Esc before a key is Alt with it: Alt+Esc, or rxvt's Alt with a
    // cursor or function key (Esc Esc [ A is Alt+Up). A third Esc starts
    // a key of its own.
    if (rest.size() == 2 || rest[2] == kEscByte) {
      if (rest.size() == 2 && !final) return {};
      return {2, true, DosKey::extended(scan::kAltEsc)};
    }
    const Step inner = escape(rest.substr(1), final);
    if (inner.length == 0) return {};
    const int scan_code = inner.has_key ? alt_scan_of(inner.key) : 0;
    if (scan_code == 0) return {1 + inner.length};
    return {1 + inner.length, true, DosKey::extended(scan_code)};
  }
  // Terminals send Alt with a key as Esc and the key's character.
  const auto byte = static_cast<unsigned char>(kind);
  if (byte >= 0x20 && byte <= 0x7E) return alt(kind);
  if (byte == 0x7F) {  // DEL: Backspace, or Delete on a BBS terminal
    return {2, true, DosKey::extended(charset_ == Charset::kCp437 ? scan::kAltDel : scan::kAltBackspace)};
  }
  if (byte < 0x20) {
    // Alt with Enter, Backspace or Tab; Alt with any other control key is
    // nothing DOS gives.
    const int scan_code = alt_scan_of(control_or_ascii(byte));
    if (scan_code == 0) return {2};
    return {2, true, DosKey::extended(scan_code)};
  }
  if (byte >= 0x80 && charset_ == Charset::kCp437) return {2};  // Alt with a character beyond ASCII:
  const Step character = utf8(rest.substr(1), final);           // a key DOS has no code for
  if (character.length == 0) return {};
  if (character.whole_character) return {1 + character.length};
  // Esc and then a byte that starts nothing: the Esc key, the byte read on
  // its own.
  return {1, true, DosKey::plain(key::kEsc)};
}

// xterm's form of a key with modifiers, Esc [ 1 ; m X or Esc [ n ; m ~
// (m is 1 plus 2 for Alt, 1 for Shift, 4 for Ctrl): Alt alone gives the
// key's Alt code; every other combination is a key DOS does not give.
KeyDecoder::Step KeyDecoder::with_alt_modifier(std::string_view sequence) const {
  const Step none{sequence.size()};
  const std::size_t semicolon = sequence.find(';');
  if (semicolon == std::string_view::npos || sequence.substr(semicolon + 1, 1) != "3" ||
      semicolon + 3 != sequence.size()) {
    return none;
  }
  const char final_byte = sequence.back();
  const std::string_view number = sequence.substr(2, semicolon - 2);
  std::string plain;
  if (final_byte == '~') {
    plain = "\x1b[" + std::string(number) + "~";
  } else if (number == "1" && final_byte >= 'P' && final_byte <= 'S') {
    plain = std::string("\x1bO") + final_byte;
  } else if (number == "1") {
    plain = std::string("\x1b[") + final_byte;
  } else {
    return none;
  }
  const auto it = sequences_.find(plain);
  const int scan_code = it != sequences_.end() ? alt_scan_of(it->second) : 0;
  if (scan_code == 0) return none;
  return {sequence.size(), true, DosKey::extended(scan_code)};
}

// Alt with a printable character (after its Esc).
KeyDecoder::Step KeyDecoder::alt(char c) {
  if (c == ' ') return {2, true, DosKey::plain(key::kSpace)};  // DOS gives the blank itself
  const int scan_code = alt_scan_code(c);
  if (scan_code == 0) return {2};
  return {2, true, DosKey::extended(scan_code)};
}

// One UTF-8 character as its CP437 byte. A byte that cannot start or
// continue a character is dropped alone and the next one read afresh.
KeyDecoder::Step KeyDecoder::utf8(std::string_view rest, bool final) {
  const auto lead = static_cast<unsigned char>(rest[0]);
  std::size_t length = 0;
  char32_t code = 0;
  unsigned char low = 0x80;   // the range of the second byte: the
  unsigned char high = 0xBF;  // shortest form only, no surrogates
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= rest.size()) return final ? Step{i} : Step{};
    const auto byte = static_cast<unsigned char>(rest[i]);
    if (byte < low || byte > high) return {i};
    code = (code << 6) | (byte & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  const int cp437 = unicode_to_cp437(code);
  if (cp437 <= 0) return {length, false, {}, true};  // no CP437 form: a key DOS cannot give
  return {length, true, DosKey::plain(cp437), true};
}

}  // namespace console
