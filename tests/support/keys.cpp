// Keys as a terminal sends them: the strings of the terminal type's
// terminfo entry, so a program reading keys through that entry (as ncurses
// does) gets what the real terminal would give it.
//
// Kept apart from the rest of the harness because term.h defines a macro
// for every capability name (bell, lines, cursor_visible, ...).
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string>
#include <string_view>

#include "tests/support/pty_terminal.h"

// Last: its capability macros would rename words in the headers above.
#include <curses.h>
#include <term.h>

namespace harness {

namespace {

// Named keys and their terminfo capabilities.
const std::map<std::string, std::string, std::less<>>& key_caps() {
  static const std::map<std::string, std::string, std::less<>> caps{
      {"Up", "kcuu1"},      {"Down", "kcud1"}, {"Left", "kcub1"}, {"Right", "kcuf1"}, {"PgUp", "kpp"},
      {"PgDn", "knp"},      {"Home", "khome"}, {"End", "kend"},   {"Ins", "kich1"},   {"Del", "kdch1"},
      {"Backspace", "kbs"}, {"F1", "kf1"},     {"F2", "kf2"},     {"F3", "kf3"},      {"F4", "kf4"},
      {"F5", "kf5"},        {"F6", "kf6"},     {"F7", "kf7"},     {"F8", "kf8"},      {"F9", "kf9"},
      {"F10", "kf10"},      {"F11", "kf11"},   {"F12", "kf12"},
  };
  return caps;
}

// What xterm sends in keypad-transmit mode, for a terminal whose terminfo
// entry lacks the key.
const std::map<std::string, std::string, std::less<>>& xterm_keys() {
  static const std::map<std::string, std::string, std::less<>> keys{
      {"Up", "\x1bOA"},    {"Down", "\x1bOB"},  {"Left", "\x1bOD"},    {"Right", "\x1bOC"},
      {"PgUp", "\x1b[5~"}, {"PgDn", "\x1b[6~"}, {"Home", "\x1bOH"},    {"End", "\x1bOF"},
      {"Ins", "\x1b[2~"},  {"Del", "\x1b[3~"},  {"Backspace", "\x7f"}, {"F1", "\x1bOP"},
      {"F2", "\x1bOQ"},    {"F3", "\x1bOR"},    {"F4", "\x1bOS"},      {"F5", "\x1b[15~"},
      {"F6", "\x1b[17~"},  {"F7", "\x1b[18~"},  {"F8", "\x1b[19~"},    {"F9", "\x1b[20~"},
      {"F10", "\x1b[21~"}, {"F11", "\x1b[23~"}, {"F12", "\x1b[24~"},
  };
  return keys;
}

// The terminfo key strings of one terminal type, read once.
std::map<std::string, std::string, std::less<>> load_terminfo_keys(const std::string& term) {
  std::map<std::string, std::string, std::less<>> keys;
  TERMINAL* const previous = cur_term;
  int error = 0;
  // The descriptor only serves ncurses' size queries; /dev/null has none.
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (setupterm(term.c_str(), fd, &error) == OK) {
    for (const auto& [name, cap] : key_caps()) {
      const char* value = tigetstr(cap.c_str());
      if (value != nullptr && value != reinterpret_cast<char*>(-1) && *value != '\0') keys[name] = value;
    }
    TERMINAL* const loaded = cur_term;
    set_curterm(previous);
    del_curterm(loaded);
  }
  if (fd >= 0) ::close(fd);
  return keys;
}

}  // namespace

std::string key_bytes(std::string_view term, std::string_view name) {
  if (name == "Enter") return "\r";
  if (name == "Esc") return "\x1b";
  if (name == "Space") return " ";
  if (name == "Tab") return "\t";
  static std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> cache;
  auto it = cache.find(term);
  if (it == cache.end()) it = cache.emplace(std::string(term), load_terminfo_keys(std::string(term))).first;
  if (const auto key = it->second.find(name); key != it->second.end()) return key->second;
  if (const auto key = xterm_keys().find(name); key != xterm_keys().end()) return key->second;
  return {};
}

}  // namespace harness
