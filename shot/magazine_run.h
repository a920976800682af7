// The whole magazine on the headless console, driven by a key script, with
// the screen kept at every sync point: where the terminal frontend would
// draw (before a key is read, before a delay, at the end).
//
// Time is the console's virtual clock. A key of the script arrives only
// when the magazine waits for one, `key_ms` after the screen it answers was
// drawn, as a reader who looks before pressing; delays take their own time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"

namespace shot {

struct RunOptions {
  std::filesystem::path issue_dir;  // holds KEL1.DAT .. KEL12.DAT
  std::string keys;                 // key names, as HeadlessFrontend::push_named takes them
  unsigned key_ms = 1000;           // how long a screen waits for its key
};

struct Shot {
  std::array<std::uint8_t, console::kVideoBytes> memory;
  unsigned long long at_ms;  // virtual time it was drawn
  int keys_read;             // script keys read before it was drawn
};

struct RunResult {
  std::vector<Shot> shots;
  bool script_ended = false;  // the script ran out while the magazine waited
  unsigned long long end_ms = 0;
};

// Gives the first key name that push_named does not know, or "" when all
// are known.
std::string unknown_key_name(const std::string& keys);

// Runs kmain::main() once from the dialogue until the farewell line or until
// the script runs out. It runs in a private folder linked to the issue's
// files except the picture viewer KEL0.DAT (a picture would take over the
// terminal; a missing viewer is passed over at the opening and closing),
// with the sound card forced off. The magazine's state is global, so this
// runs once per process. Throws std::runtime_error when the issue folder
// cannot be used.
RunResult run_magazine(const RunOptions& options);

}  // namespace shot
