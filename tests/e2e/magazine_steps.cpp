#include "tests/e2e/magazine_steps.h"

#include <gtest/gtest.h>

namespace e2e {

const std::string kIssueDir = KEL_ISSUE_DIR;
const std::string kFarewell = "KELMARITH Magazine · Blowing you past the future, into cyberspace!";

Launch magazine(const std::string& term) {
  Launch launch;
  launch.argv = {kIssueDir + "/kelmarith"};
  launch.cwd = kIssueDir;
  launch.term = term;
  launch.env = {"KEL_SOUNDCARD=none", "SDL_AUDIODRIVER=dummy"};
  return launch;
}

std::vector<std::string> dialogue_rows(int stage) {
  std::vector<std::string> rows(25);
  rows[1] = "──· Kelmarith Magazine";
  rows[2] = "──· Issue Number Nine";
  rows[4] = "Can you support 640x480x256 and 320x200x256 pictures?";
  rows[6] = "        Y ■ Yes";
  rows[7] = "        N ■ No";
  rows[8] = "Choice:";
  if (stage < 2) return rows;
  rows[8] = "Choice: N";
  rows[10] = "Opening/Closing VGA turned OFF!";
  rows[13] = "Do you have a soundcard you wish to use?";
  rows[15] = "        Y ■ Yes";
  rows[16] = "        N ■ No";
  rows[17] = "Choice:";
  if (stage < 3) return rows;
  rows[17] = "Choice: N";
  rows[19] = "No sound card set.";
  rows[20] = "Loading KELMARITH...";
  return rows;
}

std::vector<std::string> screen_rows(const PtyTerminal& t) {
  std::vector<std::string> rows;
  for (int row = 1; row <= t.rows(); ++row) rows.push_back(t.row_text(row));
  return rows;
}

bool dialogue_at(const PtyTerminal& t, int stage) { return screen_rows(t) == dialogue_rows(stage); }

const Entry kEntries[2][5] = {
    {{"About this issue!", 51, 9}, {"Submission Information", 48, 11}, {"Sites and Members", 51, 13},
     {"Hello ∙ Goodbye", 52, 15}, {"Last Remarks", 53, 17}},
    {{"KELMARITH", 55, 9}, {"Kelmarith Theme", 52, 11}, {"Kelmarith Prognosis", 50, 13},
     {"Kelmarith", 55, 15}, {"Love not Lost", 53, 17}},
};

// The menu screen shows `menu` open with `entry` highlighted: its title
// white, the other light grey, the entry white on light grey and the rest
// black on light grey.
bool menu_state_is(const PtyTerminal& t, int menu, int entry) {
  if (t.cell(menu == 1 ? 44 : 63, 3).fg != 15 || t.cell(menu == 1 ? 63 : 44, 3).fg != 7) return false;
  for (int i = 1; i <= 5; ++i) {
    const Entry& e = kEntries[menu - 1][i - 1];
    int chars = 0;
    for (unsigned char c : std::string(e.label)) chars += (c & 0xC0) != 0x80;
    if (t.text_at(e.col, e.row, chars) != e.label) return false;
    const Cell c = t.cell(e.col, e.row);
    if (c.fg != (i == entry ? 15 : 0) || c.bg != 7) return false;
  }
  return true;
}

// The main menu as it first stands. A frame reaches the terminal in several
// pieces, so readiness is the whole state, not the first label drawn.
bool main_menu_ready(const PtyTerminal& t) { return menu_state_is(t, 1, 1); }

bool closing_prompt_shown(const PtyTerminal& t) { return t.text_at(29, 24, 22) == "Press ESC to continue!"; }

// Answers no and no and waits for the main menu.
void start_to_main_menu(PtyTerminal& t) {
  ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, kStep)) << t.dump();
  t.type("n");
  ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 2); }, kStep)) << t.dump();
  t.type("n");
  ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, kStart)) << t.dump();
}

}  // namespace e2e
