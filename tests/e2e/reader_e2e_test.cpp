// A reader's session past the dialogue: the pull-down boxes cell by cell,
// an article opened from the menus and scrolled, the failure report for a
// missing article file, the music and the pictures switched on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "articles/textoff.h"
#include "tests/support/helpers.h"
#include "tests/support/magazine.h"
#include "tests/support/pty_terminal.h"

namespace harness {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// An issue folder beside the real one, linked to its files but `without`.

// The first field of article n's record in the issue's KEL2.DAT.
std::string ArticleTitle(int n) {
  // Article numbers start at 1 and TextOff at 0, hence n - 1. The extra 1 steps over the byte at
  // the record's offset.
  std::ifstream in(kIssueDir + "/KEL2.DAT", std::ios::binary);
  in.seekg(TextOff[n - 1] + 1);
  std::string title;
  // get() returns an int, so a 0xFF byte (255) stays distinct from EOF. If the file cannot be
  // read, the first get() gives EOF and the title comes back empty, which the caller asserts
  // against.
  for (int c = in.get(); c != EOF && c != 0xFA && c != 0xFF; c = in.get()) title += static_cast<char>(c);
  // A longer title is cut to 31 characters, columns 15 to 45 when the caller compares it from
  // column 15.
  return title.substr(0, 31);
}

// Counts the newlines between the second and third 0xFA of article n's record. With two newlines
// between those markers the result is 2; text after the last newline adds nothing. A 0xFF or the
// end of the file stops the count early.
int ArticleLines(int n) {
  std::ifstream in(kIssueDir + "/KEL2.DAT", std::ios::binary);
  in.seekg(TextOff[n - 1] + 1);
  int markers = 0, lines = 0;
  for (int c = in.get(); c != EOF && c != 0xFF; c = in.get()) {
    // The && raises markers only on a 0xFA byte, and the third one ends the loop before anything
    // behind it is counted.
    if (c == 0xFA && ++markers == 3) break;
    if (markers == 2 && c == '\n') ++lines;
  }
  return lines;
}

TEST(PullDownMenus, BoxesAsTheReaderSeesThem) {
  PtyTerminal t(magazine());
  start_to_main_menu(t);
  // The menu state covers titles and entry labels but not the box's edges, so the output must come
  // to rest before those cells are read.
  ASSERT_TRUE(t.settle(milliseconds(100), kStep));
  // The raised panel of menu 1 at (46,7)-(72,19).
  struct Frame {
    int col, row, cp437, fg, bg;
  };
  // 220 and 223 are the lower and upper half blocks, drawn on black along the top and bottom; 221
  // and 222 are the left and right halves, drawn on the panel's grey at the sides.
  for (const Frame f : {Frame{46, 7, 220, 15, 0}, Frame{72, 7, 220, 15, 0}, Frame{46, 19, 223, 8, 0},
                        Frame{72, 19, 223, 8, 0}, Frame{46, 12, 221, 15, 7}, Frame{72, 12, 222, 8, 7},
                        Frame{59, 10, 0x20, 7, 7}}) {
    SCOPED_TRACE("(" + std::to_string(f.col) + "," + std::to_string(f.row) + ")");
    const Cell c = t.cell(f.col, f.row);
    EXPECT_EQ(c.cp437, f.cp437);
    // A blank shows no foreground, so only its background counts.
    if (f.cp437 != 0x20) {
      EXPECT_EQ(c.fg, f.fg) << t.dump_colors();
    }
    EXPECT_EQ(c.bg, f.bg);
  }
  EXPECT_EQ(t.text_at(51, 9, 17), "About this issue!");

  t.press("Right");
  ASSERT_TRUE(t.wait_until([&] { return menu_state_is(t, 2, 1); }, kStep)) << t.dump();
  ASSERT_TRUE(t.settle(milliseconds(100), kStep));
  // Menu 2's box is two columns narrower on each side: its corners stand at 48 and 70 where menu
  // 1's stood at 46 and 72.
  EXPECT_EQ(t.cell(48, 7).cp437, 220);
  EXPECT_EQ(t.cell(70, 19).cp437, 223);
  // These four columns belonged to menu 1's box alone, so anything but black blanks here is a
  // remnant of it.
  for (int row = 7; row <= 19; ++row)
    for (int col : {46, 47, 71, 72}) {
      SCOPED_TRACE("(" + std::to_string(col) + "," + std::to_string(row) + ")");
      EXPECT_EQ(t.cell(col, row).ch, U' ');
      EXPECT_EQ(t.cell(col, row).bg, 0);
    }

  t.press("Left");
  ASSERT_TRUE(t.wait_until([&] { return menu_state_is(t, 1, 1); }, kStep)) << t.dump();
  t.press("Up");
  ASSERT_TRUE(t.wait_until([&] { return menu_state_is(t, 1, 5); }, kStep)) << t.dump();
}

TEST(Reader, ArticleEightFromTheSecondMenu) {
  PtyTerminal t(magazine());
  start_to_main_menu(t);
  // Right opens menu 2 on entry 1 and each Down moves one further, to entry 3. With five entries
  // in menu 1, that is article 5 + 3 = 8.
  for (const char* key : {"Right", "Down", "Down"}) t.press(key);
  ASSERT_TRUE(t.wait_until([&] { return menu_state_is(t, 2, 3); }, kStep)) << t.dump();
  t.press("Enter");
  ASSERT_TRUE(t.wait_for_text(7, 22, "Title :", kStep)) << t.dump();
  ASSERT_TRUE(t.settle(milliseconds(100), kStep));

  const std::string title = ArticleTitle(8);
  ASSERT_FALSE(title.empty());
  for (size_t i = 0; i < title.size(); ++i) {
    SCOPED_TRACE("title cell " + std::to_string(i));
    const Cell c = t.cell(15 + static_cast<int>(i), 22);
    // Plain char may be signed; without the cast a byte such as 0xC4 would compare as -60.
    EXPECT_EQ(c.cp437, static_cast<unsigned char>(title[i]));
    EXPECT_EQ(c.fg, (title[i] >= 'a' && title[i] <= 'z') ? 7 : 15);
  }
  EXPECT_EQ(t.cell(15, 23).fg == 15 || t.cell(15, 23).fg == 7, true);
  const int lines = ArticleLines(8);
  // An article of 14 lines or fewer starts at 100 per cent; a longer one starts at 0, padded to
  // three columns.
  const std::string first = lines > 14 ? "  0" : "100";
  EXPECT_EQ(t.text_at(71, 23, 3), first) << t.dump();
  EXPECT_EQ(t.cell(72, 23).fg, 15);
  EXPECT_EQ(t.cell(1, 6).fg, 9) << "the text is light blue";
  EXPECT_FALSE(t.cursor_visible());

  t.press("End");
  ASSERT_TRUE(t.wait_for_text(71, 23, "100", kStep)) << t.dump();
  t.press("Home");
  ASSERT_TRUE(t.wait_for_text(71, 23, first, kStep)) << t.dump();

  t.press("Esc");
  ASSERT_TRUE(t.wait_until([&] { return menu_state_is(t, 2, 3); }, kStep)) << t.dump();
  t.press("Esc");
  ASSERT_TRUE(t.wait_until([&] { return closing_prompt_shown(t); }, kStep)) << t.dump();
  t.press("Esc");
  ASSERT_TRUE(t.wait_for_exit(kStep));
  EXPECT_EQ(t.exit_code(), 0);
}

TEST(Reader, LongArticleScrollsByTheKeyTable) {
  // Article 5 is the issue's long one.
  const int lines = ArticleLines(5);
  // More than 27 lines keep the figure after PgDn below 100: 28 lines would give 2700 / 28 = 96.
  ASSERT_GT(lines, 27);
  PtyTerminal t(magazine());
  start_to_main_menu(t);
  t.press("Up");  // entry 5
  ASSERT_TRUE(t.wait_until([&] { return menu_state_is(t, 1, 5); }, kStep)) << t.dump();
  t.press("Enter");
  ASSERT_TRUE(t.wait_for_text(71, 23, "  0", kStep)) << t.dump();
  char expected[8];
  // The division drops the fraction. For 200 lines the three steps would read 13 after PgDn, 14
  // after Down and 7 after PgUp.
  std::snprintf(expected, sizeof expected, "%3d", 27 * 100 / lines);
  t.press("PgDn");
  ASSERT_TRUE(t.wait_for_text(71, 23, expected, kStep)) << t.dump();
  std::snprintf(expected, sizeof expected, "%3d", 28 * 100 / lines);
  t.press("Down");
  ASSERT_TRUE(t.wait_for_text(71, 23, expected, kStep)) << t.dump();
  t.press("PgUp");  // 28 - 13 = 15
  std::snprintf(expected, sizeof expected, "%3d", 15 * 100 / lines);
  ASSERT_TRUE(t.wait_for_text(71, 23, expected, kStep)) << t.dump();
  t.press("Esc");
  ASSERT_TRUE(t.wait_until([&] { return menu_state_is(t, 1, 5); }, kStep)) << t.dump();
}

TEST(Reader, MissingArticleFileIsReportedOverTheMainMenu) {
  Launch launch = magazine();
  // Declared before the terminal, so the folder is destroyed after it and outlasts the run.
  const TempDir issue("kel-reader-no-articles");
  link_issue_without(issue.path(), "KEL2.DAT");
  launch.env.push_back("KEL_ISSUE_DIR=" + issue.str());
  PtyTerminal t(launch);
  start_to_main_menu(t);
  t.press("Enter");
  // The report stands over the whole main menu; a frame arrives in pieces.
  ASSERT_TRUE(t.wait_until(
      [&] { return t.text_at(1, 1, 27) == "ERROR: cannot find article!" && main_menu_ready(t); }, kStep))
      << t.dump();
  // "ERROR: " takes seven columns, so column 1 tests the blinking word and column 8 the steady
  // message after it, both in light red.
  EXPECT_EQ(t.cell(1, 1).fg, 12);
  EXPECT_TRUE(t.cell(1, 1).blink);
  EXPECT_EQ(t.cell(8, 1).fg, 12);
  EXPECT_FALSE(t.cell(8, 1).blink);
  t.press("Esc");
  ASSERT_TRUE(t.wait_until([&] { return closing_prompt_shown(t); }, kStep)) << t.dump();
}

TEST(Music, PlaysBehindTheMenusWithNothingOnTheScreen) {
  const TempDir scratch("kel-e2e-audio");
  const fs::path audio = scratch / "played.raw";
  Launch launch = magazine();
  // Assigned, not appended: the list from magazine() turns the sound card off and must not remain.
  // SDL's disk driver writes the played samples to the named file.
  launch.env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio.string(), "KEL_SOUNDCARD=6"};
  PtyTerminal t(launch);
  ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, kStep)) << t.dump();
  t.type("n");
  ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 2); }, kStep)) << t.dump();
  t.type("y");
  ASSERT_TRUE(t.wait_for_text(1, 20, "Running soundcard and music init...", kStep)) << t.dump();
  // 2.5 s, then the 6.4 s fade-in, before the main menu.
  ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, milliseconds(20000))) << t.dump();
  ASSERT_TRUE(t.settle(milliseconds(200), kStep));
  EXPECT_EQ(t.row_text(1), "") << t.dump();
  for (const char* noise : {"ALSA", "SDL", "xmp", "error", "Error"})
    EXPECT_FALSE(t.screen_contains(noise)) << noise;

  const std::string bytes = read_file(audio);
  // The program is still running, so the file holds what has been played so far; this asks for
  // more than 176,400 bytes.
  ASSERT_GT(bytes.size(), 44100u * 4);
  double sum = 0;
  const size_t samples = bytes.size() / 2;
  // Only the later half is measured, because the fade-in makes the beginning quiet.
  for (size_t i = samples / 2; i < samples; ++i) {
    // Samples are 16 bits, low byte first. Bytes 0x18 0xFC join to 0xFC18, which is -1000 as a
    // signed value; the unsigned casts keep a high low-byte from spreading its sign over the upper
    // bits.
    const auto s = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                             (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    sum += static_cast<double>(s) * s;
  }
  // The root mean square of the measured half. The divisor equals the loop's number of passes,
  // also when samples is odd.
  EXPECT_GT(std::sqrt(sum / static_cast<double>(samples - samples / 2)), 100.0) << "the music is playing";

  t.press("Esc");
  // The fade-out comes before the prompt and outlasts kStep.
  ASSERT_TRUE(t.wait_until([&] { return closing_prompt_shown(t); }, milliseconds(15000))) << t.dump();
  t.press("Esc");
  ASSERT_TRUE(t.wait_for_exit(kStep));
  EXPECT_EQ(t.exit_code(), 0);
  EXPECT_EQ(t.row_text(1), kFarewell) << t.dump();
}

TEST(Pictures, OpeningAndClosingPicturesWhenAnsweredYes) {
  PtyTerminal t(magazine());
  ASSERT_TRUE(t.wait_until([&] { return dialogue_at(t, 1); }, kStep)) << t.dump();
  t.type("y");
  ASSERT_TRUE(t.wait_for_text(1, 11, "Opening/Closing VGA turned ON!", kStep)) << t.dump();
  t.type("n");
  // The opening picture fills the screen with coloured cells.
  const auto picture_shown = [&] {
    // A cell counts if it holds a character or a background other than black. The threshold of
    // 1000 is half of the 80 x 25 screen.
    int coloured = 0;
    for (int row = 1; row <= 25; ++row)
      for (int col = 1; col <= 80; ++col) coloured += t.cell(col, row).ch != U' ' || t.cell(col, row).bg > 0;
    // The dialogue's last screen and the main menu are ruled out by name; after Esc the menu may
    // still stand for a moment and must not pass for the closing picture.
    return coloured > 1000 && !t.screen_contains("Loading KELMARITH") && !main_menu_ready(t);
  };
  ASSERT_TRUE(t.wait_until(picture_shown, kStart)) << t.dump();
  ASSERT_TRUE(t.settle(milliseconds(300), kStep));
  t.type("x");
  ASSERT_TRUE(t.wait_until([&] { return main_menu_ready(t); }, kStep)) << t.dump();

  t.press("Esc");
  ASSERT_TRUE(t.wait_until(picture_shown, kStep)) << t.dump();
  ASSERT_TRUE(t.settle(milliseconds(300), kStep));
  t.type("x");
  ASSERT_TRUE(t.wait_until([&] { return closing_prompt_shown(t); }, kStep)) << t.dump();
  t.press("Esc");
  ASSERT_TRUE(t.wait_for_exit(kStep));
  EXPECT_EQ(t.exit_code(), 0);
  EXPECT_EQ(t.row_text(1), kFarewell) << t.dump();
  EXPECT_FALSE(t.alt_screen());
  EXPECT_TRUE(t.cursor_visible());
}

}  // namespace
}  // namespace harness
