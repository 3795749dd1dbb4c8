// Stop signals for a program that runs an event loop: SIGINT, SIGTERM and
// SIGHUP each write a byte to a pipe whose reading end the loop watches, so
// that the program stops through its own code instead of at once.
#pragma once

// Installs the handlers (once) and returns the pipe's reading end,
// non-blocking and closed on exec; -1 when no pipe can be made, and then the
// signals keep their default action.
int stop_signal_pipe();

// Empties the pipe; the number of the first stop signal that arrived since
// the last call, 0 for none.
int take_stop_signals(int fd);
