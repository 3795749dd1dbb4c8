// Terminal and signal helpers for the command-line tool.
#pragma once

#include <string>
#include <vector>

// True when standard error is a terminal.
bool stderr_is_terminal();

// Calls `handler` (from a signal handler: it must only do async-signal-safe
// work, such as a lock-free atomic store) on SIGINT, SIGTERM and SIGHUP, each
// of which asks the running task to stop. The first such signal's number is
// kept for `interrupting_signal`.
void install_interrupt_handler(void (*handler)());

// A write to a pipe or socket whose reader went away fails (EPIPE) instead of
// ending the process, so that a task that writes to a volume runs to its end
// when the program reading its output stops early. Nothing to do where no
// such signal exists.
void keep_running_when_output_closes();

// The number of the first signal the handler saw since it was installed; 0 for
// none.
int interrupting_signal();

// The program's arguments as UTF-8, its name first: argv itself here; on
// Windows the UTF-16 command line (GetCommandLineW), split by the system.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Makes the console show UTF-8 output as text (labels and paths that are not
// ASCII); nothing to do where the terminal takes UTF-8 already.
void prepare_console_output();
