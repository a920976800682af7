// The ANSI driver's byte-level parser, after the VT500 state machine with
// two departures for a PC screen: there are no 8-bit C1 controls (bytes
// 0x80-0x9F are CP437 glyphs), and a byte 0x80-0xFF inside an ESC or CSI
// sequence ends that sequence and is drawn, so a broken sequence costs at
// most itself. Parameters are capped in number and in value.
#include "console/ansi_parser.h"

namespace console {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kSub = 0x1A;
constexpr std::uint8_t kBel = 0x07;

}  // namespace

bool AnsiParser::sequence_byte(std::uint8_t byte, AnsiSink& sink) {
  if (state_ == State::kString) {
    if (byte == kBel || byte == kCan || byte == kSub) {
      state_ = State::kGround;
    } else if (byte == kEsc) {
      state_ = State::kStringEscape;
    }
    return true;
  }
  if (state_ == State::kCsiQuote) {
    // ANSI.SYS key reassignment (ESC[0;68;"dir";13p) quotes text inside
    // the parameters; the whole sequence is consumed.
    if (byte == quote_) {
      state_ = State::kCsiIgnore;
    } else if (byte == kEsc) {
      state_ = State::kEscape;
    }
    return true;
  }
  if (state_ == State::kStringEscape) {
    // ESC \ is the string terminator; any other ESC ends the string and
    // starts a new sequence with this byte.
    if (byte == '\\') {
      state_ = State::kGround;
      return true;
    }
    state_ = State::kEscape;
  }

  // Bytes that act the same in every ESC and CSI state.
  const Class c = kClasses[byte];
  switch (c) {
    case Class::kEscape: state_ = State::kEscape; return true;
    case Class::kCancel: state_ = State::kGround; return true;
    case Class::kControl: sink.control(byte); return true;
    case Class::kDelete: return true;
    case Class::kHigh: state_ = State::kGround; return false;
    default: break;
  }

  switch (state_) {
    case State::kEscape:
      if (byte == '[') {
        start_csi();
      } else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
        state_ = State::kString;
      } else if (c == Class::kIntermediate || c == Class::kQuote) {
        state_ = State::kEscapeIntermediate;
      } else {
        state_ = State::kGround;  // a two-byte ESC sequence: nothing to do
      }
      return true;
    case State::kEscapeIntermediate:
      if (byte >= 0x30) state_ = State::kGround;
      return true;
    case State::kCsi:
      if (csi_.intermediate != 0 && byte >= 0x30 && byte < 0x40) {
        state_ = State::kCsiIgnore;  // parameter bytes after an intermediate
        return true;
      }
      switch (c) {
        case Class::kDigit: add_digit(byte); return true;
        case Class::kSemicolon: next_param(); return true;
        case Class::kLeader:
          if (param_started_ || csi_.leader != 0 || csi_.intermediate != 0) {
            state_ = State::kCsiIgnore;
          } else {
            csi_.leader = static_cast<char>(byte);
          }
          return true;
        case Class::kColon:  // sub-parameters: nothing here uses them
          state_ = State::kCsiIgnore;
          return true;
        case Class::kQuote:
          quote_ = byte;
          state_ = State::kCsiQuote;
          return true;
        case Class::kIntermediate: csi_.intermediate = static_cast<char>(byte); return true;
        default: finish_csi(byte, sink); return true;
      }
    case State::kCsiIgnore:
      if (c == Class::kQuote) {
        quote_ = byte;
        state_ = State::kCsiQuote;
      } else if (byte >= 0x40) {
        state_ = State::kGround;
      }
      return true;
    default: state_ = State::kGround; return false;
  }
}

}  // namespace console
