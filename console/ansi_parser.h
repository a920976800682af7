// Bytes to events for the ANSI driver: runs of text, C0 control bytes and
// CSI sequences with their leader, parameters and final byte. It knows no
// meanings (ansi_state.cpp does) and keeps its state between calls, so a
// sequence may arrive split over any number of writes. The art page's fast
// loop (art_stream.h) reads the commonest sequences itself and hands this
// everything else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace console {

struct CsiSequence {
  static constexpr int kMaxParams = 16;        // further parameters are dropped
  static constexpr int kMaxParamValue = 9999;  // larger values are cut to this

  char leader = 0;        // private marker before the parameters ('?', '=', '>', '<'), or 0
  char intermediate = 0;  // last byte 0x20-0x2F before the final byte, or 0
  char final = 0;
  int count = 0;                 // parameters given; an empty one counts and reads 0
  int params[kMaxParams + 1]{};  // the last one: where a dropped parameter goes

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
  // calls are direct.
  template <class Sink>
  void feed_to(const std::uint8_t* bytes, std::size_t length, Sink& sink);

  // True outside any sequence and string: the next byte is text or a
  // control byte.
  bool in_ground() const { return state_ == State::kGround; }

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
  // The open parameter is complete: it is kept unless there are already
  // kMaxParams.
  void close_param() {
    if (csi_.count < CsiSequence::kMaxParams) csi_.params[csi_.count++] = value_;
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
    const bool closes = !is_digit && count < CsiSequence::kMaxParams;
    csi_.params[count < CsiSequence::kMaxParams ? count : CsiSequence::kMaxParams] = value_;
    csi_.count = count + (closes ? 1 : 0);
    value_ = is_digit ? (grown > CsiSequence::kMaxParamValue ? CsiSequence::kMaxParamValue : grown) : 0;
    param_started_ = true;
  }
  // Closes the open CSI sequence with its final byte; the caller hands
  // csi_ to the sink.
  void end_csi(std::uint8_t final_byte) {
    // The open parameter counts when anything was written ("ESC[;H" has two,
    // "ESC[H" none).
    if (param_started_) close_param();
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

  State state_ = State::kGround;
  CsiSequence csi_;
  int value_ = 0;               // the open parameter
  bool param_started_ = false;  // a digit or ';' came after the leader
  std::uint8_t quote_ = 0;      // the quote that opened kCsiQuote
};

template <class Sink>
void AnsiParser::feed_to(const std::uint8_t* bytes, std::size_t length, Sink& sink) {
  const std::uint8_t* p = bytes;
  const std::uint8_t* const end = bytes + length;
  while (p < end) {
    if (state_ == State::kGround) {
      const std::uint8_t* run = p;
      while (p < end && *p >= 0x20) ++p;
      if (p > run) sink.text(run, static_cast<std::size_t>(p - run));
      if (p == end) break;
      if (*p == 0x1B) {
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
