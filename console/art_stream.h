// Standard output's fast path. Everything written to standard output goes
// through here to the ANSI driver (the parser's events applied by
// AnsiState); an art page is a long stream of little else than colour
// changes, short glyph runs, forward moves and line breaks, and those this
// draws itself, straight into the driver's screen and colour state, leaving
// every other byte to the parser. It also paces the key tests of kbhit(),
// which an art page makes after every byte it writes.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "console/ansi_parser.h"
#include "console/ansi_sgr.h"
#include "console/ansi_state.h"
#include "console/frontend.h"
#include "console/screen.h"

namespace console {

// Asks the frontend whether a key is waiting only every n-th kbhit() call,
// n as the frontend's KeyPace says; keys it has already read are seen at
// once, whatever n.
class KeyPacer {
 public:
  explicit KeyPacer(Frontend& frontend)
      : frontend_(frontend), pace_(frontend.key_pace()), interval_(pace_.every) {
    if (interval_ == 0) interval_ = 1;
  }

  bool hit() {
    if (frontend_.key_read_ahead()) return true;
    if (--countdown_ != 0) [[likely]]
      return false;
    return ask();
  }
  // kbhit() calls until the next one that asks, counting it (at least 1).
  unsigned countdown() const { return countdown_; }
  // Counts n calls that ask nothing (n below countdown()).
  void pass(unsigned n) { countdown_ -= n; }
  bool read_ahead() const { return frontend_.key_read_ahead(); }

  using Clock = std::chrono::steady_clock;
  // With a clock-paced frontend the interval follows the caller's pace, so
  // the clock is read about every quarter of a millisecond whether the calls
  // come every nanosecond (a page) or every few milliseconds: at each ask
  // (at `now`) it doubles when the last ask was less than kAskEvery ago, up
  // to kMaxInterval, and halves when it was more than twice that, down to 1.
  static constexpr Clock::duration kAskEvery = std::chrono::microseconds(250);
  static constexpr unsigned kMaxInterval = 4096;
  void follow_clock(Clock::time_point now);
  // The calls from one ask to the next.
  unsigned interval() const { return interval_; }

 private:
  bool ask();

  Frontend& frontend_;
  const Frontend::KeyPace pace_;
  unsigned interval_;
  unsigned countdown_ = 1;
  Clock::time_point last_ask_{};
};

class ArtStream {
 public:
  ArtStream(Screen& screen, AnsiParser& parser, AnsiState& state, Frontend& frontend)
      : screen_(screen), parser_(parser), state_(state), frontend_(frontend), keys_(frontend) {}

  // Standard output: recorded for a frontend that keeps it, then drawn.
  void write(std::string_view bytes) {
    frontend_.stdout_bytes(bytes);
    draw(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  // kbhit().
  bool key_hit() { return keys_.hit(); }
  // Writes `bytes` as if one at a time with a kbhit() after each, and stops
  // after the byte whose key test finds a key: true then. The bytes between
  // two tests that cannot find one go in one write.
  bool write_until_key(std::string_view bytes);

 private:
  // A colour change or forward move remembered, in brief: carrying out both
  // parts (one of them does nothing) does what the sequence does.
  struct alignas(32) Brief {
    // The sequence's parameter bytes and final byte, the bytes past the
    // final byte cleared; kEmpty in an empty slot. No key can be kEmpty, not
    // even one made without checking the final byte: the first byte of a
    // key is a parameter byte or the final byte, never 0xFF with 7 more.
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    std::uint64_t low = kEmpty, high = 0;
    sgr::Op colours;            // the operation on the colour state (none for a move)
    std::uint16_t forward = 0;  // columns to move right (0 for a colour change)
  };
  struct Key {
    std::uint64_t low, high;
    unsigned length;  // parameter bytes before the final byte
  };
  static constexpr std::size_t kLookAhead = 18;         // ESC [ and 16 bytes
  static constexpr std::size_t kRoom = 8 + kLookAhead;  // 8 glyphs and a sequence after them
  static constexpr int kSlotBits = 10;
  using Remembered = std::array<Brief, 1u << kSlotBits>;
  // Rows of the scroll buffer: the screen, the rows it may scroll before
  // the buffer is moved back, and one row of slack for 8-cell writes.
  static constexpr int kSpareRows = 100;
  static constexpr int kBufferRows = Screen::kRows + kSpareRows + 1;

  void draw(const std::uint8_t* bytes, std::size_t length);
  // The loop from `p` in ground state: gives the first byte it leaves to
  // the parser, or `end`.
  const std::uint8_t* draw_art(const std::uint8_t* p, const std::uint8_t* end);
  const Brief* recall(const Key& key) const;
  void remember(const Key& key, const CsiSequence& sequence);

  Screen& screen_;
  AnsiParser& parser_;
  AnsiState& state_;
  Frontend& frontend_;
  KeyPacer keys_;
  // The table, or until something is remembered one that stays empty.
  static const Remembered kNothingRemembered;
  std::unique_ptr<Remembered> own_;
  const Remembered* remembered_ = &kNothingRemembered;
  // While a write scrolls the screen, its rows live here and a scroll moves
  // the view down by a row; the screen gets them back when the loop stops.
  std::unique_ptr<std::uint8_t[]> buffer_;
};

}  // namespace console
