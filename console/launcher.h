// Internals of the launcher shared with the terminal frontend.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <initializer_list>

namespace console {

// The running child of spawnl, or 0. The frontend's signal handler sends it
// SIGTERM (kill is async-signal-safe), so the wait ends whichever thread the
// signal reached.
extern std::atomic<pid_t> child_pid;

// Runs path with argv and waits: exit status, 128 + signal number when a
// signal ended it, -1 when it could not run. No frontend calls.
int spawn_and_wait(const char* path, std::initializer_list<const char*> argv);

}  // namespace console
