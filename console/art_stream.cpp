// Standard output's fast path: the art loop, the table of colour changes
// and moves it recalls by their bytes (ANSI art repeats a few dozen of them
// thousands of times), the scroll buffer, and the pacing of key tests.
//
// The loop holds the cursor and the colours in locals and takes glyph runs
// 8 bytes at a time, each part written as two words of cells (the cells
// past the run kept), the remembered sequences, CR and LF, and the wrap at
// column 80. A scroll inside a write moves a view over a buffer of rows
// instead of moving the screen's 24 rows, and the screen gets the rows back
// once, when the loop stops. Anything else it hands to the parser, whose
// events the driver applies as for any other write; what the two ways draw
// is the same to the byte.
#include "console/art_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace console {
namespace {

constexpr int kCols = Screen::kCols;
constexpr int kRows = Screen::kRows;
constexpr std::size_t kRowBytes = 2 * kCols;
constexpr std::size_t kScreenBytes = kRowBytes * kRows;

std::uint64_t word_at(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Bit 7 of each byte of the result is set where `w` holds a byte below 0x20
// (a control byte or ESC): the end of a glyph run.
std::uint64_t control_bytes(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  return ~(w | ((w & (0x7F * kOnes)) + (0x60 * kOnes))) & (0x80 * kOnes);
}

// Bit 7 of each byte of the result is set where `w` holds a byte that is
// not 0x30-0x3B (a digit, ':' or ';').
std::uint64_t not_parameter_bytes(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  const std::uint64_t t = w ^ (0x30 * kOnes);  // parameter bytes become 0x00-0x0B
  return (t | ((t & (0x7F * kOnes)) + (0x74 * kOnes))) & (0x80 * kOnes);
}

std::uint64_t low_bytes(unsigned n) {  // n 1..8
  return n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
}

// The first n (0-8) glyphs of `w` (8 bytes, little-endian) in attribute
// `attr` into the 8 cells at `cell`, the cells past them kept.
void write_cells(std::uint8_t* cell, std::uint64_t w, unsigned n, std::uint8_t attr) {
#if defined(__SSE2__)
  alignas(16) static constexpr std::uint8_t kNew[9][16] = {
      {},
      {0xFF, 0xFF},
      {0xFF, 0xFF, 0xFF, 0xFF},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  const __m128i glyphs = _mm_cvtsi64_si128(static_cast<long long>(w));
  const __m128i fresh = _mm_unpacklo_epi8(glyphs, _mm_set1_epi8(static_cast<char>(attr)));
  const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kNew[n]));
  __m128i* const at = reinterpret_cast<__m128i*>(cell);
  const __m128i old = _mm_loadu_si128(at);
  _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(mask, fresh), _mm_andnot_si128(mask, old)));
#else
  auto spread = [](std::uint64_t four) {  // 4 bytes to the low byte of 4 16-bit lanes
    four = (four | (four << 16)) & 0x0000FFFF0000FFFFu;
    return (four | (four << 8)) & 0x00FF00FF00FF00FFu;
  };
  const std::uint64_t lanes = attr * 0x0100010001000100u;
  const std::uint64_t keep_low = n >= 4 ? 0 : ~std::uint64_t{0} << (16 * n);
  const std::uint64_t keep_high = n <= 4 ? ~std::uint64_t{0} : ~std::uint64_t{0} << (16 * (n - 4));
  std::uint64_t low, high;
  std::memcpy(&low, cell, 8);
  std::memcpy(&high, cell + 8, 8);
  low = (low & keep_low) | ((spread(w & 0xFFFFFFFFu) | lanes) & ~keep_low);
  high = (high & keep_high) | ((spread(w >> 32) | lanes) & ~keep_high);
  std::memcpy(cell, &low, 8);
  std::memcpy(cell + 8, &high, 8);
#endif
}

// The key of the plain sequence at `p` (ESC [, then only digits and ';',
// then a final byte; kLookAhead bytes readable), without the check of the
// final byte; false when its parameter bytes run past 16.
bool key_of(const std::uint8_t* p, std::uint64_t& low, std::uint64_t& high, unsigned& length) {
  const std::uint64_t a = word_at(p + 2);
  const std::uint64_t stop_a = not_parameter_bytes(a);
  if (stop_a != 0) [[likely]] {
    length = static_cast<unsigned>(__builtin_ctzll(stop_a)) / 8;
    low = a & low_bytes(length + 1);
    high = 0;
    return true;
  }
  const std::uint64_t b = word_at(p + 10);
  const std::uint64_t stop_b = not_parameter_bytes(b);
  if (stop_b == 0) return false;
  length = 8 + static_cast<unsigned>(__builtin_ctzll(stop_b)) / 8;
  low = a;
  high = b & low_bytes(length - 7);
  return true;
}

std::size_t slot_of(std::uint64_t low, std::uint64_t high, int bits) {
  return ((low ^ (high << 1)) * 0xD6E8FEB86659FD93u) >> (64 - bits);
}

// What the parser makes of one sequence: the driver applies it, and the
// sequence is kept to be remembered.
class Recorder final : public AnsiSink {
 public:
  explicit Recorder(AnsiState& state) : state_(state) {}
  void text(const std::uint8_t* bytes, std::size_t length) override { state_.text(bytes, length); }
  void control(std::uint8_t byte) override { state_.control(byte); }
  void csi(const CsiSequence& sequence) override {
    state_.csi(sequence);
    seen = sequence;
    got = true;
  }
  CsiSequence seen;
  bool got = false;

 private:
  AnsiState& state_;
};

}  // namespace

const ArtStream::Remembered ArtStream::kNothingRemembered{};

void KeyPacer::follow_clock(Clock::time_point now) {
  const Clock::duration since_ask = now - last_ask_;
  last_ask_ = now;
  if (since_ask < kAskEvery && interval_ < kMaxInterval) {
    interval_ *= 2;
  } else if (since_ask > 2 * kAskEvery && interval_ > 1) {
    interval_ /= 2;
  }
}

bool KeyPacer::ask() {
  if (pace_.follow_clock) follow_clock(Clock::now());
  const bool waiting = frontend_.key_waiting();
  countdown_ = interval_;
  return waiting;
}

bool ArtStream::write_until_key(std::string_view bytes) {
  while (!bytes.empty()) {
    // kbhit() gives 0 without asking for the next countdown - 1 calls
    // (unless keys are already read): so many bytes, and the next one whose
    // test asks, go in one write.
    const std::size_t n = keys_.read_ahead() ? 1 : std::min<std::size_t>(bytes.size(), keys_.countdown());
    write(bytes.substr(0, n));
    bytes.remove_prefix(n);
    keys_.pass(static_cast<unsigned>(n - 1));
    if (keys_.hit()) return true;
  }
  return false;
}

const ArtStream::Brief* ArtStream::recall(const Key& key) const {
  const std::size_t slot = slot_of(key.low, key.high, kSlotBits);
  const Brief* brief = &(*remembered_)[slot];
  if (((brief->low ^ key.low) | (brief->high ^ key.high)) == 0) [[likely]]
    return brief;
  brief = &(*remembered_)[slot ^ 1];
  if (((brief->low ^ key.low) | (brief->high ^ key.high)) == 0) return brief;
  return nullptr;
}

void ArtStream::remember(const Key& key, const CsiSequence& sequence) {
  if (!own_) {
    own_ = std::make_unique<Remembered>();
    remembered_ = own_.get();
  }
  // Two slots for each key, so two sequences whose keys meet both stay: the
  // first that is free or holds the key, else the first.
  auto holds = [&](const Brief& b) { return b.low == key.low && b.high == key.high; };
  const std::size_t slot = slot_of(key.low, key.high, kSlotBits);
  Brief* brief = &(*own_)[slot];
  if (brief->low != Brief::kEmpty && !holds(*brief) &&
      ((*own_)[slot ^ 1].low == Brief::kEmpty || holds((*own_)[slot ^ 1]))) {
    brief = &(*own_)[slot ^ 1];
  }
  brief->low = key.low;
  brief->high = key.high;
  const bool colours = sequence.final == 'm';
  brief->colours = colours ? sgr::fold(sequence.params, sequence.count) : sgr::Op{};
  // CUF: a missing or 0 count moves one column.
  brief->forward = static_cast<std::uint16_t>(colours ? 0 : std::max(1, sequence.param(0)));
}

void ArtStream::draw(const std::uint8_t* p, std::size_t length) {
  const std::uint8_t* const end = p + length;
  if constexpr (std::endian::native != std::endian::little) {
    parser_.feed_to(p, length, state_);
    return;
  }
  while (p < end) {
    if (!parser_.in_ground()) {
      // A sequence or string still open from an earlier write, or one the
      // loop left: a few bytes at a time until the parser is out of it.
      const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(end - p), 16);
      parser_.feed_to(p, n, state_);
      p += n;
      continue;
    }
    p = draw_art(p, end);
    if (static_cast<std::size_t>(end - p) < kRoom) {
      parser_.feed_to(p, static_cast<std::size_t>(end - p), state_);
      return;
    }
    // The byte the loop stopped at: a control byte, or an escape sequence
    // to its final byte (a string goes on in the branch above).
    const std::uint8_t* q = p + 1;
    if (*p == 0x1B) {
      if (*q == '[') {
        ++q;
        while (q < end && *q >= 0x20 && *q < 0x40) ++q;
      }
      if (q < end) ++q;
    }
    parser_.feed_to(p, static_cast<std::size_t>(q - p), state_);
    p = q;
  }
}

const std::uint8_t* ArtStream::draw_art(const std::uint8_t* p, const std::uint8_t* end) {
  int col, row;
  std::size_t row_at;  // the cell index of the row's column 1 in `cells`
  std::uint16_t colours;
  std::uint8_t attr;
  bool wrap;
  auto load = [&] {
    col = screen_.cursor_col;
    row = screen_.cursor_row;
    row_at = static_cast<std::size_t>(Screen::index(1, row));
    colours = state_.colours();
    attr = sgr::kAttributes[colours];
    wrap = state_.line_wrap();
  };
  auto store = [&] {
    screen_.cursor_col = col;
    screen_.cursor_row = row;
    state_.set_colours(colours);
  };
  // The screen's rows: the screen itself, or while this write scrolls a
  // view over the buffer (base rows down), with room for 8 cells past its
  // last one.
  std::uint8_t* cells = screen_.memory.data();
  std::size_t limit = kScreenBytes;
  std::uint8_t* buffer = nullptr;
  auto take_rows = [&] {
    if (buffer != nullptr) return;
    if (!buffer_) buffer_ = std::make_unique<std::uint8_t[]>(kBufferRows * kRowBytes);
    buffer = buffer_.get();
    std::memcpy(buffer, cells, kScreenBytes);
    cells = buffer;
    limit = kScreenBytes + kRowBytes;  // the view keeps a row of slack below it
  };
  auto give_rows = [&] {
    if (buffer == nullptr) return;
    std::memcpy(screen_.memory.data(), cells, kScreenBytes);
    cells = screen_.memory.data();
    limit = kScreenBytes;
    buffer = nullptr;
  };
  // Column 1 of the next row; on the last row the screen scrolls, its
  // bottom row blank in the current colours.
  auto next_row = [&] {
    col = 1;
    if (row < kRows) {
      ++row;
      row_at += kRowBytes;
      return;
    }
    take_rows();
    screen_.scrolled_off(cells);
    if (cells + (kRows + 1) * kRowBytes > buffer + (kBufferRows - 1) * kRowBytes) {
      std::memmove(buffer, cells + kRowBytes, (kRows - 1) * kRowBytes);  // the view back to the top
      cells = buffer;
    } else {
      cells += kRowBytes;
    }
    std::uint8_t* blank = cells + (kRows - 1) * kRowBytes;
    for (int c = 0; c < kCols; ++c) {
      blank[2 * c] = ' ';
      blank[2 * c + 1] = attr;
    }
  };
  // The general way for one step, the screen and the locals handed over
  // and taken back.
  auto general = [&](auto step) {
    give_rows();
    store();
    step();
    load();
  };

  load();
  while (static_cast<std::size_t>(end - p) >= kRoom) {
    // The run, 8 glyphs at a time: n of the 8 bytes are glyphs.
    const std::uint64_t w = word_at(p);
    const std::uint64_t stops = control_bytes(w);
    const unsigned n = stops == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(stops)) / 8;
    std::size_t at = row_at + 2 * static_cast<std::size_t>(col - 1);
    if (at + 16 > limit) [[unlikely]] {
      // The last cells of the screen: the rest of the write goes on over the buffer.
      take_rows();
      at = row_at + 2 * static_cast<std::size_t>(col - 1);
    }
    if (n <= static_cast<unsigned>(kCols - col)) [[likely]] {
      write_cells(cells + at, w, n, attr);
      col += static_cast<int>(n);
    } else if (wrap) {
      // The run reaches column 80: the glyphs up to it, the wrap, the rest
      // on the next row.
      const unsigned first = static_cast<unsigned>(kCols - col + 1);
      write_cells(cells + at, w, first, attr);
      next_row();
      if (n > first) write_cells(cells + row_at, w >> (8 * first), n - first, attr);
      col = 1 + static_cast<int>(n - first);
    } else {
      general([&] { state_.text(p, n); });
    }
    p += n;
    if (stops == 0) continue;  // the run goes on
    const std::uint8_t stop = *p;
    if (stop == 0x1B) {
      if (p[1] != '[') break;
      Key key;
      if (!key_of(p, key.low, key.high, key.length)) break;
      const std::uint8_t* const after = p + 3 + key.length;
      if (const Brief* seq = recall(key)) [[likely]] {
        // A key holds its final byte, so a key found in the table is one
        // whose final byte was checked when it was remembered.
        colours = seq->colours.apply(colours);
        attr = sgr::kAttributes[colours];
        col = col + seq->forward < kCols ? col + seq->forward : kCols;
        p = after;
        continue;
      }
      const std::uint8_t final_byte = p[2 + key.length];
      if (final_byte < 0x40 || final_byte > 0x7E) break;
      // ':' (sub-parameters) makes the sequence one that is ignored: the
      // parser's way.
      if (std::memchr(p + 2, ':', key.length) != nullptr) break;
      Recorder recorder(state_);
      general([&] { parser_.feed_to(p, static_cast<std::size_t>(after - p), recorder); });
      if (recorder.got && (recorder.seen.final == 'm' || recorder.seen.final == 'C'))
        remember(key, recorder.seen);
      p = after;
    } else if (stop == '\r') {
      col = 1;
      ++p;
    } else if (stop == '\n') {
      next_row();
      ++p;
    } else {
      break;
    }
  }
  give_rows();
  store();
  return p;
}

}  // namespace console
