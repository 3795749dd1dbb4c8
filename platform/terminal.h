// Terminal and signal helpers for the command-line tool.
#pragma once

// True when standard error is a terminal.
bool stderr_is_terminal();

// Calls `handler` (from a signal handler: it must only do async-signal-safe
// work, such as a lock-free atomic store) on SIGINT and SIGTERM.
void install_interrupt_handler(void (*handler)());
