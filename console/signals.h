// The terminating signals (SIGINT, SIGTERM, SIGHUP) and the self-pipe that
// wakes the frontend's waits. Internal to the console layer.
#pragma once

namespace console {

// Installs the handlers (once). SIGINT, SIGTERM and SIGHUP record their
// signal, write one byte to the wake pipe and send SIGTERM to a running
// spawnl child; SIGWINCH records a resize and wakes. All of it is
// async-signal-safe. Gives false when the pipe cannot be made.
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
