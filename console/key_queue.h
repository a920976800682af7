// The keys between the terminal and the program: the bytes read from the
// terminal go in with the time they were read, DOS key bytes come out, and
// the queue says how long the reader may wait before it must look at the
// terminal again. No terminal, no system call, no clock of its own: every
// time is the caller's, so a table of bytes and times says what happens.
//
// Its keys wait in a PC's keyboard buffer (type_ahead.h): 15 keys, the time
// each came deciding what a held key's repeats and a flood keep. Bytes that
// may start a longer sequence (an Esc) are held for the decoder's escape
// delay; what the terminal sent before the delay ran out belongs to them,
// even when the program was too busy to read it in time.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "console/charset.h"
#include "console/dos_keys.h"
#include "console/key_decoder.h"
#include "console/type_ahead.h"

namespace console {

class KeyQueue {
 public:
  using Clock = std::chrono::steady_clock;
  using Time = Clock::time_point;

  static constexpr std::size_t kTypeAhead = TypeAhead::kSize;  // keys that may wait to be read

  // `charset`: what the terminal sends characters in (see KeyDecoder).
  explicit KeyQueue(Charset charset = Charset::kUtf8) : decoder_(charset) {}

  // Names one more key sequence (see KeyDecoder::add).
  bool add_sequence(std::string_view sequence, DosKey key) { return decoder_.add(sequence, key); }

  // --- in ------------------------------------------------------------------
  // Bytes the terminal sent, read at `now`. Held bytes wait until
  // kEscapeDelayMs after the last read for the rest of their sequence.
  void feed(std::string_view bytes, Time now);
  // True while bytes wait for the rest of their sequence.
  bool holding() const { return decoder_.holding(); }
  // True when held bytes have waited their delay at `now`. The reader then
  // reads what the terminal sent meanwhile, without waiting (it came in
  // time), and calls flush() only when nothing came.
  bool hold_ran_out(Time now) const { return holding() && now >= hold_until_; }
  // Takes the held bytes as they stand: a lone Esc is the Esc key.
  void flush();
  // While the reader cannot see the screen (the terminal is too small and
  // shows a notice in its place), keys that come are dropped: they would
  // act on something unseen.
  void set_unseen(bool unseen) { unseen_ = unseen; }

  // --- out -----------------------------------------------------------------
  // True when a key byte waits to be given.
  bool ready() const { return !keys_.empty() || scan_next_ >= 0; }
  // The next key byte: an extended key gives its 0, then its scan code.
  // Gives -1 when none is ready.
  int pop();
  // How long the reader may wait for the terminal at `now`, in
  // milliseconds: until `deadline` (none: for ever, -1), and no longer than
  // held bytes may wait. Rounded up, so a wait never ends early only to
  // wait again.
  int wait_ms(Time now, std::optional<Time> deadline) const;

  // --- kbhit's look --------------------------------------------------------
  // A key test at `now` (kbhit, as often as the art stream's KeyPacer lets
  // it ask). Gives whether it should look at the terminal: at most once
  // every kLookEvery.
  bool time_to_look(Time now);

  static constexpr Clock::duration kLookEvery = std::chrono::milliseconds(1);

  // Milliseconds from `now` to `when`, rounded up, never below 0.
  static int ms_until(Time when, Time now);

 private:
  void take_decoded();

  KeyDecoder decoder_;
  std::vector<DosKey> decoded_;  // the decoder's output, reused
  TypeAhead keys_;               // decoded, not yet given out
  int scan_next_ = -1;           // the scan code still to give, if any
  Time fed_at_{};                // when the last bytes came
  Time hold_until_{};            // when held bytes stop waiting for more
  bool unseen_ = false;
  Time last_look_{};
};

}  // namespace console
