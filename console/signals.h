// The terminating signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM) and the self-pipe that wakes the frontend's waits.
// Internal to the console layer.
#pragma once

namespace console {

// Installs the handlers (once). Each terminating signal records itself,
// writes one byte to the wake pipe and sends SIGTERM to a running spawnl
// child; SIGWINCH records a resize and wakes; SIGPIPE is ignored. All of it
// is async-signal-safe. Gives false when the pipe cannot be made.
bool install_signal_handlers();

// True once after each SIGWINCH.
bool take_resize();

// The read end of the wake pipe (non-blocking), or -1 before installation.
// Resizes also write to it (see notify_wake).
int wake_fd();

// Writes a byte to the wake pipe; safe in a signal handler.
void notify_wake();

// Empties the wake pipe.
void drain_wake();

}  // namespace console
