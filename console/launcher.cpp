// Running another program (spawnl) and the free-memory figures. The child
// gets the terminal: the frontend is suspended around the run and redraws
// everything afterwards. A terminating signal during the wait ends the
// child too (see child_pid in launcher.h), so the magazine never leaves a
// program running behind it.
#include "console/launcher.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "console/console.h"
#include "console/frontend.h"
#include "console/terminal.h"

extern char** environ;

namespace console {

std::atomic<pid_t> child_pid{0};

int spawn_and_wait(const char* path, std::initializer_list<const char*> argv) {
  if (path == nullptr || argv.size() == 0) return -1;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const char* arg : argv) {
    if (arg == nullptr) break;
    args.push_back(const_cast<char*>(arg));
  }
  args.push_back(nullptr);

  // The child starts with every signal at its default and none blocked,
  // whatever the sound kit's threads or our handlers set up here.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  // posix_spawn, not posix_spawnp: the path is used as given, no PATH
  // search. glibc reports a failed exec (missing, not executable, not a
  // program: ENOENT, EACCES, ENOEXEC) as the return value.
  const int rc = posix_spawn(&pid, path, nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;

  child_pid.store(pid);
  bool killed = false;
  int status = 0;
  // A child that ignores SIGTERM gets SIGKILL after a grace period: when
  // the magazine is told to end, it ends.
  constexpr int kGraceTicks = 100;  // of 20 ms: two seconds
  int ticks_since_kill = 0;
  for (;;) {
    if (!killed && pending_signal() != 0) {
      kill(pid, SIGTERM);
      killed = true;
    }
    const pid_t done = waitpid(pid, &status, killed ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      child_pid.store(0);
      return -1;
    }
    if (killed && done == 0) {
      if (++ticks_since_kill == kGraceTicks) kill(pid, SIGKILL);
      usleep(20000);
    }
  }
  child_pid.store(0);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int spawnl(int mode, const char* path, std::initializer_list<const char*> argv) {
  if (mode != P_WAIT) return -1;
  sync();
  Frontend& fe = frontend();
  fe.suspend();
  const int status = spawn_and_wait(path, argv);
  fe.resume();
  return status;
}

unsigned long farcoreleft() {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (f == nullptr) return 0;
  char line[256];
  unsigned long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "MemAvailable: %lu kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib * 1024UL;
}

unsigned long coreleft() { return farcoreleft(); }

}  // namespace console
