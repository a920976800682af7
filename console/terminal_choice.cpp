// The terminal description and colour mode the frontend runs on (see
// terminal_choice.h).
#include "console/terminal_choice.h"

#include <cctype>
#include <cstring>

// Last: term.h defines every terminfo capability name as a macro.
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

namespace console {
namespace {

struct Family {
  const char* prefix;
  std::vector<const char*> entries;
};

// Terminals whose own entry is often missing, and the entries that describe
// them best. Names not listed get the generic list alone.
const Family kFamilies[]{
    {"screen", {"screen-256color", "screen"}},
    {"tmux", {"tmux-256color", "screen-256color", "tmux", "screen"}},
    {"rxvt", {"rxvt-unicode-256color", "rxvt-unicode", "rxvt"}},
    {"urxvt", {"rxvt-unicode-256color", "rxvt-unicode", "rxvt"}},
    {"linux", {"linux"}},
    {"putty", {"putty-256color", "putty", "xterm-256color"}},
    {"eterm", {"Eterm-256color", "Eterm"}},
};

const char* const kGeneric[]{"xterm-256color", "xterm", "vt220", "vt100", "ansi"};

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

enum class Lookup { kMissing, kNoCursor, kUsable };

// Loads `name` only to look at it, then lets it go again; `colours` gets
// the number of colours it describes.
Lookup look_up(const std::string& name, int fd, int* colours = nullptr) {
  int status = 0;
  if (setupterm(name.c_str(), fd, &status) != OK) return Lookup::kMissing;
  const char* cup = tigetstr("cup");
  const bool addressable = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
  if (colours != nullptr) *colours = tigetnum("colors");
  del_curterm(cur_term);
  return addressable ? Lookup::kUsable : Lookup::kNoCursor;
}

// TERM as it may be shown in a message: anything odd becomes '?'.
std::string shown(std::string_view term) {
  std::string out;
  for (const char c : term.substr(0, 64)) out += std::isprint(static_cast<unsigned char>(c)) != 0 ? c : '?';
  return out;
}

}  // namespace

bool plausible_term_name(std::string_view term) {
  if (term.empty() || term.size() > 128) return false;
  for (const char c : term) {
    const bool ok =
        std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '+' || c == '_';
    if (!ok || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::vector<std::string> fallback_entries(std::string_view term) {
  std::vector<std::string> out;
  const auto add = [&out](const char* name) {
    for (const std::string& have : out) {
      if (have == name) return;
    }
    out.emplace_back(name);
  };
  if (plausible_term_name(term)) {
    for (const Family& family : kFamilies) {
      if (starts_with_nocase(term, family.prefix)) {
        for (const char* entry : family.entries) add(entry);
      }
    }
  }
  for (const char* entry : kGeneric) add(entry);
  return out;
}

TerminalChoice choose_terminal(const char* term, int fd) {
  TerminalChoice choice;
  const std::string_view name = term != nullptr ? term : "";
  if (plausible_term_name(name)) {
    int colours = 0;
    switch (look_up(std::string(name), fd, &colours)) {
      case Lookup::kUsable:
        choice.entry = name;
        // TERM=xterm, mlterm, screen describe 8 colours, but the terminals
        // that go by those names have 256 (this machine describes them as
        // NAME-256color), and on 8 colours bright would be bold, which
        // several of them draw dark on block glyphs.
        if (colours >= 0 && colours < 16) {
          const std::string wider = std::string(name) + "-256color";
          if (look_up(wider, fd) == Lookup::kUsable) {
            choice.entry = wider;
            choice.note = "kelmarith: TERM=" + shown(name) + " describes " + std::to_string(colours) +
                          " colours; using " + wider + ", as the terminal of that name has";
          }
        }
        return choice;
      case Lookup::kNoCursor:
        choice.error = "kelmarith: this terminal cannot place the cursor (TERM=" + shown(name) +
                       "); set TERM to the terminal's name, such as TERM=xterm-256color";
        return choice;
      case Lookup::kMissing: break;
    }
  }
  for (const std::string& entry : fallback_entries(name)) {
    if (look_up(entry, fd) == Lookup::kUsable) {
      choice.entry = entry;
      choice.note =
          "kelmarith: no terminal description for TERM=" + (name.empty() ? "(unset)" : shown(name)) +
          " on this machine; using " + entry;
      return choice;
    }
  }
  choice.error = "kelmarith: no usable terminal description for TERM=" + shown(name) +
                 "; set TERM to the terminal's name, such as TERM=xterm-256color";
  return choice;
}

ColourMode colour_mode_of_terminal(const char* colorterm) {
  const int colours = tigetnum("colors");
  const bool declared_direct = colorterm != nullptr && (std::strcmp(colorterm, "truecolor") == 0 ||
                                                        std::strcmp(colorterm, "24bit") == 0);
  // ncurses' own marks for a direct-colour entry (xterm-direct and its kind).
  const char* rgb_string = tigetstr("RGB");
  const bool entry_direct = tigetflag("RGB") > 0 || tigetnum("RGB") > 0 ||
                            (rgb_string != nullptr && rgb_string != reinterpret_cast<const char*>(-1)) ||
                            colours >= 0x1000000;
  const bool can_colour =
      colours >= 8 && tigetstr("setaf") != nullptr && tigetstr("setaf") != reinterpret_cast<const char*>(-1);
  if ((declared_direct && (can_colour || entry_direct)) || entry_direct) return ColourMode::kDirect;
  if (colours >= 256) return ColourMode::k256;
  if (colours >= 16) return ColourMode::kSixteen;
  if (colours >= 8) return ColourMode::kEight;
  return ColourMode::kNone;
}

}  // namespace console
