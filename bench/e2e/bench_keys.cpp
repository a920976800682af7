// What a key press costs the running magazine, against programs that do the
// same job, all measured in the same run from outside, in a pty of 80x25:
//  - a highlight move at the main menu against `dialog --menu` moving its
//    highlight over five entries;
//  - a page scroll in the reader (PgDn, PgUp) against `less` scrolling the
//    same article text by the same 13 lines (-z13).
// Each run presses the same keys in each program (four down, four up,
// repeated) and reads the CPU time every thread of the process used, from
// /proc, before and after; a key counts as done when its output has come
// and the terminal has been quiet for a moment. The ratio kelmarith/peer of
// each run is printed with its min/median/max over the runs.
// Usage: bench_keys [--runs N] [--keys N (a multiple of 40)] [--check]
// With --check the exit status is 1 when a median ratio is above 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/e2e/proc_cpu.h"
#include "tests/support/pty_terminal.h"

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kQuiet{25};
constexpr milliseconds kDeadline{10000};

long long cpu_ns(pid_t pid) {
  const bench::CpuTime t = bench::cpu_time(pid);
  return t.runtime_ns > 0 ? t.runtime_ns : t.ticks * (1000000000LL / ::sysconf(_SC_CLK_TCK));
}

// Presses `keys` in turn, each once its output came and settled; gives the
// CPU nanoseconds per key, or -1 when a key brought nothing.
double cpu_per_key(harness::PtyTerminal& t, const std::vector<const char*>& keys) {
  t.settle(kQuiet, kDeadline);
  const long long before = cpu_ns(t.pid());
  for (const char* key : keys) {
    const std::size_t bytes = t.bytes_read();
    t.press(key);
    if (!t.wait_until([&] { return t.bytes_read() > bytes; }, kDeadline)) return -1;
    t.settle(kQuiet, kDeadline);
  }
  return static_cast<double>(cpu_ns(t.pid()) - before) / static_cast<double>(keys.size());
}

std::vector<const char*> keys_of(const char* forth, const char* back, int count, int span) {
  std::vector<const char*> keys;
  for (int i = 0; i < count; ++i) keys.push_back((i / span) % 2 == 0 ? forth : back);
  return keys;
}

struct Row {
  const char* what;
  const char* peer;
  std::vector<double> ours, theirs;

  void print() const {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / theirs[i]);
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> a = ours, b = theirs;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::printf(
        "%s, CPU per key: kelmarith median %.1f us, %s median %.1f us; kelmarith/%s min %.2f median %.2f max "
        "%.2f over %zu runs; target <= 1\n",
        what, a[a.size() / 2] / 1000, peer, b[b.size() / 2] / 1000, peer, sorted.front(),
        sorted[sorted.size() / 2], sorted.back(), sorted.size());
  }
  double median_ratio() const {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / theirs[i]);
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
  }
};

harness::Launch magazine() {
  harness::Launch launch;
  launch.argv = {std::string(KEL_ISSUE_DIR) + "/kelmarith"};
  launch.cwd = KEL_ISSUE_DIR;
  launch.env = {"KEL_SOUNDCARD=none", "SDL_AUDIODRIVER=dummy"};
  return launch;
}

int fail(const char* what, const harness::PtyTerminal& t) {
  std::fprintf(stderr, "bench_keys: %s\n%s", what, t.dump().c_str());
  return 2;
}

// The article's text without its Title and Author lines, for less.
bool write_article_text(const std::string& from, const std::string& to) {
  std::ifstream in(from);
  std::ofstream out(to);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    if (lines++ < 2 && (line.rfind("Title:", 0) == 0 || line.rfind("Author:", 0) == 0)) continue;
    out << line << '\n';
  }
  return lines > 100 && static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  int keys = 40;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--keys") == 0 && i + 1 < argc) {
      keys = std::max(1, std::atoi(argv[++i]) / 40) * 40;  // whole rounds there and back
    } else if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else {
      std::fprintf(stderr, "usage: bench_keys [--runs N] [--keys N] [--check]\n");
      return 2;
    }
  }

  // The magazine at the main menu, and a second one in the reader with the
  // longest article (Last Remarks, the fifth entry of the first menu).
  harness::PtyTerminal menu(magazine());
  harness::PtyTerminal reader(magazine());
  for (harness::PtyTerminal* t : {&menu, &reader}) {
    if (!t->wait_for_screen_text("Choice:", kDeadline)) return fail("no first question", *t);
    t->type("n");
    if (!t->wait_until([&] { return t->row_text(18).rfind("Choice:", 0) == 0; }, kDeadline))
      return fail("no second question", *t);
    t->type("n");
    if (!t->wait_until(
            [&] { return t->text_at(51, 9, 17) == "About this issue!" && t->cell(51, 9).fg == 15; },
            kDeadline))
      return fail("no main menu", *t);
  }
  for (int i = 0; i < 4; ++i) {
    const std::size_t bytes = reader.bytes_read();
    reader.press("Down");
    reader.wait_until([&] { return reader.bytes_read() > bytes; }, kDeadline);
    reader.settle(kQuiet, kDeadline);
  }
  reader.press("Enter");
  if (!reader.wait_for_screen_text("Last Remarks", kDeadline) ||
      !reader.wait_for_text(7, 22, "Title :", kDeadline))
    return fail("no article", reader);

  harness::Launch dialog;
  dialog.argv = {"/usr/bin/dialog",
                 "--menu",
                 "Pick an article",
                 "15",
                 "50",
                 "5",
                 "1",
                 "About this issue!",
                 "2",
                 "Submission Information",
                 "3",
                 "Sites and Members",
                 "4",
                 "Hello Goodbye",
                 "5",
                 "Last Remarks"};
  harness::PtyTerminal dialog_t(dialog);
  if (!dialog_t.wait_for_screen_text("Last Remarks", kDeadline)) return fail("no dialog menu", dialog_t);

  const std::string text = "/tmp/kel_bench_keys_" + std::to_string(::getpid()) + ".txt";
  if (!write_article_text(KEL_ARTICLE_TEXT, text)) {
    std::fprintf(stderr, "bench_keys: cannot write the article text\n");
    return 2;
  }
  harness::Launch less;
  less.argv = {"/usr/bin/less", "-z13", text};
  harness::PtyTerminal less_t(less);
  const bool less_ready = less_t.wait_for_screen_text("Last", kDeadline) || less_t.settle(kQuiet, kDeadline);
  std::remove(text.c_str());  // less keeps it open
  if (!less_ready) return fail("no less", less_t);

  Row highlight{"highlight move (Down/Up)", "dialog", {}, {}};
  Row page{"page scroll (PgDn/PgUp, 13 lines)", "less", {}, {}};
  const std::vector<const char*> moves = keys_of("Down", "Up", keys, 4);
  const std::vector<const char*> pages = keys_of("PgDn", "PgUp", keys, 5);
  for (int run = 0; run < runs; ++run) {
    const double ours_move = cpu_per_key(menu, moves);
    const double dialog_move = cpu_per_key(dialog_t, moves);
    const double ours_page = cpu_per_key(reader, pages);
    const double less_page = cpu_per_key(less_t, pages);
    if (ours_move < 0) return fail("a highlight move brought nothing", menu);
    if (dialog_move <= 0) return fail("a dialog key brought nothing", dialog_t);
    if (ours_page < 0) return fail("a page key brought nothing", reader);
    if (less_page <= 0) return fail("a less key brought nothing", less_t);
    highlight.ours.push_back(ours_move);
    highlight.theirs.push_back(dialog_move);
    page.ours.push_back(ours_page);
    page.theirs.push_back(less_page);
  }
  std::printf("kelmarith against dialog and less, 80x25, xterm-256color, %d keys a run\n", keys);
  highlight.print();
  page.print();
  const bool met = highlight.median_ratio() <= 1 && page.median_ratio() <= 1;
  std::printf("targets %s\n", met ? "met" : "MISSED");
  return check && !met ? 1 : 0;
}
