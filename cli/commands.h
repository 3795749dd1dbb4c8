// Subcommands of quorvane-cli. Each adder registers its verbs on the app with
// all their options; a verb's callback stores the exit status in `cli_exit_status`.
#pragma once

#include <CLI/CLI.hpp>

extern int cli_exit_status;

// The adders, in the order main calls them (the order --help lists the verbs).
// unmark and run, with --verify, --no-backup, --dry-run and --expect-serial
// (task_commands.cpp): a task text.
void add_task_commands(CLI::App& app);
// bad-runs, with --format, --block-size and --json (bad_block_commands.cpp):
// a bad_runs job.
void add_bad_runs_command(CLI::App& app);
// list and info, with --json (catalogue_commands.cpp): no task.
void add_catalogue_commands(CLI::App& app);
// backup, and restore with --force, --dry-run and --expect-serial
// (backup_commands.cpp): a backup or restore job.
void add_backup_commands(CLI::App& app);
// mark-bad, with --from, --block-size, --dry-run and --expect-serial
// (bad_block_commands.cpp): a mark_blocks job.
void add_mark_bad_command(CLI::App& app);
