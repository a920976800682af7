// The key decoder: terminal bytes in, DOS key codes out. Each case is a list
// of reads; an empty read stands for the escape delay passing with nothing
// more arriving.
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using console::DosKey;
using console::KeyDecoder;

// The keys as the program reads them: "0 72" for Up, "27" for Esc.
std::string codes(const std::vector<DosKey>& keys) {
  std::string out;
  for (const DosKey& k : keys) {
    if (!out.empty()) out += ' ';
    out += std::to_string(k.code);
    // An extended key reads as two numbers, its code 0 and then its scan code, so Ctrl-@ shows as
    // "0 3" and cannot be mistaken for a plain character.
    if (k.is_extended()) out += ' ' + std::to_string(k.scan);
  }
  return out;
}

// The decoder comes in by reference, so bytes held after one read are still there for the next,
// and sequences added beforehand take part. Keys from all the reads gather in one list, which is
// why a case does not tell which read produced a key.
std::string decode(KeyDecoder& decoder, const std::vector<std::string_view>& reads) {
  std::vector<DosKey> keys;
  for (const std::string_view read : reads) {
    // Without the closing empty read a lone Esc would stay held and the case would give no key at
    // all: {"\x1b", ""} gives "27", {"\x1b"} gives nothing.
    if (read.empty()) {
      decoder.flush(keys);
    } else {
      decoder.feed(read, keys);
    }
  }
  return codes(keys);
}

struct Case {
  const char* name;
  // The views do not own their bytes; the cases use string literals, which outlive them. A read
  // holding a NUL needs an explicit length, or the view would end before it and count as the empty
  // read.
  std::vector<std::string_view> reads;
  const char* codes;
};

void check(const std::vector<Case>& cases, console::Charset charset = console::Charset::kUtf8) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own decoder, so bytes left held by one case cannot join the first read of
    // the next.
    KeyDecoder decoder(charset);
    EXPECT_EQ(decode(decoder, c.reads), c.codes);
    // Only cases that end with the delay are held to this; the others may stop in the middle of a
    // sequence. reads must not be empty, as back() needs an element.
    EXPECT_FALSE(decoder.holding() && c.reads.back().empty()) << "nothing is held once the delay passed";
  }
}

// Different byte forms must meet in one code: Home as ESC [ H, ESC O H, ESC [ 1 ~ or ESC [ 7 ~ is
// 0 71 each time. Neither numbering is continuous: the terminal's parameters go from 15 for F5 to
// 17 for F6, and the scan codes jump from 68 for F10 to 133 for F11.
TEST(KeyDecoder, CursorEditingAndFunctionKeys) {
  check({
      {"arrows, normal mode", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, "0 72 0 80 0 77 0 75"},
      {"arrows, application mode", {"\x1bOA\x1bOB\x1bOC\x1bOD"}, "0 72 0 80 0 77 0 75"},
      {"Home and End, every form",
       {"\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~"},
       "0 71 0 79 0 71 0 79 0 71 0 79 0 71 0 79"},
      {"Ins Del PgUp PgDn", {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}, "0 82 0 83 0 73 0 81"},
      {"F1-F4 as xterm and rxvt send them", {"\x1bOP\x1bOS\x1b[11~\x1b[14~"}, "0 59 0 62 0 59 0 62"},
      {"F1 and F5 on the Linux console", {"\x1b[[A\x1b[[E"}, "0 59 0 63"},
      {"F5-F12", {"\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~"}, "0 63 0 64 0 68 0 133 0 134"},
      {"keypad Enter in application mode", {"\x1bOM"}, "13"},
  });
}

// In the e acute case C3 A9 decodes to U+00E9, which is byte 0x82, so the key is 130. Where a
// letter such as "a" follows a hex escape the literal is split, because the compiler would
// otherwise read the letter as another hex digit.
TEST(KeyDecoder, CharactersAndControlBytes) {
  check({
      {"letters, digits, blank", {"yN 7"}, "121 78 32 55"},
      {"Enter as CR or LF", {"\r\n"}, "13 13"},
      {"Backspace as DEL or BS", {"\x7f\x08"}, "8 8"},
      {"Tab", {"\t"}, "9"},
      {"Ctrl-@ is 0 and scan code 3", {std::string_view("\0", 1)}, "0 3"},
      {"Ctrl-S, Ctrl-Q and Ctrl-\\ are keys", {"\x13\x11\x1c"}, "19 17 28"},
      {"UTF-8 e acute is CP437 0x82", {"\xc3\xa9"}, "130"},
      {"a box-drawing character", {"\xe2\x94\x80"}, "196"},
      {"a character CP437 lacks is dropped",
       {"\xe2\x82\xac"
        "a"},
       "97"},
      {"a character split across reads", {"\xc3", "\xa9"}, "130"},
  });
}

// Each case ends in an ordinary key to show that decoding picks up again right after the bad
// bytes. C0 AF would come to 0x2F, a slash, if overlong forms were accepted; it must give nothing.
// A control byte that breaks off a sequence still counts as a key itself, while the delay drops an
// unfinished sequence without turning it into Esc and characters.
TEST(KeyDecoder, BytesThatMakeNoKeyAreDropped) {
  // clang-format off
  check({
      {"stray continuation and invalid bytes", {"\x80\xff\xfe" "a"}, "97"},
      {"a lead byte without its continuation", {"\xc3" "a"}, "97"},
      {"an overlong form", {"\xc0\xaf" "a"}, "97"},
      {"a surrogate", {"\xed\xa0\x80" "a"}, "97"},
      {"a character cut off by the delay", {"\xe2\x94", "", "a"}, "97"},
      {"an unknown sequence is one key nobody has", {"\x1b[1;5C\x1bOE\x1b[200~" "a"}, "97"},
      {"a sequence ended early by a control byte", {"\x1b[1\r"}, "13"},
      {"a sequence cut off by the delay", {"\x1b[1;", "", "a"}, "97"},
  });
  // clang-format on
}

// A first Esc may be the key, an Alt prefix or the start of a sequence, so only the next byte or
// the delay settles it. Once the delay has settled it, the next Esc starts afresh: the result is
// 27 27, not Alt+Esc.
TEST(KeyDecoder, EscAndSequencesAcrossReads) {
  check({
      {"Esc alone, once the delay passed", {"\x1b", ""}, "27"},
      {"Esc, the delay, then a key", {"\x1b", "", "x"}, "27 120"},
      {"a sequence split across reads", {"\x1b", "[", "A"}, "0 72"},
      {"Esc, the delay, then another Esc", {"\x1b", "", "\x1b", ""}, "27 27"},
      {"Esc, the delay, then Enter", {"\x1b", "", "\r"}, "27 13"},
  });
}

// Shifted characters map to the key they sit on: "<" gives 51 like ",", and "!" gives 120 like
// "1". ESC [ and ESC O also begin cursor and function key sequences, so they become Alt+[ and
// Alt+O only when the delay passes. Alt with e acute must swallow both bytes of the character,
// leaving just the "a".
TEST(KeyDecoder, AltKeysAsDosGivesThem) {
  // clang-format off
  check({
      {"Alt+X, Alt+Q, Alt+M", {"\x1bx\x1bq\x1bm"}, "0 45 0 16 0 50"},
      {"Alt with a capital is its letter", {"\x1bX"}, "0 45"},
      {"Alt+1, Alt+9, Alt+0", {"\x1b" "1\x1b" "9\x1b" "0"}, "0 120 0 128 0 129"},
      {"Alt+- and Alt+=", {"\x1b-\x1b="}, "0 130 0 131"},
      {"Alt with punctuation, shifted or not", {"\x1b,\x1b<\x1b!"}, "0 51 0 51 0 120"},
      {"Alt+[ and Alt+O once the delay passed", {"\x1b[", "", "\x1bO", ""}, "0 26 0 24"},
      {"Alt+Space is the blank", {"\x1b "}, "32"},
      {"Alt with a letter beyond ASCII gives nothing", {"\x1b\xc3\xa9" "a"}, "97"},
      {"Alt split across reads", {"\x1b", "x"}, "0 45"},
  });
  // clang-format on
}

// Alt with the keys beyond the printable ones is an extended key (enhanced
// keyboard codes) or nothing, never Esc and then the key.
TEST(KeyDecoder, AltWithControlCursorAndFunctionKeys) {
  // clang-format off
  check({
      {"Alt+Enter, CR or LF", {"\x1b\r\x1b\n"}, "0 28 0 28"},
      {"Alt+Backspace, DEL or BS", {"\x1b\x7f\x1b\x08"}, "0 14 0 14"},
      {"Alt+Tab", {"\x1b\t"}, "0 165"},
      {"Alt with another control key gives nothing", {"\x1b\x01\x1b\x13" "a"}, "97"},
      {"Alt+Esc once the delay passed", {"\x1b\x1b", ""}, "0 1"},
      {"an Esc read after a lone Esc is Esc again", {"\x1b", "\x1b", ""}, "27 27"},
      {"three Escs: Alt+Esc, then Esc", {"\x1b\x1b\x1b", ""}, "0 1 27"},
      {"rxvt's Alt+arrows", {"\x1b\x1b[A\x1b\x1b[B\x1b\x1b[D\x1b\x1b[C"}, "0 152 0 160 0 155 0 157"},
      {"rxvt's Alt+arrows in application mode", {"\x1b\x1bOA\x1b\x1bOC"}, "0 152 0 157"},
      {"rxvt's Alt+PgUp, Alt+Home, Alt+F1", {"\x1b\x1b[5~\x1b\x1b[7~\x1b\x1b[11~"}, "0 153 0 151 0 104"},
      {"rxvt's Alt+Up split across reads", {"\x1b\x1b", "[", "A"}, "0 152"},
      {"xterm's Alt+arrows", {"\x1b[1;3A\x1b[1;3B\x1b[1;3D\x1b[1;3C"}, "0 152 0 160 0 155 0 157"},
      {"xterm's Alt+Home, Alt+End, Alt+PgDn, Alt+Del", {"\x1b[1;3H\x1b[1;3F\x1b[6;3~\x1b[3;3~"},
       "0 151 0 159 0 161 0 163"},
      {"xterm's Alt+F1, Alt+F10, Alt+F12", {"\x1b[1;3P\x1b[21;3~\x1b[24;3~"}, "0 104 0 113 0 140"},
      {"Ctrl, Shift and Ctrl+Alt forms give nothing", {"\x1b[1;5C\x1b[1;2A\x1b[1;7D\x1b[5;5~" "a"}, "97"},
      {"Alt with a key DOS has no Alt code for", {"\x1b\x1b[Z\x1b\x1b[200~" "a"}, "97"},
      {"Shift+Tab", {"\x1b[Z"}, "0 15"},
  });
  // clang-format on
  check({{"Alt+Del on a BBS terminal (DEL is Delete)", {"\x1b\x7f\x1b\x08"}, "0 163 0 14"}},
        console::Charset::kCp437);
}

// SyncTERM and its kind: the ANSI-BBS key forms, CP437 bytes for
// characters, DEL for the Delete key and BS for Backspace.
TEST(KeyDecoder, AnsiBbsTerminals) {
  // The charset changes what the same bytes mean: C3 followed by "a" is 195 97 here, but a UTF-8
  // reader drops the C3 as an unfinished character, and DEL is 0 83 here instead of 8.
  check(
      {
          {"cursor keys", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, "0 72 0 80 0 77 0 75"},
          {"Home End PgUp PgDn Ins", {"\x1b[H\x1b[K\x1b[V\x1b[U\x1b[@"}, "0 71 0 79 0 73 0 81 0 82"},
          {"DEL is Delete, BS is Backspace", {"\x7f\x08"}, "0 83 8"},
          {"CP437 bytes are the characters", {"\x82\xc4\xff"}, "130 196 255"},
          {"a byte that is no UTF-8 is a character here",
           {"\xc3"
            "a"},
           "195 97"},
          {"Alt+X still", {"\x1bx"}, "0 45"},
          {"Alt with a character beyond ASCII gives nothing",
           {"\x1b\x82"
            "a"},
           "97"},
      },
      console::Charset::kCp437);
  // The ANSI-BBS forms reach a UTF-8 reader too.
  check({{"End PgUp PgDn Ins", {"\x1b[K\x1b[V\x1b[U\x1b[@"}, "0 79 0 73 0 81 0 82"}});
}

TEST(KeyDecoder, HoldsOnlyWhatMayStillBecomeAKey) {
  KeyDecoder decoder;
  std::vector<DosKey> keys;
  decoder.feed("\x1b", keys);
  EXPECT_TRUE(decoder.holding());
  EXPECT_TRUE(keys.empty()) << "a lone Esc waits for the escape delay";
  // A digit does not complete the sequence: ESC [ 2 may still become Ins with "~" or F10 with
  // "1~".
  decoder.feed("[2", keys);
  EXPECT_TRUE(decoder.holding());
  decoder.feed("~", keys);
  EXPECT_FALSE(decoder.holding());
  EXPECT_EQ(codes(keys), "0 82");
  // Parameters without end are not held without end.
  keys.clear();
  // No flush follows, so the decoder itself has to give up within these 1002 bytes. Which keys
  // come out is left unchecked.
  decoder.feed("\x1b[" + std::string(1000, '1'), keys);
  EXPECT_FALSE(decoder.holding());
}

TEST(KeyDecoder, TheTerminalsOwnSequences) {
  KeyDecoder decoder;
  // Added sequences win over the built-in ones: without these calls ESC [ 1 ~ is Home, 0 71, and
  // ESC [ Z is Shift+Tab, 0 15.
  EXPECT_TRUE(decoder.add("\x1b[1~", DosKey::extended(console::scan::kIns)));
  EXPECT_TRUE(decoder.add("\x1b[Z", DosKey::extended(console::scan::kF12)));
  // The refusal must also leave the old meaning in place, which the final 8 below confirms; had
  // DEL been taken over, it would read 0 83.
  EXPECT_FALSE(decoder.add("\x7f", DosKey::extended(console::scan::kDel)))
      << "single bytes keep their meaning";
  // Calls decode directly because check() builds its own decoders, which would lack the added
  // sequences.
  EXPECT_EQ(decode(decoder, {"\x1b[1~\x1b[Z\x7f"}), "0 82 0 134 8");
}

}  // namespace
