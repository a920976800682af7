// Terminal input to DOS keys: the bytes a terminal sends (UTF-8 characters,
// control bytes, escape sequences for the cursor and function keys) in, the
// keys a DOS program reads out. No terminal, no system call, no clock: the
// caller reads the bytes and says when the escape delay has passed.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/charset.h"
#include "console/dos_keys.h"

namespace console {

class KeyDecoder {
 public:
  // How long the rest of a sequence may take to follow its Esc. An Esc with
  // nothing after it for this long is the Esc key.
  static constexpr int kEscapeDelayMs = 25;

  // Knows what the common terminals send for their keys, whatever TERM
  // says (xterm in either cursor mode, VT220, rxvt, the Linux console,
  // screen and tmux, and the ANSI-BBS forms of SyncTERM and its kind), so a
  // TERM that names another terminal still works. `charset` is what the
  // terminal sends characters in: UTF-8, or CP437 bytes as BBS terminals
  // do, whose DEL is the Delete key (their Backspace sends BS).
  explicit KeyDecoder(Charset charset = Charset::kUtf8);

  // Names one more sequence (an entry of the terminal's description, say).
  // Only sequences that start with Esc are taken, and a sequence already
  // named keeps its key; gives whether this one was added.
  bool add(std::string_view sequence, DosKey key);

  // Decodes bytes read from the terminal, appending their keys. Bytes that
  // may be the start of a longer sequence or character are held for the
  // next call (or flush()). Esc before a key is Alt with that key (0 and
  // its Alt scan code: Esc CR is Alt+Enter, Esc Esc read together Alt+Esc,
  // Esc Esc [ A Alt+Up), or nothing where DOS gives nothing for it. Bytes that make no key (a sequence no key
  // has, a byte that is not UTF-8, a character CP437 lacks) are dropped.
  void feed(std::string_view bytes, std::vector<DosKey>& keys);

  // True while bytes are held: the caller waits up to kEscapeDelayMs for
  // more, then calls flush().
  bool holding() const { return !held_.empty(); }

  // Nothing more came in time: the held bytes are taken as they stand (a
  // lone Esc is the Esc key; a sequence cut short is dropped).
  void flush(std::vector<DosKey>& keys);

 private:
  // What the bytes at the start of `rest` make: how many bytes they take
  // (0: more must be read first, never when `final`) and their key, if any.
  struct Step {
    std::size_t length = 0;
    bool has_key = false;
    DosKey key{};
    bool whole_character = false;  // a complete UTF-8 character, kept or not
  };
  void decode(std::vector<DosKey>& keys, bool final);
  Step escape(std::string_view rest, bool final) const;
  Step with_alt_modifier(std::string_view sequence) const;
  bool starts_longer_sequence(std::string_view rest) const;
  static Step utf8(std::string_view rest, bool final);
  static Step alt(char c);

  Charset charset_;
  std::map<std::string, DosKey, std::less<>> sequences_;
  std::size_t longest_ = 0;
  std::string held_;
};

}  // namespace console
