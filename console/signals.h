// The terminating signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM) and the self-pipe that wakes the frontend's waits.
// Internal to the console layer.
#pragma once

#include <string_view>

namespace console {

// Installs the handlers (once). Each terminating signal records itself,
// writes one byte to the wake pipe and sends SIGTERM to a running spawnl
// child; SIGWINCH and SIGCONT record a resize and wake; SIGPIPE is ignored. All of it
// is async-signal-safe. Gives false when the pipe cannot be made. Also starts
// the watchdog that ends a program still running a second after a
// terminating signal, or stuck for kStalledSeconds in a write to a terminal
// that takes nothing (see keep_start_modes, set_release_bytes).
bool install_signal_handlers();

// True once after each SIGWINCH, and after SIGCONT (the screen is to be
// drawn whole again after a stop).
bool take_resize();

// The read end of the wake pipe (non-blocking), or -1 before installation.
// Resizes also write to it (see notify_wake).
int wake_fd();

// Writes a byte to the wake pipe; safe in a signal handler.
void notify_wake();

// Empties the wake pipe.
void drain_wake();

// Keeps the terminal's line modes as they are now, before the frontend
// changes them: the watchdog puts them back.
void keep_start_modes();

// The bytes that take the terminal back from the program's screen without
// any wait (attributes off, cursor shown, the normal screen): what a program
// stuck in a write to a terminal that stopped reading sends it as it ends,
// in place of the frontend's own release.
void set_release_bytes(std::string_view bytes);

// True when a stop (Ctrl-Z, SIGTSTP) would stop the program: its process
// group has a parent in another group of the same session, a shell that
// does job control. Without one (the group's leader was started by
// sshd, a terminal emulator or tmux) the group is orphaned, the system
// discards the stop and no one would ever continue it: the terminal is
// then not handed back for it. Async-signal-safe.
bool stop_can_happen();

// A terminal that takes no output for this long is taken for gone: a write
// that has waited for it so long ends the program, as a hang-up does (exit
// status 128 + SIGHUP), the terminal given what it takes without waiting
// (the release bytes, its start modes).
constexpr int kStalledSeconds = 30;

// Around a write to the terminal that may wait for room: the watchdog
// counts the time from begin_waiting_write() until end_waiting_write().
void begin_waiting_write();
void end_waiting_write();

}  // namespace console
