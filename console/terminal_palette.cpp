// The terminal's palette slots set to the VGA colours and given back (see
// terminal_palette.h).
#include "console/terminal_palette.h"

#include <algorithm>
#include <cstdio>

#include "console/terminal_colors.h"

namespace console {
namespace {

// A terminal named here or in kNoStrings gets no palette sequences, but palette_way() looks at GNU
// screen and at initc first, and either of those wins over the name.
constexpr std::string_view kBbsNames[]{"syncterm", "ansi", "ansi-bbs", "pcansi", "netrunner"};
// Terminals that take no control strings (hardware and its emulations):
// an OSC would reach the screen as text.
constexpr std::string_view kNoStrings[]{"vt52", "vt100", "vt102", "vt220", "dumb"};

// A name matches whole or as the part before a hyphen: "vt100-am" counts as vt100, while "vt1000"
// does not.
bool named_in(std::string_view term, const auto& names) {
  for (const std::string_view name : names)
    if (term == name || (term.starts_with(name) && term.size() > name.size() && term[name.size()] == '-'))
      return true;
  return false;
}

// The VGA colour of palette slot n (ANSI order: slot 1 is red).
std::uint32_t vga_of_slot(int n) { return kVgaPalette[kAnsiToDos[n & 7] | (n & 8)]; }

std::string wrapped(std::string sequence, bool in_screen) {
  if (sequence.empty() || !in_screen) return sequence;
  // GNU screen hands a device control string's contents to the outer
  // terminal as they are.
  return "\x1bP" + sequence + "\x1b\\";
}

// Lets through forms such as rgb:aaaa/5555/0000 and #aa5500. Leaving out the semicolon and control
// characters matters because restore() sends the stored text back inside an OSC 4 of its own.
bool colour_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' || c == '/' ||
         c == '#' || c == '.';
}

}  // namespace

PaletteWay palette_way(bool sixteen_slots, std::string_view term, bool in_screen,
                       std::string_view terminfo_initc) {
  if (!sixteen_slots && !in_screen) return PaletteWay::kNone;
  if (in_screen) return PaletteWay::kOsc4;
  // Tested before the names, so an entry with this kind of initc gets kLinux whatever TERM is
  // called.
  if (terminfo_initc.starts_with("\x1b]P")) return PaletteWay::kLinux;
  if (named_in(term, kBbsNames) || named_in(term, kNoStrings) || term.empty()) return PaletteWay::kNone;
  return PaletteWay::kOsc4;
}

std::string palette_question(bool in_screen) {
  std::string ask = "\x1b]4";
  for (int n = 0; n < 16; ++n) ask += ";" + std::to_string(n) + ";?";
  ask += "\a";
  return wrapped(ask, in_screen) + wrapped("\x1b[c", in_screen);
}

// Each pass moves one byte to the keys, swallows a whole reply, or parks the unfinished tail in
// pending_ and stops. The next call puts that tail in front of its bytes, so a reply may be split
// anywhere.
std::string PaletteAnswer::feed(std::string_view bytes) {
  std::string in = pending_;
  in.append(bytes);
  pending_.clear();
  std::string keys;
  std::size_t i = 0;
  // A reply cut off by the read waits for its end, up to this length.
  constexpr std::size_t kLongestReply = 256;
  while (i < in.size()) {
    if (in[i] != '\x1b') {
      keys += in[i++];
      continue;
    }
    const std::string_view rest = std::string_view(in).substr(i);
    if (rest.size() < 3) {
      if (rest == "\x1b" || rest == "\x1b]" || rest == "\x1b[") {
        pending_ = rest;
        break;
      }
    }
    if (rest.starts_with("\x1b]")) {
      // OSC 4 ; n ; colour, ended by BEL or ST.
      const std::size_t bel = rest.find('\a');
      const std::size_t st = rest.find("\x1b\\");
      // npos is the largest value, so the minimum is the terminator that comes first, and npos
      // only when neither is there.
      const std::size_t end = std::min(bel, st);
      if (end == std::string_view::npos) {
        if (rest.size() < kLongestReply) {
          pending_ = rest;
          break;
        }
        // Too long to be a reply: the ESC goes out as a key and the scan resumes behind it, so an
        // OSC without an end cannot hold back the keyboard for good.
        keys += in[i++];
        continue;
      }
      const std::string_view body = rest.substr(2, end - 2);
      if (body.starts_with("4;")) {
        const std::size_t semicolon = body.find(';', 2);
        int slot = -1;
        // Allows one or two characters for the slot: in "4;12;rgb:..." the second semicolon is at
        // 4. A character that is no digit makes the slot 99, and further digits only raise it, so
        // the range check below refuses it.
        if (semicolon != std::string_view::npos && semicolon > 2 && semicolon <= 4) {
          slot = 0;
          for (const char c : body.substr(2, semicolon - 2))
            slot = c >= '0' && c <= '9' ? slot * 10 + (c - '0') : 99;
        }
        const std::string_view colour = semicolon != std::string_view::npos ? body.substr(semicolon + 1) : "";
        bool valid = slot >= 0 && slot < 16 && !colour.empty() && colour.size() <= 32 && colour != "?";
        for (const char c : colour) valid = valid && colour_character(c);
        if (valid) {
          colours_[slot] = colour;
          answered_[slot] = true;
        }
      }
      // `end` counts from the ESC; BEL adds one byte, ST two. A finished OSC is dropped even when
      // its contents were refused, so it never shows up as typing.
      i += end + (end == bel ? 1 : 2);
      continue;
    }
    if (rest.starts_with("\x1b[?")) {
      // The device attributes: CSI ? digits and semicolons c.
      std::size_t j = 3;
      while (j < rest.size() && ((rest[j] >= '0' && rest[j] <= '9') || rest[j] == ';')) ++j;
      if (j == rest.size() && rest.size() < kLongestReply) {
        pending_ = rest;
        break;
      }
      if (j < rest.size() && rest[j] == 'c') {
        fenced_ = true;
        i += j + 1;
        continue;
      }
    }
    keys += in[i++];
  }
  if (fenced_ && !pending_.empty()) {
    // Nothing more is due: what waits is a key's start.
    keys += pending_;
    pending_.clear();
  }
  return keys;
}

std::string PaletteAnswer::restore(bool in_screen) const {
  bool all = true;
  for (const bool a : answered_) all = all && a;
  // A single missing answer would leave a slot with no colour to send, so all of them are reset
  // instead.
  if (!all) return wrapped("\x1b]104\a", in_screen);
  std::string set = "\x1b]4";
  for (int n = 0; n < 16; ++n) set += ";" + std::to_string(n) + ";" + colours_[n];
  set += "\a";
  return wrapped(set, in_screen);
}

PaletteSequences palette_sequences(PaletteWay way, bool in_screen, const std::string& restore) {
  PaletteSequences out;
  char slot[32];
  switch (way) {
    case PaletteWay::kNone: return out;
    case PaletteWay::kOsc4:
      out.set = "\x1b]4";
      for (int n = 0; n < 16; ++n) {
        const std::uint32_t rgb = vga_of_slot(n);
        std::snprintf(slot, sizeof slot, ";%d;rgb:%02x/%02x/%02x", n, (rgb >> 16) & 0xFFu, (rgb >> 8) & 0xFFu,
                      rgb & 0xFFu);
        out.set += slot;
      }
      out.set += "\a";
      out.reset = "\x1b]104\a";
      break;
    case PaletteWay::kLinux:
      for (int n = 0; n < 16; ++n) {
        const std::uint32_t rgb = vga_of_slot(n);
        // This form has no terminator: the slot must be one hex digit and the colour exactly six,
        // which n < 16 and the mask ensure.
        std::snprintf(slot, sizeof slot, "\x1b]P%x%06x", n, rgb & 0xFFFFFFu);
        out.set += slot;
      }
      out.reset = "\x1b]R";
      break;
  }
  out.set = wrapped(out.set, in_screen);
  // `restore` comes from PaletteAnswer::restore() already wrapped; a second wrapping would be cut
  // short by the inner ESC \.
  out.reset = restore.empty() ? wrapped(out.reset, in_screen) : restore;
  return out;
}

}  // namespace console
