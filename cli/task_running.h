// Runs a task record to its end for every verb that runs one: the volume path
// check, stop signals, the progress bar, the kept trace, the closing sentence.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/refusal_texts.h"
#include "engine/task_log.h"
#include "task/job_settings.h"

struct Ttask_mark;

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
// False, after one line on standard error ("quorvane-cli: PATH: reason"),
// when the volume path does not exist or cannot be opened, or is an image
// that does not hold the volume named; such a path exits with
// unusable_volume_status.
bool volume_argument_usable(const std::string& volume);
constexpr int unusable_volume_status = 3;

// Standard output. Everything the verbs write there goes through put_output,
// which writes and flushes the text and keeps the first failure (the reader
// of a pipe that went away: EPIPE, as keep_running_when_output_closes makes
// it); after one, nothing more is tried and the task goes on. False when the
// text was not written.
bool put_output(std::string_view text);
// The error number of the first failed write to standard output; 0 for none.
int output_failure();
// The exit status of a command whose work was done but whose output was
// lost: 141 (128 + SIGPIPE, as a shell reports a program that a closed pipe
// ended) when the reader went away, 4 for any other failure.
int output_lost_status(int error);
// Said at the end of a command that did its work but lost output: the one
// closing line on standard error; returns output_lost_status.
int say_output_lost();

// From here on a stop signal (SIGINT, SIGTERM, SIGHUP) cancels the task
// about to run instead of ending the process.
void install_cancel_on_signals();

// Runs the record (made by create_task or create_job; none when it could not
// be made, which is status 2) to its end: the progress bar on a terminal, a
// stop signal cancelling it, and a run that fails closed by its sentence on
// standard error. Returns the exit status.
int run_task_record(std::unique_ptr<Ttask_mark> task);

// Runs the job of the request on the volume path, named as a task text's
// "on volume PATH" names it; returns the exit status as run_task_record does.
int run_job(const std::string& volume, job_request request);

// While it lives, the task log goes to standard error: for the verbs whose
// standard output carries data (a backup to "-", a block list, JSON).
class task_log_on_stderr {
public:
    task_log_on_stderr();
    ~task_log_on_stderr();
    task_log_on_stderr(const task_log_on_stderr&) = delete;
    task_log_on_stderr& operator=(const task_log_on_stderr&) = delete;

private:
    line_sink_fn saved_;
};
