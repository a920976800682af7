// Steps of a reader's session shared by the magazine's end-to-end tests:
// starting the built issue in a pty, the dialogue's screens, the menu
// states and the closing prompt as they read back through libvterm.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {

inline constexpr std::chrono::milliseconds kStep{5000};   // one screen change
inline constexpr std::chrono::milliseconds kStart{10000};  // dialogue to main menu (a 2 s wait inside)

extern const std::string kIssueDir;
extern const std::string kFarewell;

// The magazine in the assembled issue, with no sound card.
Launch magazine(const std::string& term = "xterm-256color");

// The screen, row by row, once the dialogue has reached `stage`:
// 1 first question asked, 2 second question asked, 3 both answered no.
std::vector<std::string> dialogue_rows(int stage);
std::vector<std::string> screen_rows(const PtyTerminal& t);
bool dialogue_at(const PtyTerminal& t, int stage);

struct Entry {
  const char* label;
  int col, row;
};
extern const Entry kEntries[2][5];

// The menu screen shows `menu` open with `entry` highlighted.
bool menu_state_is(const PtyTerminal& t, int menu, int entry);
bool main_menu_ready(const PtyTerminal& t);
bool closing_prompt_shown(const PtyTerminal& t);

// Answers no and no and waits for the main menu (a gtest assertion).
void start_to_main_menu(PtyTerminal& t);

}  // namespace e2e
