// The keyboard buffer: keys and the times they came in, the keys the
// program reads out. Each case is a list of arrivals and takes; a take
// stands for the program reading one key (it has caught up so far).
#include "console/type_ahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using console::DosKey;
using console::TypeAhead;

constexpr DosKey kRight = DosKey::extended(77);
constexpr DosKey kDown = DosKey::extended(80);
constexpr DosKey kEsc = DosKey::plain(27);
constexpr DosKey kN = DosKey::plain('n');

struct Step {
  int ms;             // when
  DosKey key;         // the key that comes then, or
  bool take = false;  // the program reads one
};
Step at(int ms, DosKey key) { return {ms, key}; }
Step take(int ms) { return {ms, {}, true}; }

// "R" Right, "D" Down, "E" Esc, "n": the keys read, in order; the rest
// waiting once the steps are done follow after a '|'.
char name(DosKey k) {
  if (k == kRight) return 'R';
  if (k == kDown) return 'D';
  if (k == kEsc) return 'E';
  return static_cast<char>(k.code);
}

std::string run(const std::vector<Step>& steps) {
  TypeAhead buffer;
  std::string read;
  const TypeAhead::Time zero{};
  for (const Step& s : steps) {
    if (s.take) {
      if (!buffer.empty()) read += name(buffer.take());
    } else {
      buffer.arrive(s.key, zero + std::chrono::milliseconds(s.ms));
    }
  }
  read += '|';
  while (!buffer.empty()) read += name(buffer.take());
  return read;
}

// A key held from `from` for `ms`, repeating every `every` ms, while the
// program reads one key every `busy` ms (a menu change takes 222 ms).
void hold(std::vector<Step>& steps, DosKey key, int from, int ms, int every, int busy) {
  int next_take = from + busy;
  for (int t = from; t < from + ms; t += every) {
    while (next_take <= t) {
      steps.push_back(take(next_take));
      next_take += busy;
    }
    steps.push_back(at(t, key));
  }
}

// Keys typed at once by a program (every one at the same time).
void paste(std::vector<Step>& steps, int ms, const std::vector<DosKey>& keys, int times) {
  for (int i = 0; i < times; ++i)
    for (const DosKey& k : keys) steps.push_back(at(ms, k));
}

TEST(TypeAhead, TypingWaitsAsOnAPc) {
  std::vector<Step> sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back(at(i * 120, i % 2 ? kDown : kRight));
  std::vector<Step> script;
  paste(script, 0, {kN, kN, kDown, kDown, kDown}, 1);
  std::vector<Step> answers;  // ten keys at once, five read, ten more 1 ms later
  paste(answers, 0, {kN}, 10);
  for (int i = 0; i < 5; ++i) answers.push_back(take(1));
  paste(answers, 1, {kN}, 10);
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* read;
  } cases[]{
      {"keys typed during a wait all wait, in order", {at(0, kEsc), at(300, kN), at(600, kRight)}, "|EnR"},
      {"a finger tapping the same key", {at(0, kDown), at(150, kDown), at(300, kDown)}, "|DDD"},
      {"a script's keys come together and all wait", script, "|nnDDD"},
      {"the sixteenth typed key finds the buffer full", sixteen, "|RDRDRDRDRDRDRDR"},
      {"read as they come", {at(0, kRight), take(1), at(50, kRight), take(51), at(90, kEsc)}, "RR|E"},
      {"a script answering each screen at once is no flood", answers, "nnnnn|nnnnnnnnnnnnnnn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.steps), c.read);
  }
}

TEST(TypeAhead, AHeldKeyQueuesOnceAndStopsWhenTheReaderMovesOn) {
  std::vector<Step> held;
  hold(held, kRight, 0, 3000, 40, 222);  // X's repeat, 25 a second, for 3 s
  std::vector<Step> then_esc = held;
  then_esc.push_back(at(3050, kEsc));
  std::vector<Step> slow;
  hold(slow, kRight, 0, 3000, 92, 222);  // a PC's 10.9 a second
  slow.push_back(at(3100, kEsc));
  std::vector<Step> fast_program;
  hold(fast_program, kDown, 0, 1000, 40, 5);  // a move that takes 5 ms keeps up
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::size_t read, left;  // how many keys were read, and wait at the end
    const char* last;        // the keys that wait at the end
  } cases[]{
      {"held: one repeat waits at most", held, 13, 1, "R"},
      {"Esc after it waits alone", then_esc, 13, 1, "E"},
      {"a slower repeat likewise", slow, 13, 1, "E"},
      {"a program that keeps up reads every repeat", fast_program, 24, 1, "D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = run(c.steps);
    const std::size_t bar = got.find('|');
    EXPECT_EQ(got.substr(bar + 1), c.last) << got;
    EXPECT_EQ(got.size() - bar - 1, c.left);
    EXPECT_EQ(bar, c.read) << got;
  }
}

TEST(TypeAhead, AFloodIsDroppedAsItComesAndTheNextKeyActsAtOnce) {
  std::vector<Step> flood;
  paste(flood, 0, {kRight, kDown}, 200);
  std::vector<Step> then_esc = flood;
  then_esc.push_back(at(300, kEsc));
  std::vector<Step> lumps;  // read in lumps 10 to 90 ms apart while the program is busy
  for (int t = 0; t < 1000; t += 10 + (t / 10) % 80) paste(lumps, t, {kRight, kDown, kN}, 20);
  lumps.push_back(take(1000));
  lumps.push_back(at(1300, kEsc));
  std::vector<Step> esc_in_it = flood;  // an Esc that is part of the flood is dropped with it
  paste(esc_in_it, 0, {kEsc}, 1);
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* read;
  } cases[]{
      {"the first fifteen wait until the flood shows", flood, "|RDRDRDRDRDRDRDR"},
      {"a key after it drops them", then_esc, "|E"},
      {"a flood read in lumps", lumps, "R|E"},
      {"an Esc inside it goes with it", esc_in_it, "|RDRDRDRDRDRDRDR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.steps), c.read);
  }
}

}  // namespace
