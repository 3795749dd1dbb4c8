// Runs a task record to its end for every verb that runs one, and maps its
// result to the exit status; a refusal ends with one plain sentence on stderr.
#include "cli/task_running.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "engine/wide_text.h"
#include "platform/block_device.h"
#include "platform/debugger_output.h"
#include "platform/drive_letters.h"
#include "platform/image_partitions.h"
#include "platform/terminal.h"
#include "platform/volume_name.h"
#include "task/task_runner.h"
#include "volume/base_windows_volume.h"

namespace {

// The running task's progress, for the interrupt handler.
std::atomic<Tprocess*> interruptible{nullptr};

void request_cancel() {
    Tprocess* progress = interruptible.load();
    if (progress != nullptr) {
        progress->cancel_requested.store(1);
    }
}

// The diagnostic trace: shown as it comes with --trace (-v); otherwise kept,
// and shown only when the run fails, before its closing sentence.
std::mutex trace_mutex;
std::string kept_trace;
// A trace that runs long keeps its beginning and says that it was cut.
constexpr size_t kept_trace_limit = size_t{1} << 20;
bool trace_cut = false;

bool bar_shown = false;

// The first failure of a write to standard output (an error number), 0 while
// none; written by the task's thread (the task log) and the main thread.
std::atomic<int> output_error{0};
// 128 + SIGPIPE (13), which not every system's headers name.
constexpr int closed_output_status = 141;

// The trace text to standard error (with --trace) or kept for a failure. On
// a terminal with a progress bar, a diagnostic line first clears the bar's
// line, and the next redraw puts the bar back under it.
void trace_text(const std::string& utf8) {
    std::lock_guard<std::mutex> lock(trace_mutex);
    if (cli_trace_requested) {
        const std::string line = bar_shown ? "\r\x1b[K" + utf8 : utf8;
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return;
    }
    if (kept_trace.size() + utf8.size() > kept_trace_limit) {
        trace_cut = true;
        return;
    }
    kept_trace += utf8;
}

// The one plain line that ends a refusal, after the trace that led to it.
void say(const std::string& sentence) {
    show_kept_trace();
    const std::string line = "quorvane-cli: " + sentence + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void draw_bar(long double percent) {
    const int shown = static_cast<int>(std::ceil(static_cast<double>(percent)));
    const int filled = shown * 40 / 100;
    std::string bar = "\r[";
    bar.append(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(40 - filled), ' ');
    bar += "] " + std::to_string(shown) + "%";
    std::fwrite(bar.data(), 1, bar.size(), stderr);
    std::fflush(stderr);
}

int exit_status_for(int64_t result) {
    switch (result) {
        case 0: return 0;
        case task_result_refused: return 1;
        case task_result_not_opened:
        case task_result_medium_changed: return 3;
        case backup_target_refused: return 2;
        case task_result_cancelled: {
            // Cancelled by a signal: 128 + its number, as a shell reports a
            // process the signal ended; Ctrl-C (130) when none is known.
            const int number = interrupting_signal();
            return 128 + (number != 0 ? number : SIGINT);
        }
        default:
            // fat_changed_under_task, another program wrote the FAT during the
            // task, included.
            return 4;
    }
}

// Runs the record to its end; returns the exit status. reason tells why the
// task refused or failed, as it recorded it.
int run_to_end(std::unique_ptr<Ttask_mark> task, refusal_reason& reason) {
    if (!task) {
        return 2;
    }
    interruptible.store(&task->progress);
    // A stop signal that came before the task existed cancels it at once.
    if (interrupting_signal() != 0) {
        task->progress.cancel_requested.store(1);
    }
    resume_task(*task);
    if (bar_shown) {
        // Redraws every 100 ms, but notices the end within 10 ms.
        for (int tick = 0; !task_finished(*task); ++tick) {
            if (tick % 10 == 0) {
                draw_bar(task->progress.percent());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        draw_bar(task->progress.percent());
        std::fputc('\n', stderr);
    }
    wait_for_task(*task);
    interruptible.store(nullptr);
    reason = closing_reason(*task);
    return exit_status_for(task->result.load(std::memory_order_acquire));
}

// The closing sentence of a task that did not do all its work: that of the
// reason the task recorded, else one for its exit status.
std::string closing_sentence(int status, const refusal_reason& reason) {
    if (status >= 128) {
        return "the task was cancelled; what was changed before was written back";
    }
    if (std::string sentence = refusal_reason_sentence(reason); !sentence.empty()) {
        return sentence;
    }
    switch (status) {
        case 1:
            // Every refusal records its reason.
            return "the task did not do all its work; the task log above says why";
        case 2: return "the task text was refused; the task log above says where";
        case 3: return "the volume cannot be opened";
        default: return "the task failed; the task log above says where";
    }
}

// The volume a task text's "on volume PATH" names: a drive ("X:", on Windows)
// as it is written, else the name the system gives the path, without the separator
// that ends it; none when the path names no volume, where the task text
// would not parse.
std::optional<std::wstring> job_volume_id(const std::string& volume) {
    std::wstring word = from_utf8(volume);
    if (is_drive_word(word)) {
        return word;
    }
    std::wstring name;
    if (!volume_name_for_mount_point(word, name) || name.size() <= 2 ||
        (name.back() != L'/' && name.back() != L'\\')) {
        return std::nullopt;
    }
    name.pop_back();
    return name;
}

}  // namespace

bool cli_trace_requested = false;

// The debug output: the system's debugger channel, and the trace.
void cli_trace_sink(const wchar_t* text) {
    send_to_system_debugger(text);
    trace_text(to_utf8(text));
}

void show_kept_trace() {
    std::lock_guard<std::mutex> lock(trace_mutex);
    if (trace_cut) {
        kept_trace +=
            "(the trace is cut here: it ran past " + std::to_string(kept_trace_limit) + " bytes)\n";
        trace_cut = false;
    }
    if (!kept_trace.empty()) {
        std::fwrite(kept_trace.data(), 1, kept_trace.size(), stderr);
        std::fflush(stderr);
        kept_trace.clear();
    }
}

void say_refusal(const std::string& sentence) {
    say(sentence);
}

unusable_path unusable_volume_path(const std::string& volume) {
    if (!is_valid_utf8(volume)) {
        return unusable_path::name_not_utf8;
    }
    const unusable_path kind = unusable_path_kind(volume);
    if (kind == unusable_path::folder) {
        // A mount point names the volume mounted there.
        std::wstring name;
        if (volume_name_for_mount_point(from_utf8(volume), name)) {
            return unusable_path::none;
        }
    }
    return kind;
}

// A volume path that does not exist or cannot be opened is said in one line,
// before any task is made, and so is an image that does not hold the volume
// named (the whole of a partitioned image, "IMAGE@N" without such a
// partition), in the user's own words.
bool volume_argument_usable(const std::string& volume) {
    if (const unusable_path kind = unusable_volume_path(volume); kind != unusable_path::none) {
        say(unusable_path_sentence(kind, volume));
        return false;
    }
    const system_failure error = path_open_error(volume);
    if (error.failed()) {
        say(escaped_bytes(volume) + ": " + error.text);
        return false;
    }
    const image_name_refusal refusal = image_name_refusal_of(volume);
    if (refusal.kind != image_name_refusal::none) {
        say(refusal_sentence(image_refusal_tag(refusal.kind), image_name_refusal_values(refusal)));
        return false;
    }
    return true;
}

bool put_output(std::string_view text) {
    if (output_error.load() != 0) {
        return false;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
        std::fflush(stdout) == 0) {
        return true;
    }
    int none = 0;
    output_error.compare_exchange_strong(none, errno != 0 ? errno : EIO);
    return false;
}

int output_failure() {
    return output_error.load();
}

int output_lost_status(int error) {
    return error == EPIPE ? closed_output_status : 4;
}

int say_output_lost() {
    const int error = output_failure();
    // The work itself succeeded: the trace kept to explain a failure
    // explains nothing here, and the closing line stands alone.
    {
        std::lock_guard<std::mutex> lock(trace_mutex);
        kept_trace.clear();
        trace_cut = false;
    }
    // The C library's error number (errno), not the system's own.
    say(refusal_sentence(refusal_tags::output_lost, {std::strerror(error)}));
    return output_lost_status(error);
}

void install_cancel_on_signals() {
    install_interrupt_handler(request_cancel);
}

int run_task_record(std::unique_ptr<Ttask_mark> task) {
    bar_shown = stderr_is_terminal();
    refusal_reason reason;
    const int status = run_to_end(std::move(task), reason);
    if (status != 0) {
        say(closing_sentence(status, reason));
    }
    return status;
}

int run_job(const std::string& volume, job_request request) {
    std::unique_ptr<Ttask_mark> task;
    if (std::optional<std::wstring> id = job_volume_id(volume)) {
        request.volume_id = std::move(*id);
        task = create_job(std::move(request));
    }
    return run_task_record(std::move(task));
}

namespace {

// The task log to standard error, one line per finished line.
int32_t stderr_line_sink(const char16_t* text, int32_t length) {
    if (length > 0) {
        std::string line = utf16_to_utf8(std::u16string_view(text, static_cast<size_t>(length)));
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    return 0;
}

}  // namespace

task_log_on_stderr::task_log_on_stderr() : saved_(line_sink) {
    line_sink = stderr_line_sink;
}

task_log_on_stderr::~task_log_on_stderr() {
    line_sink = saved_;
}
