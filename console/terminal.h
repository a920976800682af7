// The terminal frontend: shows the screen model on the real terminal and
// reads its keys. See terminal_frontend.cpp.
#pragma once

#include <memory>
#include <string>

#include "console/frontend.h"

namespace console {

// Takes over the terminal on stdin/stdout. On failure gives null and sets
// `error` to one line for the user.
std::unique_ptr<Frontend> make_terminal_frontend(std::string& error);

// Gives the terminal back as it was and, when `final_screen` is set, leaves
// that screen's text on the normal screen (cleared first) with the cursor
// where the model has it. Safe to call more than once.
void release_terminal(const Screen* final_screen);

// Sends file descriptor 2 to $KEL_LOG (appended) or, without it, to
// /dev/null, so that no library message lands on the screen. The terminal
// frontend does this once it has the terminal; callable again harmlessly.
void redirect_stderr_to_log();

// Set by a terminating signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM; 0 while none came). The frontend's
// waits return early when it is set; the program then gives the terminal
// back and ends.
int pending_signal();

}  // namespace console
