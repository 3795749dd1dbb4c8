// Terminal and signal helpers for the command-line tool.
#pragma once

// True when standard error is a terminal.
bool stderr_is_terminal();

// Calls `handler` (from a signal handler: it must only do async-signal-safe
// work, such as a lock-free atomic store) on SIGINT, SIGTERM and SIGHUP, each
// of which asks the running task to stop. The first such signal's number is
// kept for `interrupting_signal`.
void install_interrupt_handler(void (*handler)());

// The number of the first signal the handler saw since it was installed; 0 for
// none.
int interrupting_signal();
