// Many readers over ssh: N ssh clients (default 200) on a private sshd set
// up by scripts/serve-ssh, each at the main menu. Measured:
//   idle   - the CPU all readers' magazines and sshd sessions use in S
//            seconds at the main menu, and the proportional set size (PSS)
//            per reader of its magazine plus its sshd session processes;
//   browse - the same readers each pressing a key every 100 ms for S
//            seconds: the CPU, and the time from each key written to the
//            client's terminal until its screen shows the new highlight
//            (median and p99).
// The peer is the same number of magazines in local ptys, no ssh between,
// measured the same way in the same run: the ratios are ssh / local.
//
//   bench_ssh [READERS [SECONDS]]      (root; needs openssh-server)
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/ssh/room.h"
#include "tests/support/magazine.h"

namespace {

using harness::Millis;
using harness::PtyTerminal;
using Clock = std::chrono::steady_clock;

long clock_ticks(pid_t pid) {
  const std::string stat = harness::read_proc("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  char state = 0;
  unsigned long utime = 0, stime = 0;
  // Fields after the name: state ppid pgrp session tty tpgid flags minflt
  // cminflt majflt cmajflt utime stime.
  if (std::sscanf(stat.c_str() + paren + 2, "%c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &state,
                  &utime, &stime) != 3)
    return 0;
  return static_cast<long>(utime + stime);
}

long pss_kib(pid_t pid) {
  const std::string rollup = harness::read_proc("/proc/" + std::to_string(pid) + "/smaps_rollup");
  const std::size_t at = rollup.find("\nPss:");
  return at == std::string::npos ? 0 : std::atol(rollup.c_str() + at + 5);
}

struct Figures {
  double idle_cpu_percent = 0;  // of one core, all readers together
  double pss_mib = 0;           // per reader
  double browse_cpu_percent = 0;
  double median_ms = 0, p99_ms = 0;
  std::size_t keys = 0;
};

// The readers' processes: what to measure.
using Pids = std::vector<pid_t>;

long ticks_of(const Pids& pids) {
  long total = 0;
  for (const pid_t pid : pids) total += clock_ticks(pid);
  return total;
}

// Starts the readers in batches (sshd takes only so many unauthenticated
// connections at once) and brings each to the main menu.
std::vector<std::unique_ptr<PtyTerminal>> start(const std::function<harness::Launch()>& launch, int readers) {
  std::vector<std::unique_ptr<PtyTerminal>> all;
  constexpr int kBatch = 25;
  for (int first = 0; first < readers; first += kBatch) {
    const int last = std::min(readers, first + kBatch);
    for (int i = first; i < last; ++i) all.push_back(std::make_unique<PtyTerminal>(launch()));
    for (int i = first; i < last; ++i) {
      PtyTerminal& t = *all[static_cast<std::size_t>(i)];
      if (!t.wait_until([&] { return harness::dialogue_at(t, 1); }, Millis(60000)))
        throw std::runtime_error("reader " + std::to_string(i) + " got no dialogue:\n" + t.dump());
      t.type("n");
    }
    for (int i = first; i < last; ++i) {
      PtyTerminal& t = *all[static_cast<std::size_t>(i)];
      if (!t.wait_until([&] { return harness::dialogue_at(t, 2); }, Millis(10000)))
        throw std::runtime_error("reader " + std::to_string(i) + " stuck at the first question");
      t.type("n");
    }
  }
  for (std::size_t i = 0; i < all.size(); ++i)
    if (!all[i]->wait_until([&] { return harness::main_menu_ready(*all[i]); }, Millis(30000)))
      throw std::runtime_error("reader " + std::to_string(i) + " never reached the main menu:\n" +
                               all[i]->dump());
  return all;
}

Figures measure(std::vector<std::unique_ptr<PtyTerminal>>& readers, const Pids& pids, int seconds) {
  Figures f;
  const long hz = ::sysconf(_SC_CLK_TCK);
  // Idle: nothing typed, nothing read but what arrives.
  long before = ticks_of(pids);
  const auto idle_end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < idle_end) {
    for (auto& t : readers) t->pump(Millis(0));
    std::this_thread::sleep_for(Millis(200));
  }
  f.idle_cpu_percent =
      100.0 * static_cast<double>(ticks_of(pids) - before) / static_cast<double>(hz * seconds);
  long pss = 0;
  for (const pid_t pid : pids) pss += pss_kib(pid);
  f.pss_mib = static_cast<double>(pss) / 1024.0 / static_cast<double>(readers.size());

  // Browsing: reader i presses Down every 100 ms, the readers spread evenly
  // over the 100 ms; each key's latency ends when its screen shows the
  // highlight one entry down.
  const std::size_t n = readers.size();
  std::vector<int> entry(n, 1);
  std::vector<Clock::time_point> due(n), sent(n);
  std::vector<bool> waiting(n, false);
  std::vector<double> latencies;
  const auto start_at = Clock::now();
  for (std::size_t i = 0; i < n; ++i) due[i] = start_at + std::chrono::microseconds(100000 * i / n);
  before = ticks_of(pids);
  const auto browse_end = start_at + std::chrono::seconds(seconds);
  std::vector<pollfd> fds(n);
  while (Clock::now() < browse_end) {
    const auto now = Clock::now();
    auto next = browse_end;
    for (std::size_t i = 0; i < n; ++i) {
      if (!waiting[i] && due[i] <= now) {
        entry[i] = entry[i] % 5 + 1;
        readers[i]->press("Down");
        sent[i] = Clock::now();
        waiting[i] = true;
        due[i] += Millis(100);
      }
      if (!waiting[i]) next = std::min(next, due[i]);
    }
    for (std::size_t i = 0; i < n; ++i) fds[i] = {readers[i]->master_fd(), POLLIN, 0};
    const auto wait = std::chrono::duration_cast<Millis>(next - Clock::now()).count();
    ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long>(wait, 0, 5)));
    for (std::size_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      readers[i]->pump(Millis(0));
      if (waiting[i] && harness::menu_state_is(*readers[i], 1, entry[i])) {
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent[i]).count());
        waiting[i] = false;
      }
    }
  }
  f.browse_cpu_percent =
      100.0 * static_cast<double>(ticks_of(pids) - before) / static_cast<double>(hz * seconds);
  std::sort(latencies.begin(), latencies.end());
  f.keys = latencies.size();
  if (!latencies.empty()) {
    f.median_ms = latencies[latencies.size() / 2];
    f.p99_ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  }
  return f;
}

void print(const char* what, const Figures& f) {
  std::printf(
      "%-6s idle %6.3f %% of one core, PSS %5.2f MiB per reader; browsing %6.2f %% of one core, "
      "key to screen median %5.2f ms p99 %5.2f ms (%zu keys)\n",
      what, f.idle_cpu_percent, f.pss_mib, f.browse_cpu_percent, f.median_ms, f.p99_ms, f.keys);
}

}  // namespace

int main(int argc, char** argv) {
  const int readers = argc > 1 ? std::atoi(argv[1]) : 200;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
  if (const std::string why = harness::room_unavailable(); !why.empty()) {
    std::fprintf(stderr, "bench_ssh: %s\n", why.c_str());
    return 1;
  }
  try {
    Figures over_ssh;
    {
      harness::Room room("300:30:400");
      auto all = start([&] { return room.reader(); }, readers);
      Pids pids;
      for (const auto& p : room.account_processes()) pids.push_back(p.pid);
      for (const auto& p : room.sshd_sessions()) pids.push_back(p.pid);
      std::sort(pids.begin(), pids.end());
      pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
      std::printf("%d readers over ssh: %zu processes (magazines and sshd sessions)\n", readers, pids.size());
      over_ssh = measure(all, pids, seconds);
      all.clear();
    }
    auto local = start([] { return harness::magazine(); }, readers);
    Pids pids;
    for (const auto& t : local) pids.push_back(t->pid());
    const Figures here = measure(local, pids, seconds);
    local.clear();
    print("ssh", over_ssh);
    print("local", here);
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf(
        "ratio ssh/local: idle CPU %.2f, PSS %.2f, browsing CPU %.2f, p99 latency %.2f\n",
        ratio(over_ssh.idle_cpu_percent, here.idle_cpu_percent), ratio(over_ssh.pss_mib, here.pss_mib),
        ratio(over_ssh.browse_cpu_percent, here.browse_cpu_percent), ratio(over_ssh.p99_ms, here.p99_ms));
    std::printf("targets: idle <= 0.5 %% for all readers, PSS <= 4 MiB per reader, p99 <= 5 ms\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_ssh: %s\n", e.what());
    return 1;
  }
  return 0;
}
