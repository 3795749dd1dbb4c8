// unmark, run and bad-runs: run a task on the engine and map its result to
// the exit status; a refusal ends with one plain sentence on standard error.
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "engine/command_line_split.h"
#include "engine/refusal_texts.h"
#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "platform/block_device.h"
#include "platform/debugger_output.h"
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

// --expect-serial: the serial number the volume must have for the task to
// write anything.
std::optional<uint32_t> expected_serial;

// "XXXX-XXXX" in hexadecimal digits of either case.
std::optional<uint32_t> parse_serial(const std::string& text) {
    if (text.size() != 9 || text[4] != '-') {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 4) {
            continue;
        }
        const char ch = text[i];
        uint32_t digit = 0;
        if (ch >= '0' && ch <= '9') {
            digit = static_cast<uint32_t>(ch - '0');
        } else if (ch >= 'a' && ch <= 'f') {
            digit = static_cast<uint32_t>(ch - 'a' + 10);
        } else if (ch >= 'A' && ch <= 'F') {
            digit = static_cast<uint32_t>(ch - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value << 4 | digit;
    }
    return value;
}

constexpr const char* expect_serial_help =
    "Write nothing unless the volume's serial number is this one (XXXX-XXXX, as list and "
    "info show it, in either case); another is refused with exit status 3";
// The diagnostic trace: shown as it comes with --trace (-v); otherwise kept,
// and shown only when the run fails, before its closing sentence.
std::mutex trace_mutex;
std::string kept_trace;
// A trace that runs long keeps its beginning and says that it was cut.
constexpr size_t kept_trace_limit = size_t{1} << 20;
bool trace_cut = false;

bool bar_shown = false;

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

// Runs the text (program word included) to its end; returns the exit status.
// reason tells why the task refused or failed, as it recorded it.
int run_to_end(const std::wstring& text, bool list_bad_runs, refusal_reason& reason) {
    task_options options;
    options.pace = false;
    options.list_bad_runs = list_bad_runs;
    options.bad_marks = cli_bad_marks;
    options.expected.serial_number = expected_serial;
    std::unique_ptr<Ttask_mark> task = create_task(text, options);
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

// Runs the text (its debug output goes to the trace, cli_trace_sink) and
// ends a refusal with its sentence; returns the exit status.
int run_text(const std::wstring& text, bool list_bad_runs) {
    bar_shown = stderr_is_terminal();
    refusal_reason reason;
    const int status = run_to_end(text, list_bad_runs, reason);
    if (status != 0) {
        say(closing_sentence(status, reason));
    }
    return status;
}

// A volume path that does not exist or cannot be opened is said in one line,
// before any task text is made, and so is an image that does not hold the
// volume named (the whole of a partitioned image, "IMAGE@N" without such a
// partition), in the user's own words; true when it can be opened.
bool volume_path_usable(const std::string& volume) {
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

constexpr const char* exit_help =
    "Exit status: 0 done; 1 range refused or no command; 2 the task text does not parse "
    "or check; 3 the volume cannot be opened or is refused; 4 any other failure (another "
    "program writing the volume included); 130 cancelled by Ctrl-C (SIGINT), 143 by SIGTERM, "
    "129 by SIGHUP.";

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

// The exit status of a volume path that cannot be opened.
constexpr int unusable_volume_status = 3;

bool volume_argument_usable(const std::string& volume) {
    return volume_path_usable(volume);
}

void add_task_commands(CLI::App& app) {
    static std::string unmark_volume;
    CLI::App* unmark = app.add_subcommand(
        "unmark",
        "Free every cluster marked bad on a FAT32 volume (an image, a block device or "
        "a mount point). Clusters that hold data are never touched.");
    unmark->add_option("VOLUME", unmark_volume, volume_argument_help)->required();
    unmark->footer(exit_help);
    unmark->callback([] {
        // From the first look at the volume on, a stop signal cancels the task
        // about to run instead of ending the process.
        install_interrupt_handler(request_cancel);
        if (!volume_path_usable(unmark_volume)) {
            cli_exit_status = unusable_volume_status;
            return;
        }
        cli_exit_status =
            run_text(volume_task(L"j --mark as good all on volume ", unmark_volume), false);
    });

    // The task text begins with "--mark", which must not be read as an option
    // of the tool: everything after "run" is the task, quoted or as several words.
    static std::vector<std::string> task_words;
    CLI::App* run = app.add_subcommand(
        "run", "Run a task text, e.g. '--mark as bad cluster 70000 count 3 on volume disk.img'.");
    run->prefix_command(true);
    run->footer(std::string("TASK is the task text without a program word, given as one "
                            "argument or as several; given as several, each argument is one "
                            "word (a file name with blanks needs no further quotes).\n") +
                exit_help);
    run->callback([run] {
        install_interrupt_handler(request_cancel);
        task_words = run->remaining();
        if (task_words.empty()) {
            std::fputs("run: TASK is required\n", stderr);
            cli_exit_status = 2;
            return;
        }
        std::wstring text = L"j";
        if (task_words.size() == 1) {
            text += L" " + from_utf8(task_words.front());
        } else {
            for (const auto& word : task_words) {
                text += L" " + quote_for_split(from_utf8(word));
            }
        }
        cli_exit_status = run_text(text, false);
    });

    static std::string runs_volume;
    CLI::App* bad_runs =
        app.add_subcommand("bad-runs",
                           "List the runs of bad clusters of a FAT32 volume, one line per run.");
    bad_runs->add_option("VOLUME", runs_volume, volume_argument_help)->required();
    bad_runs->footer(exit_help);
    bad_runs->callback([] {
        install_interrupt_handler(request_cancel);
        if (!volume_path_usable(runs_volume)) {
            cli_exit_status = unusable_volume_status;
            return;
        }
        if (bad_runs_as_blocks()) {
            cli_exit_status = list_bad_blocks(runs_volume);
            return;
        }
        cli_exit_status = run_text(volume_task(L"j --mark all on volume ", runs_volume), true);
    });
}

void install_cancel_on_signals() {
    install_interrupt_handler(request_cancel);
}

int run_task_text(const std::wstring& text, bool list_bad_runs) {
    return run_text(text, list_bad_runs);
}

std::wstring volume_task(const wchar_t* head, const std::string& volume) {
    return std::wstring(head) + quote_for_split(from_utf8(volume));
}

void add_expect_serial_option(CLI::App& app) {
    for (const char* verb : {"unmark", "run", "restore", "mark-bad"}) {
        app.get_subcommand(verb)
            ->add_option_function<std::string>(
                "--expect-serial",
                [](const std::string& text) { expected_serial = parse_serial(text); },
                expect_serial_help)
            ->check(CLI::Validator(
                [](std::string& text) {
                    return parse_serial(text) ? std::string()
                                              : "a serial number is written XXXX-XXXX in "
                                                "hexadecimal digits, not " +
                                                    text;
                },
                "XXXX-XXXX", "serial number"));
    }
}
