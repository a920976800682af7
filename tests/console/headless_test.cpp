// The headless frontend: named keys, the virtual clock and recorded frames.
#include <vector>

#include "console_fixture.h"

namespace {

// Checks the frontend that the base fixture installs: named keys become the codes that getch()
// hands out one at a time, and delays move a counter instead of waiting.
class HeadlessTest : public ConsoleTest {};

TEST_F(HeadlessTest, NamedKeys) {
  const struct {
    const char* names;
    std::vector<int> keys;
  } cases[]{
      {"Up Down Left Right", {0, 72, 0, 80, 0, 75, 0, 77}},
      {"PgUp PgDn Home End Ins Del", {0, 73, 0, 81, 0, 71, 0, 79, 0, 82, 0, 83}},
      {"F1 F10 F11 F12", {0, 59, 0, 68, 0, 133, 0, 134}},
      {"Enter Esc Space Tab Backspace", {13, 27, 32, 9, 8}},
      {"y  N *", {'y', 'N', '*'}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.names);
    // One frontend serves the whole table, so the codes of the previous row must go first.
    fe->keys.clear();
    ASSERT_TRUE(fe->push_named(row.names));
    EXPECT_EQ(std::vector<int>(fe->keys.begin(), fe->keys.end()), row.keys);
  }
}

TEST_F(HeadlessTest, UnknownNameQueuesNothing) {
  // "Up" is valid and comes first, yet must not stay queued: a list with one bad name is refused
  // whole.
  EXPECT_FALSE(fe->push_named("Up Sideways"));
  EXPECT_TRUE(fe->keys.empty());
}

TEST_F(HeadlessTest, ExtendedKeyThroughGetch) {
  fe->push_named("Left Esc");
  EXPECT_EQ(console::getch(), 0);
  EXPECT_EQ(console::getch(), 75);
  EXPECT_EQ(console::getch(), 27);
}

TEST_F(HeadlessTest, VirtualClockAndFrames) {
  console::cprintf("a");
  console::delay(2000);
  console::cprintf("b");
  console::delay(500);
  EXPECT_EQ(fe->now_ms, 2500u);
  EXPECT_EQ(fe->delays_ms, (std::vector<unsigned>{2000, 500}));
  ASSERT_EQ(fe->frames.size(), 2u);
  // A delay records its frame before it advances the clock, so the stamps are 0 and 2000, not 2000
  // and 2500.
  EXPECT_EQ(fe->frames[0].at_ms, 0u);
  EXPECT_EQ(fe->frames[0].screen.row_text(1), "a");
  EXPECT_EQ(fe->frames[1].at_ms, 2000u);
  EXPECT_EQ(fe->frames[1].screen.row_text(1), "ab");
  // A key wait with a timeout and no key spends virtual time only.
  EXPECT_EQ(fe->read_key(40), -1);
  EXPECT_EQ(fe->now_ms, 2540u);
}

}  // namespace
