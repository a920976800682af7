// CPU time of a running process, every thread's, read from /proc: the
// clock ticks of utime + stime and, finer, the nanoseconds on a CPU from
// schedstat where the kernel keeps it. The end-to-end benchmarks measure
// programs in a pty from outside with it.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {

struct CpuTime {
  long long ticks = 0;       // utime + stime, in clock ticks
  long long runtime_ns = 0;  // time on a CPU, from schedstat (finer)
  int threads = 0;
};

// Fields 14 and 15 of a stat line, counted after the parenthesised name
// (which may itself hold blanks).
inline long long stat_ticks(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return 0;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

inline CpuTime cpu_time(pid_t pid) {
  CpuTime t;
  const std::string task_dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(task_dir.c_str());
  if (dir == nullptr) return t;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = task_dir + "/" + entry->d_name;
    t.ticks += stat_ticks(base + "/stat");
    std::ifstream sched(base + "/schedstat");
    long long ns = 0;
    if (sched >> ns) t.runtime_ns += ns;
    ++t.threads;
  }
  ::closedir(dir);
  return t;
}

}  // namespace bench
