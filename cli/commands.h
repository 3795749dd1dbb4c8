// Subcommands of quorvane-cli. Each adder registers its subcommands on the app;
// a subcommand's callback stores the process exit status in `cli_exit_status`.
#pragma once

#include <CLI/CLI.hpp>

extern int cli_exit_status;

// unmark, run, bad-runs
void add_task_commands(CLI::App& app);
// list, info
void add_catalogue_commands(CLI::App& app);
