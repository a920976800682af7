// The terminal's own sixteen colours. Where the screen is drawn in the
// terminal's 16 palette slots (a 16- or 8-colour terminal, or GNU screen,
// which maps every colour onto the outer terminal's 16), the slots are set
// to the VGA colours while the magazine has the terminal and given back
// whenever it lets the terminal go, so light grey is 0xAAAAAA and not the
// terminal's brighter grey.
//
// Two ways exist: xterm's OSC 4 (most terminals that descend from it take
// it), which can also be asked what a slot holds; and the Linux console's
// ESC ] P, which PuTTY takes as well and which cannot be asked. An OSC 4
// terminal is asked first, with the device attributes request behind the
// question: every terminal answers that, so an answer to it without one
// to the question says the terminal has no settable palette. Inside GNU
// screen each of these goes through to the outer terminal wrapped in a
// device control string.
//
// Pure: sequences out, terminal replies in; the terminal link does the I/O.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace console {

enum class PaletteWay {
  kNone,   // the palette is left alone
  kOsc4,   // OSC 4 sets a slot, OSC 104 resets them
  kLinux,  // ESC ] P n rrggbb sets a slot, ESC ] R resets them
};

// Whether and how to set the palette: `sixteen_slots` when the screen is
// drawn in the palette's colours, `term` as TERM says, `in_screen` inside
// GNU screen (STY set), `terminfo_initc` the entry's initc capability
// (empty when none). kOsc4 means: ask first (palette_question()).
PaletteWay palette_way(bool sixteen_slots, std::string_view term, bool in_screen,
                       std::string_view terminfo_initc);

// The question for an OSC 4 terminal: what slots 0-15 hold, then the
// device attributes request as the fence.
std::string palette_question(bool in_screen);

// Reads the terminal's replies to palette_question() out of what it sent.
class PaletteAnswer {
 public:
  // Takes bytes from the terminal; gives the bytes that were not part of a
  // reply (keys typed meanwhile), in order.
  std::string feed(std::string_view bytes);
  // The start of a reply still held: what it was, once no more will come
  // (keys, say an Esc).
  std::string rest() { return std::move(pending_); }
  // True once the fence came: every reply there will be is in.
  bool complete() const { return fenced_; }
  // True when the terminal answered for slot 0: it has an OSC 4 palette.
  bool settable() const { return answered_[0]; }
  // The sequence that puts the slots back as they were: each slot's own
  // answer, or OSC 104 for every slot when any went unanswered.
  std::string restore(bool in_screen) const;

 private:
  std::string pending_;  // the start of a reply, cut off by the read
  std::array<std::string, 16> colours_;
  std::array<bool, 16> answered_{};
  bool fenced_ = false;
};

struct PaletteSequences {
  std::string set;    // the sixteen slots to the VGA colours
  std::string reset;  // the slots back to the terminal's own
};

// The sequences of `way` (kNone: both empty), wrapped for GNU screen when
// `in_screen`. `restore` in place of the way's reset, when not empty.
PaletteSequences palette_sequences(PaletteWay way, bool in_screen, const std::string& restore = {});

}  // namespace console
