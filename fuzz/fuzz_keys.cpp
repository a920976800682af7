// Fuzz target: bytes from the terminal as the key decoder turns them into
// DOS keys, and as the palette's question reads its answers out of them. The first byte says whether the
// terminal speaks UTF-8 or CP437; the rest is cut into reads where it holds a 0xFE byte, and every other read
// is followed by the escape delay passing, so sequences split across reads and held bytes given up are both
// covered.
//
// Checked beyond the sanitizers: every key byte is 0..255 and an extended
// key's scan code is a named key's, Shift+Tab's, or Alt with one of them; nothing is held
// once the delay has passed; the palette's reader passes on no more bytes
// than came, and what it would send back to the terminal is one OSC of
// plain characters (nothing a hostile answer could make a sequence of).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/dos_keys.h"
#include "console/key_decoder.h"
#include "console/terminal_palette.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_keys: %s\n", what);
  std::abort();
}

bool known_scan_code(int code) {
  if (code == console::scan::kCtrlAt || code == console::scan::kShiftTab) return true;
  for (char c = 0x20; c < 0x7F; ++c)
    if (console::alt_scan_code(c) == code) return true;
  // A named key, or Alt with one.
  return std::any_of(
      std::begin(console::kNamedKeys), std::end(console::kNamedKeys), [code](const console::NamedKey& k) {
        return (k.key.is_extended() && k.key.scan == code) || console::alt_scan_of(k.key) == code;
      });
}

void check(const std::vector<console::DosKey>& keys) {
  for (const console::DosKey& k : keys) {
    if (k.code < 0 || k.code > 255) fail("a key outside 0..255");
    if (k.is_extended() && !known_scan_code(k.scan)) fail("an extended key with an unknown scan code");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One decoder of each kind for every input: after the last flush it
  // holds nothing, so each input starts it afresh. The first byte picks the
  // kind: a UTF-8 terminal or a CP437 (ANSI-BBS) one.
  static console::KeyDecoder utf8_decoder(console::Charset::kUtf8);
  static console::KeyDecoder cp437_decoder(console::Charset::kCp437);
  if (size == 0) return 0;
  console::KeyDecoder& decoder = (data[0] & 1) != 0 ? cp437_decoder : utf8_decoder;
  std::vector<console::DosKey> keys;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool wait_out = false;
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = input.find('\xFE', start);
    if (end == std::string_view::npos) end = input.size();
    decoder.feed(input.substr(start, end - start), keys);
    if (wait_out) decoder.flush(keys);
    wait_out = !wait_out;
    start = end + 1;
  }
  decoder.flush(keys);
  if (decoder.holding()) fail("bytes held after the escape delay");
  check(keys);

  console::PaletteAnswer answer;
  std::size_t passed = 0;
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = input.find('\xFE', start);
    if (end == std::string_view::npos) end = input.size();
    passed += answer.feed(input.substr(start, end - start)).size();
    start = end + 1;
  }
  passed += answer.rest().size();
  if (passed > input.size()) fail("the palette's reader passed on more bytes than came");
  const std::string restore = answer.restore(false);
  if (!restore.starts_with("\x1b]") || !restore.ends_with("\a")) fail("a palette restore that is no OSC");
  for (std::size_t i = 2; i + 1 < restore.size(); ++i)
    if (static_cast<unsigned char>(restore[i]) < 0x20 || static_cast<unsigned char>(restore[i]) > 0x7E)
      fail("a control byte in the palette restore");
  return 0;
}
