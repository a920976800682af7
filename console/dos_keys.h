// The keys as DOS gives them to a program: an ordinary key is its byte; an
// extended key is 0 and then its scan code. Every screen that reads keys,
// every frontend that makes them and the tests that script them use these
// names.
#pragma once

#include <string_view>

namespace console {

// Key bytes.
namespace key {
inline constexpr int kExtended = 0;  // an extended key: 0, then its scan code
inline constexpr int kBackspace = 8;
inline constexpr int kTab = 9;
inline constexpr int kEnter = 13;
inline constexpr int kEsc = 27;
inline constexpr int kSpace = 32;
}  // namespace key

// Scan codes of the extended keys (the byte after the 0).
namespace scan {
inline constexpr int kAltEsc = 1;
inline constexpr int kCtrlAt = 3;  // Ctrl-@ (Ctrl-Space)
inline constexpr int kAltBackspace = 14;
inline constexpr int kShiftTab = 15;
inline constexpr int kAltEnter = 28;
inline constexpr int kF1 = 59;  // F1 to F10 are 59 to 68
inline constexpr int kF10 = 68;
inline constexpr int kHome = 71;
inline constexpr int kUp = 72;
inline constexpr int kPgUp = 73;
inline constexpr int kLeft = 75;
inline constexpr int kRight = 77;
inline constexpr int kEnd = 79;
inline constexpr int kDown = 80;
inline constexpr int kPgDn = 81;
inline constexpr int kIns = 82;
inline constexpr int kDel = 83;
inline constexpr int kF11 = 133;
inline constexpr int kF12 = 134;
// Alt with the extended keys, as the enhanced keyboard gives them.
inline constexpr int kAltF1 = 104;  // Alt+F1 to Alt+F10 are 104 to 113
inline constexpr int kAltF11 = 139;
inline constexpr int kAltF12 = 140;
inline constexpr int kAltHome = 151;
inline constexpr int kAltUp = 152;
inline constexpr int kAltPgUp = 153;
inline constexpr int kAltLeft = 155;
inline constexpr int kAltRight = 157;
inline constexpr int kAltEnd = 159;
inline constexpr int kAltDown = 160;
inline constexpr int kAltPgDn = 161;
inline constexpr int kAltIns = 162;
inline constexpr int kAltDel = 163;
inline constexpr int kAltTab = 165;
}  // namespace scan

// The scan code DOS gives for Alt with a letter, digit or punctuation key of
// the US layout (Alt+X is 0, 45), or 0 for a character without one. A
// shifted character is its key's (Alt+! is Alt+1), a capital its letter's.
constexpr int alt_scan_code(char c) {
  constexpr std::string_view kShifted = "!@#$%^&*()_+{}|:\"<>?~";
  constexpr std::string_view kUnshifted = "1234567890-=[]\\;',./`";
  if (const auto at = kShifted.find(c); at != std::string_view::npos) c = kUnshifted[at];
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The keyboard's rows, each run of keys numbered from its first scan code.
  constexpr struct {
    std::string_view keys;
    int first;
  } kRows[]{
      {"qwertyuiop[]", 16}, {"asdfghjkl;'`", 30}, {"\\zxcvbnm,./", 43}, {"123456789", 120}, {"0-=", 129},
  };
  for (const auto& row : kRows)
    if (const auto at = row.keys.find(c); at != std::string_view::npos)
      return row.first + static_cast<int>(at);
  return 0;
}

// One key press: its byte, and for an extended key (byte 0) its scan code.
struct DosKey {
  int code = 0;
  int scan = 0;

  static constexpr DosKey plain(int code) { return {code, 0}; }
  static constexpr DosKey extended(int scan) { return {key::kExtended, scan}; }
  constexpr bool is_extended() const { return code == key::kExtended; }
  friend constexpr bool operator==(DosKey, DosKey) = default;
};

// The scan code DOS gives for Alt with key `k` (Alt+Enter is 0, 28; Alt+Up
// 0, 152), or 0 where Alt with it gives nothing (Alt+Space gives the blank
// itself; callers handle that one).
constexpr int alt_scan_of(DosKey k) {
  if (!k.is_extended()) {
    switch (k.code) {
      case key::kEsc: return scan::kAltEsc;
      case key::kBackspace: return scan::kAltBackspace;
      case key::kTab: return scan::kAltTab;
      case key::kEnter: return scan::kAltEnter;
      default: return k.code > 0x20 && k.code < 0x7F ? alt_scan_code(static_cast<char>(k.code)) : 0;
    }
  }
  if (k.scan >= scan::kF1 && k.scan <= scan::kF10) return scan::kAltF1 + k.scan - scan::kF1;
  switch (k.scan) {
    case scan::kF11: return scan::kAltF11;
    case scan::kF12: return scan::kAltF12;
    case scan::kHome: return scan::kAltHome;
    case scan::kUp: return scan::kAltUp;
    case scan::kPgUp: return scan::kAltPgUp;
    case scan::kLeft: return scan::kAltLeft;
    case scan::kRight: return scan::kAltRight;
    case scan::kEnd: return scan::kAltEnd;
    case scan::kDown: return scan::kAltDown;
    case scan::kPgDn: return scan::kAltPgDn;
    case scan::kIns: return scan::kAltIns;
    case scan::kDel: return scan::kAltDel;
    default: return 0;
  }
}

// The keys by the names tests and scripts give them.
struct NamedKey {
  std::string_view name;
  DosKey key;
};
// clang-format off
inline constexpr NamedKey kNamedKeys[]{
    {"Up", DosKey::extended(scan::kUp)},       {"Down", DosKey::extended(scan::kDown)},
    {"Left", DosKey::extended(scan::kLeft)},   {"Right", DosKey::extended(scan::kRight)},
    {"PgUp", DosKey::extended(scan::kPgUp)},   {"PgDn", DosKey::extended(scan::kPgDn)},
    {"Home", DosKey::extended(scan::kHome)},   {"End", DosKey::extended(scan::kEnd)},
    {"Ins", DosKey::extended(scan::kIns)},     {"Del", DosKey::extended(scan::kDel)},
    {"F1", DosKey::extended(scan::kF1)},       {"F2", DosKey::extended(60)},
    {"F3", DosKey::extended(61)},              {"F4", DosKey::extended(62)},
    {"F5", DosKey::extended(63)},              {"F6", DosKey::extended(64)},
    {"F7", DosKey::extended(65)},              {"F8", DosKey::extended(66)},
    {"F9", DosKey::extended(67)},              {"F10", DosKey::extended(scan::kF10)},
    {"F11", DosKey::extended(scan::kF11)},     {"F12", DosKey::extended(scan::kF12)},
    {"Enter", DosKey::plain(key::kEnter)},     {"Esc", DosKey::plain(key::kEsc)},
    {"Space", DosKey::plain(key::kSpace)},     {"Tab", DosKey::plain(key::kTab)},
    {"Backspace", DosKey::plain(key::kBackspace)},
    {"Alt+Enter", DosKey::extended(scan::kAltEnter)}, {"Alt+Backspace", DosKey::extended(scan::kAltBackspace)},
    {"Alt+Tab", DosKey::extended(scan::kAltTab)},     {"Alt+Esc", DosKey::extended(scan::kAltEsc)},
    {"Alt+Up", DosKey::extended(scan::kAltUp)},       {"Alt+Down", DosKey::extended(scan::kAltDown)},
    {"Alt+Left", DosKey::extended(scan::kAltLeft)},   {"Alt+Right", DosKey::extended(scan::kAltRight)},
};
// clang-format on

// The key of that name, or null.
constexpr const DosKey* named_key(std::string_view name) {
  for (const NamedKey& k : kNamedKeys)
    if (k.name == name) return &k.key;
  return nullptr;
}

}  // namespace console
