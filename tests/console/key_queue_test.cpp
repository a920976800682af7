// The key queue: terminal bytes with the times they came in, DOS key bytes
// out with the time the reader gets them, and how long the reader may wait.
#include "console/key_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using console::KeyQueue;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const KeyQueue::Time T0 = KeyQueue::Time() + std::chrono::hours(1);

KeyQueue::Time at(int ms) { return T0 + milliseconds(ms); }

struct Read {
  int at_ms;  // when the terminal sent it
  std::string_view bytes;
};

// Plays `reads` against a queue as the terminal frontend's reader does. It
// starts looking at `busy_until_ms` (a program busy before, as a menu that
// unfolds); then it reads what has come whenever something comes or the
// queue's wait runs out, takes held bytes as they stand once their delay
// ran out with nothing new, and gives out every key byte it has. Gives
// them as "code@ms", in order.
std::string play(const std::vector<Read>& reads, int busy_until_ms = 0) {
  KeyQueue queue;
  std::string out;
  std::size_t next = 0;
  int now = busy_until_ms;
  for (int turns = 0; turns < 1000; ++turns) {
    std::string came;
    while (next < reads.size() && reads[next].at_ms <= now) came += reads[next++].bytes;
    if (!came.empty()) {
      queue.feed(came, at(now));
    } else if (queue.hold_ran_out(at(now))) {
      queue.flush();
    }
    while (queue.ready())
      out += (out.empty() ? "" : " ") + std::to_string(queue.pop()) + "@" + std::to_string(now);
    const int wait = queue.wait_ms(at(now), std::nullopt);
    if (next == reads.size() && wait < 0) return out;
    int then = next < reads.size() ? reads[next].at_ms : now + wait;
    if (wait >= 0 && now + wait < then) then = now + wait;
    now = then;
  }
  return out + " (no end)";
}

TEST(KeyQueue, WhatComesOutAndWhen) {
  const struct {
    const char* name;
    std::vector<Read> reads;
    int busy_until_ms;
    const char* keys;
  } cases[]{
      {"a letter at once", {{5, "y"}}, 0, "121@5"},
      {"an extended key: its 0, then its scan code", {{0, "\x1b[A"}}, 0, "0@0 72@0"},
      {"Esc alone waits the escape delay", {{0, "\x1b"}}, 0, "27@25"},
      {"the rest of a sequence within the delay makes one key", {{0, "\x1b"}, {20, "[C"}}, 0, "0@20 77@20"},
      {"each read restarts the delay", {{0, "\x1b"}, {20, "["}, {40, "C"}}, 0, "0@40 77@40"},
      {"the rest too late: Esc, then what follows as typed", {{0, "\x1b"}, {30, "x"}}, 0, "27@25 120@30"},
      // The program was busy past the delay: what the terminal sent
      // meanwhile came in time, so it is one key, not Esc and letters.
      {"a sequence finished while the program was busy", {{0, "\x1bO"}, {40, "C"}}, 50, "0@50 77@50"},
      {"a lone Esc read late is still Esc", {{0, "\x1b"}}, 100, "27@125"},
      {"keys typed ahead come out in order", {{0, "ab"}, {3, "\r"}}, 0, "97@0 98@0 13@3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(play(c.reads, c.busy_until_ms), c.keys);
  }
}

// The PC's keyboard buffer held 15 keys; what came while it was full was
// dropped. Keys count, not bytes: 20 arrows are 15 arrows.
TEST(KeyQueue, FifteenKeysWaitTheRestAreDropped) {
  std::string letters(20, 'z');
  std::string arrows;
  for (int i = 0; i < 20; ++i) arrows += "\x1b[C";
  for (const std::string& burst : {letters, arrows}) {
    KeyQueue queue;
    queue.feed(burst, at(0));
    int keys = 0;
    while (queue.ready()) {
      const int code = queue.pop();
      if (code != 0) ++keys;
    }
    EXPECT_EQ(keys, 15) << burst.size() << " bytes";
    EXPECT_EQ(queue.pop(), -1) << "nothing more once empty";
  }
  // Typed keys: a key taken out makes room for one more.
  KeyQueue queue;
  for (int i = 0; i < 16; ++i) queue.feed(std::string(1, static_cast<char>('a' + i)), at(i * 120));
  queue.pop();
  queue.feed("q", at(16 * 120));
  std::string keys;
  while (queue.ready()) keys += static_cast<char>(queue.pop());
  EXPECT_EQ(keys, "bcdefghijklmnoq") << "p came with the buffer full";
}

// Keys decoded from the terminal's bytes keep the time they came: a held
// arrow's repeats queue once, a flood goes, and the key after either acts
// next (the buffer's own table is in type_ahead_test.cpp).
TEST(KeyQueue, HeldKeysAndFloodsGiveWayToTheNextKey) {
  KeyQueue held;
  for (int t = 0; t <= 400; t += 40) held.feed("\x1b[C", at(t));
  held.feed("\x1b", at(450));
  held.flush();
  std::string codes;
  while (held.ready()) codes += std::to_string(held.pop()) + " ";
  EXPECT_EQ(codes, "0 77 27 ") << "the first Right, then the Esc: its repeats went";

  KeyQueue flood;
  std::string bytes;
  for (int i = 0; i < 500; ++i) bytes += "\x1b[B\x1b[D";
  flood.feed(bytes, at(0));
  flood.feed("\r", at(300));
  EXPECT_EQ(flood.pop(), 13);
  EXPECT_FALSE(flood.ready());
}

// Under the enlarge notice keys are dropped as they come; keys typed
// before it stay.
TEST(KeyQueue, KeysThatComeWhileTheScreenIsUnseenAreDropped) {
  KeyQueue queue;
  queue.feed("a", at(0));
  queue.set_unseen(true);
  queue.feed("yn\x1b[C", at(100));
  queue.feed("\x1b", at(200));
  queue.flush();
  queue.set_unseen(false);
  queue.feed("b", at(300));
  std::string keys;
  while (queue.ready()) keys += static_cast<char>(queue.pop());
  EXPECT_EQ(keys, "ab");
}

TEST(KeyQueue, HowLongTheReaderMayWait) {
  KeyQueue queue;
  EXPECT_EQ(queue.wait_ms(at(0), std::nullopt), -1) << "nothing held, no deadline: for ever";
  EXPECT_EQ(queue.wait_ms(at(0), at(100)), 100);
  EXPECT_EQ(queue.wait_ms(T0 + microseconds(500), at(10)), 10) << "rounded up";
  EXPECT_EQ(queue.wait_ms(at(20), at(10)), 0) << "a deadline passed";
  queue.feed("\x1b", at(0));
  EXPECT_EQ(queue.wait_ms(at(5), std::nullopt), 20) << "held bytes: until their delay runs out";
  EXPECT_EQ(queue.wait_ms(at(5), at(8)), 3) << "or the deadline, whichever comes first";
  EXPECT_FALSE(queue.hold_ran_out(at(24)));
  EXPECT_TRUE(queue.hold_ran_out(at(25)));
}

// kbhit looks at the terminal at most once a millisecond.
TEST(KeyQueue, KeyTestsLookAtMostOnceAMillisecond) {
  KeyQueue queue;
  EXPECT_TRUE(queue.time_to_look(at(0)));
  EXPECT_FALSE(queue.time_to_look(T0 + microseconds(900)));
  EXPECT_TRUE(queue.time_to_look(at(1)));
}

}  // namespace
