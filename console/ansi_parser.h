// Bytes to events for the ANSI driver: runs of text, C0 control bytes and
// CSI sequences with their leader, parameters and final byte. It knows no
// meanings (ansi_state.cpp does) and keeps its state between calls, so a
// sequence may arrive split over any number of writes.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "console/ansi_sgr.h"

namespace console {

struct CsiSequence {
  static constexpr int kMaxParams = 16;      // further parameters are dropped
  static constexpr int kMaxParamValue = 9999;  // larger values are cut to this

  char leader = 0;        // private marker before the parameters ('?', '=', '>', '<'), or 0
  char intermediate = 0;  // last byte 0x20-0x2F before the final byte, or 0
  char final = 0;
  int count = 0;          // parameters given; an empty one counts and reads 0
  int params[kMaxParams + 1]{};  // the last one: where a dropped parameter goes
  // The parameters folded, in order, into one colour operation as they were
  // read (what the sequence does if its final byte is 'm'; none is ESC[0m).
  sgr::Op sgr;

  // Parameter i, with 0 standing for both "missing" and "0" as ANSI.SYS reads it.
  int param(int i) const { return i < count ? params[i] : 0; }
};

class AnsiSink {
 public:
  virtual ~AnsiSink() = default;
  // Bytes 0x20-0xFF outside any sequence.
  virtual void text(const std::uint8_t* bytes, std::size_t length) = 0;
  // A byte 0x00-0x1F other than ESC, CAN and SUB, also in the middle of a
  // sequence (as a VT terminal does).
  virtual void control(std::uint8_t byte) = 0;
  virtual void csi(const CsiSequence& sequence) = 0;
};

// ESC sequences other than CSI, and the strings of OSC, DCS, SOS, PM and APC
// (ended by BEL or ESC \), are consumed here and reach no sink: nothing the
// console does depends on them, and they must never reach a real terminal.
class AnsiParser {
 public:
  void feed(const std::uint8_t* bytes, std::size_t length, AnsiSink& sink) { feed_to(bytes, length, sink); }
  // The same for a sink whose type is known here: for a final class the
  // calls are direct. A plain sequence whole within a write is parsed in one
  // step, and colour changes and forward moves are remembered for a sink
  // with a loop for ANSI art (draw_art), which recalls them by their bytes
  // (ANSI art repeats a few dozen thousands of times); a sequence split
  // between writes goes byte by byte.
  template <class Sink>
  void feed_to(const std::uint8_t* bytes, std::size_t length, Sink& sink);
  // The same for one byte, without the loop (out_putc).
  void feed_byte(std::uint8_t byte, AnsiSink& sink);

  // A plain sequence's parameter bytes and final byte as two words, the
  // bytes past the final byte cleared.
  struct Key {
    std::uint64_t low, high;
    unsigned length;  // parameter bytes before the final byte
  };
  // A colour change or forward move remembered in the table, in brief: a
  // sink that carries out both parts (one of them does nothing) has done
  // what the sequence does.
  struct alignas(32) Brief {
    // The key; kEmpty in an empty slot. No key can be kEmpty, not even one
    // recall() makes without checking the final byte: the first byte of a
    // key is a parameter byte or the final byte, never 0xFF with 7 more.
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    std::uint64_t low = kEmpty, high = 0;
    sgr::Op colours;                  // the operation on the colour state (none for a move)
    std::uint16_t forward = 0;        // columns to move right (0 for a colour change)
    bool holds(const Key& key) const;
  };
  // The plain CSI sequence at `p` (ESC [ with kLookAhead bytes readable),
  // if the table holds it, else nullptr. Its effect is the caller's to carry
  // out, as if the sink's csi() had been called; nothing is remembered here.
  // `after` is then the byte after it.
  const Brief* recall(const std::uint8_t* p, const std::uint8_t*& after) const {
    // A key holds its final byte, so a key found in the table is one whose
    // final byte was checked when it was remembered.
    Key key;
    if (p[1] != '[' || !key_of(p, key)) return nullptr;
    const std::size_t slot = slot_of(key);
    after = p + 3 + key.length;
    const Brief* brief = &(*remembered_)[slot];
    if (!brief->holds(key)) [[unlikely]] {
      brief = &(*remembered_)[slot ^ 1];
      if (!brief->holds(key)) return nullptr;
    }
    return brief;
  }
  static constexpr std::size_t kLookAhead = 18;  // ESC [ and 16 bytes

  // Bit 7 of each byte of the result is set where `w` holds a byte below
  // 0x20 (a control byte or ESC): the end of a glyph run.
  static std::uint64_t control_bytes(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    return ~(w | ((w & (0x7F * kOnes)) + (0x60 * kOnes))) & (0x80 * kOnes);
  }

  // True while a sequence or string is open (more bytes are needed).
  bool in_sequence() const { return state_ != State::kGround; }

  // True outside any sequence and string: the next byte is text or a
  // control byte.
  bool in_ground() const { return state_ == State::kGround; }
  // ESC in ground state: what feed_byte does with it, inline.
  void start_escape() { state_ = State::kEscape; }

  // One byte of an open sequence (in_sequence() is true), for a caller that
  // streams byte by byte. The bytes of the commonest sequences of ANSI art
  // (ESC [ digits ; final) are handled here inline, and the sink's own type
  // makes its csi() a direct call; everything else goes the general way.
  template <class Sink>
  void sequence_step(std::uint8_t byte, Sink& sink) {
    if (state_ == State::kCsi) {
      const Class c = kClasses[byte];
      if (c == Class::kDigit || c == Class::kSemicolon) {
        parameter_byte(byte);
        return;
      }
      if (c == Class::kFinal && csi_.intermediate == 0) {
        end_csi(byte);
        sink.Sink::csi(csi_);
        return;
      }
    } else if (state_ == State::kEscape && byte == '[') {
      start_csi();
      return;
    }
    if (!sequence_byte(byte, sink)) feed(&byte, 1, sink);
  }

 private:
  enum class State : std::uint8_t {
    kGround,
    kEscape,              // after ESC
    kEscapeIntermediate,  // ESC, then bytes 0x20-0x2F
    kCsi,                 // ESC [ and parameters so far
    kCsiIgnore,           // a malformed CSI: consumed up to its final byte
    kCsiQuote,            // a quoted string inside CSI parameters
    kString,              // OSC, DCS, SOS, PM, APC body
    kStringEscape,        // ESC inside a string: '\' ends it
  };

  // What a byte is to the parser inside a sequence.
  enum class Class : std::uint8_t {
    kControl,       // 0x00-0x1F but ESC, CAN, SUB
    kEscape,        // ESC
    kCancel,        // CAN, SUB
    kIntermediate,  // 0x20-0x2F but the quotes
    kQuote,         // " '
    kDigit,         // 0-9
    kColon,         // :
    kSemicolon,     // ;
    kLeader,        // < = > ?
    kFinal,         // 0x40-0x7E
    kDelete,        // 0x7F
    kHigh,          // 0x80-0xFF: a glyph, which ends the sequence
  };
  static constexpr std::array<Class, 256> kClasses = [] {
    std::array<Class, 256> classes{};
    for (int b = 0; b < 256; ++b) {
      Class c = Class::kHigh;
      if (b < 0x20) {
        c = b == 0x1B ? Class::kEscape : (b == 0x18 || b == 0x1A) ? Class::kCancel : Class::kControl;
      } else if (b == '"' || b == '\'') {
        c = Class::kQuote;
      } else if (b < 0x30) {
        c = Class::kIntermediate;
      } else if (b <= '9') {
        c = Class::kDigit;
      } else if (b == ':') {
        c = Class::kColon;
      } else if (b == ';') {
        c = Class::kSemicolon;
      } else if (b < 0x40) {
        c = Class::kLeader;
      } else if (b < 0x7F) {
        c = Class::kFinal;
      } else if (b == 0x7F) {
        c = Class::kDelete;
      }
      classes[static_cast<std::size_t>(b)] = c;
    }
    return classes;
  }();

  void start_csi() {
    csi_.leader = 0;
    csi_.intermediate = 0;
    csi_.count = 0;
    csi_.sgr = sgr::Op{};
    value_ = 0;
    param_started_ = false;
    state_ = State::kCsi;
  }
  // A digit of the open parameter; the value is capped.
  void add_digit(std::uint8_t byte) {
    param_started_ = true;
    const int value = value_ * 10 + (byte - '0');
    value_ = value > CsiSequence::kMaxParamValue ? CsiSequence::kMaxParamValue : value;
  }
  // The open parameter is complete: it is kept, and folded into the colour
  // operation, unless there are already kMaxParams.
  void close_param() {
    if (csi_.count < CsiSequence::kMaxParams) {
      csi_.params[csi_.count++] = value_;
      csi_.sgr = csi_.sgr.then(sgr::op(value_));
    }
    value_ = 0;
  }
  void next_param() {
    close_param();
    param_started_ = true;
  }
  // A digit or ';' without a branch on which it is: in ANSI art the two
  // alternate as the colours do, and a mispredicted branch costs more than
  // doing both.
  void parameter_byte(std::uint8_t byte) {
    const unsigned digit = static_cast<unsigned>(byte - '0');
    const bool is_digit = digit < 10;
    const int grown = value_ * 10 + static_cast<int>(digit);
    const int count = csi_.count;
    const bool room = count < CsiSequence::kMaxParams;
    const bool closes = !is_digit && room;
    csi_.params[count < CsiSequence::kMaxParams ? count : CsiSequence::kMaxParams] = value_;
    const sgr::Op folded = csi_.sgr.then(sgr::op(value_ < sgr::kParams ? value_ : sgr::kParams));
    csi_.sgr.keep = closes ? folded.keep : csi_.sgr.keep;
    csi_.sgr.set = closes ? folded.set : csi_.sgr.set;
    csi_.count = count + (closes ? 1 : 0);
    value_ = is_digit ? (grown > CsiSequence::kMaxParamValue ? CsiSequence::kMaxParamValue : grown) : 0;
    param_started_ = true;
  }
  // Closes the open CSI sequence with its final byte; the caller hands
  // csi_ to the sink.
  void end_csi(std::uint8_t final_byte) {
    // The open parameter counts when anything was written ("ESC[;H" has two,
    // "ESC[H" none); ESC[m is ESC[0m.
    if (param_started_) {
      close_param();
    } else if (csi_.count == 0) {
      csi_.sgr = sgr::op(0);
    }
    csi_.final = static_cast<char>(final_byte);
    state_ = State::kGround;
  }
  void finish_csi(std::uint8_t final_byte, AnsiSink& sink) {
    end_csi(final_byte);
    sink.csi(csi_);
  }
  // Handles one byte of a sequence; gives false when the byte ends the
  // sequence without being consumed by it (it is then text).
  bool sequence_byte(std::uint8_t byte, AnsiSink& sink);

  // The sequence table. A plain CSI sequence (ESC [, then only digits and
  // ';', then a final byte) is keyed by its parameter bytes and final byte,
  // at most 16; a slot holds the brief of a colour change or forward move
  // those bytes made when they were parsed. What a sink does with such a
  // sequence depends on its bytes alone, so a brief can stand for the parse.
  static constexpr int kSlotBits = 10;
  using Remembered = std::array<Brief, 1u << kSlotBits>;

  static std::uint64_t word_at(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
  }
  // Bit 7 of each byte of the result is set where `w` holds a byte that is
  // not 0x30-0x3B (a digit, ':' or ';').
  static std::uint64_t not_parameter_bytes(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    const std::uint64_t t = w ^ (0x30 * kOnes);  // parameter bytes become 0x00-0x0B
    return (t | ((t & (0x7F * kOnes)) + (0x74 * kOnes))) & (0x80 * kOnes);
  }
  static std::uint64_t low_bytes(unsigned n) {  // n 1..8
    return n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
  }
  // The key of the plain sequence at `p` (ESC [, kLookAhead bytes readable),
  // or false when it is not one of at most 16 bytes.
  static bool key_at(const std::uint8_t* p, Key& key) {
    if (!key_of(p, key)) return false;
    const std::uint8_t final_byte = p[2 + key.length];
    return final_byte >= 0x40 && final_byte <= 0x7E;
  }
  // The same without the check of the final byte.
  static bool key_of(const std::uint8_t* p, Key& key) {
    const std::uint64_t a = word_at(p + 2);
    const std::uint64_t stop_a = not_parameter_bytes(a);
    if (stop_a != 0) [[likely]] {
      key.length = static_cast<unsigned>(__builtin_ctzll(stop_a)) / 8;
      key.low = a & low_bytes(key.length + 1);
      key.high = 0;
    } else {
      const std::uint64_t b = word_at(p + 10);
      const std::uint64_t stop_b = not_parameter_bytes(b);
      if (stop_b == 0) return false;
      key.length = 8 + static_cast<unsigned>(__builtin_ctzll(stop_b)) / 8;
      key.low = a;
      key.high = b & low_bytes(key.length - 7);
    }
    return true;
  }
  static std::size_t slot_of(const Key& key) {
    return ((key.low ^ (key.high << 1)) * 0xD6E8FEB86659FD93u) >> (64 - kSlotBits);
  }
  // At `p`, ESC [ with at least kLookAhead bytes readable: handles the whole
  // sequence and gives the byte after it, or gives nullptr (nothing done)
  // when the sequence is not a plain one of at most 16 bytes.
  template <class Sink>
  const std::uint8_t* whole_sequence(const std::uint8_t* p, Sink& sink);

  // The table, or until something is remembered one that stays empty.
  static const Remembered kNothingRemembered;
  std::unique_ptr<Remembered> own_;
  const Remembered* remembered_ = &kNothingRemembered;

  State state_ = State::kGround;
  CsiSequence csi_;
  int value_ = 0;               // the open parameter
  bool param_started_ = false;  // a digit or ';' came after the leader
  std::uint8_t quote_ = 0;      // the quote that opened kCsiQuote
};

inline bool AnsiParser::Brief::holds(const Key& key) const { return ((low ^ key.low) | (high ^ key.high)) == 0; }

template <class Sink>
const std::uint8_t* AnsiParser::whole_sequence(const std::uint8_t* p, Sink& sink) {
  Key key;
  if (!key_at(p, key)) return nullptr;
  // Parsed as the bytes would be one by one; ':' (sub-parameters) makes the
  // sequence one that is ignored, which the byte path does.
  const std::uint8_t* const params = p + 2;
  for (unsigned i = 0; i < key.length; ++i) {
    if (params[i] == ':') return nullptr;
  }
  start_csi();
  for (unsigned i = 0; i < key.length; ++i) parameter_byte(params[i]);
  end_csi(params[key.length]);
  sink.csi(csi_);
  // Colour changes and forward moves are remembered in brief.
  if (csi_.final == 'm' || csi_.final == 'C') {
    if (!own_) {
      own_ = std::make_unique<Remembered>();
      remembered_ = own_.get();
    }
    // Two slots for each key, so two sequences whose keys meet both stay:
    // the first that is free or holds the key, else the first.
    const std::size_t slot = slot_of(key);
    Brief* brief = &(*own_)[slot];
    if (brief->low != Brief::kEmpty && !brief->holds(key) &&
        ((*own_)[slot ^ 1].low == Brief::kEmpty || (*own_)[slot ^ 1].holds(key))) {
      brief = &(*own_)[slot ^ 1];
    }
    brief->low = key.low;
    brief->high = key.high;
    brief->colours = csi_.final == 'm' ? csi_.sgr : sgr::Op{};
    brief->forward = static_cast<std::uint16_t>(csi_.final == 'm' ? 0 : csi_.param(0) > 1 ? csi_.param(0) : 1);
  }
  return p + 3 + key.length;
}

template <class Sink>
void AnsiParser::feed_to(const std::uint8_t* bytes, std::size_t length, Sink& sink) {
  const std::uint8_t* p = bytes;
  const std::uint8_t* const end = bytes + length;
  while (p < end) {
    if (state_ == State::kGround) {
      // A sink with a loop of its own for ANSI art draws what it can of it.
      if constexpr (requires { sink.draw_art(*this, p, end); }) {
        p = sink.draw_art(*this, p, end);
        if (p == end) break;
      }
      const std::uint8_t* run = p;
      while (p < end && *p >= 0x20) ++p;
      if (p > run) sink.text(run, static_cast<std::size_t>(p - run));
      if (p == end) break;
      if (*p == 0x1B) {
        if (static_cast<std::size_t>(end - p) >= kLookAhead && p[1] == '[') {
          if (const std::uint8_t* next = whole_sequence(p, sink)) {
            p = next;
            continue;
          }
        }
        state_ = State::kEscape;
      } else {
        sink.control(*p);
      }
      ++p;
      continue;
    }
    // The bytes of ESC [ digits ; final, the common sequences, inline.
    const std::uint8_t byte = *p;
    if (state_ == State::kCsi) {
      const Class c = kClasses[byte];
      if (c == Class::kDigit || c == Class::kSemicolon) {
        parameter_byte(byte);
        ++p;
        continue;
      }
      if (c == Class::kFinal && csi_.intermediate == 0) {
        end_csi(byte);
        sink.csi(csi_);
        ++p;
        continue;
      }
    } else if (state_ == State::kEscape && byte == '[') {
      start_csi();
      ++p;
      continue;
    }
    if (sequence_byte(byte, sink)) ++p;
  }
}

}  // namespace console
