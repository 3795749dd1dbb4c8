// Subcommands of quorvane-cli. Each adder registers its subcommands on the app;
// a subcommand's callback stores the process exit status in `cli_exit_status`.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "engine/refusal_texts.h"
#include "task/bad_mark_jobs.h"

extern int cli_exit_status;

// The help text of a VOLUME argument.
constexpr const char* volume_argument_help =
    "Image file, partition N of a disk image (IMAGE@N), block device or mount point";

// False, after one line on standard error ("quorvane-cli: PATH: reason"),
// when the volume path does not exist or cannot be opened; such a path exits
// with status 3.
bool volume_argument_usable(const std::string& volume);

// The diagnostic trace (the engine's debug output): --trace (-v) shows it on
// standard error as it comes; without it the trace is kept and shown only
// when the run fails, before the closing sentence.
extern bool cli_trace_requested;
// The debug sink of the tool.
void cli_trace_sink(const wchar_t* text);
// Writes the kept trace to standard error (once).
void show_kept_trace();
// The one line "quorvane-cli: SENTENCE" on standard error, after the kept trace.
void say_refusal(const std::string& sentence);
// What a volume argument is when it can never be a volume: a name that is not
// UTF-8, a FIFO, a socket, a character device, a folder that is no mount
// point; none otherwise.
unusable_path unusable_volume_path(const std::string& volume);

// unmark, run, bad-runs
void add_task_commands(CLI::App& app);
// list, info
void add_catalogue_commands(CLI::App& app);

// What the next task run from the tool gets for its bad-mark work (backup,
// restore, automatic backup, cluster tests); the options of the verbs set it.
extern bad_mark_settings cli_bad_marks;
// Runs a task text (program word included) as unmark, run and bad-runs do:
// progress bar, Ctrl-C, the closing sentence of a refusal; the exit status.
int run_task_text(const std::wstring& text, bool list_bad_runs);
// backup, restore, and the options --verify and --no-backup of unmark and run
// (registered after add_task_commands).
void add_backup_commands(CLI::App& app);

// From here on a stop signal (SIGINT, SIGTERM, SIGHUP) cancels the task
// about to run instead of ending the process.
void install_cancel_on_signals();
// The task log to standard error, for verbs whose standard output carries data.
int32_t stderr_line_sink(const char16_t* text, int32_t length);

// bad-runs --format and --block-size, mark-bad, and --dry-run of unmark, run
// and restore (registered after add_backup_commands).
void add_bad_block_commands(CLI::App& app);
// Whether bad-runs was asked for the block list (--format=badblocks) or for
// JSON (--json): both collect the runs first.
bool bad_runs_as_blocks();
// bad-runs --format=badblocks or --json: the blocks or the JSON document on
// standard output, the task log on standard error; the exit status.
int list_bad_blocks(const std::string& volume);

// --expect-serial=XXXX-XXXX of the verbs that write (unmark, run, restore,
// mark-bad): the task writes nothing unless the volume it opens has that
// serial number (registered after add_bad_block_commands).
void add_expect_serial_option(CLI::App& app);

// A task text: the head words, then the volume quoted as one word.
std::wstring volume_task(const wchar_t* head, const std::string& volume);
