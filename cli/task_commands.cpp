// unmark, run and bad-runs: run a task on the engine and map its result to
// the exit status.
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "engine/command_line_split.h"
#include "engine/debug_output.h"
#include "engine/task_runner.h"
#include "engine/wide_text.h"
#include "platform/terminal.h"

namespace {

// The running task's progress, for the interrupt handler.
std::atomic<Tprocess*> interruptible{nullptr};

void request_cancel() {
    Tprocess* progress = interruptible.load();
    if (progress != nullptr) {
        progress->cancel_requested.store(1);
    }
}

// On a terminal with a progress bar, a diagnostic line first clears the bar's
// line; the next redraw puts the bar back under it.
void debug_over_bar(const wchar_t* text) {
    std::string line = "\r\x1b[K" + to_utf8(text);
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
        case 0:
            return 0;
        case 1:
            return 1;
        case -1:
            return 3;
        case -5: {
            // Cancelled by a signal: 128 + its number, as a shell reports a
            // process the signal ended; Ctrl-C (130) when none is known.
            const int number = interrupting_signal();
            return 128 + (number != 0 ? number : SIGINT);
        }
        default:
            return 4;
    }
}

// Runs the text (program word included) to its end; returns the exit status.
int run_text(const std::wstring& text, bool list_bad_runs) {
    task_options options;
    options.pace = false;
    options.list_bad_runs = list_bad_runs;
    options.bad_marks = cli_bad_marks;
    std::unique_ptr<Ttask_mark> task = create_task(text, options);
    if (!task) {
        return 2;
    }
    const bool show_bar = stderr_is_terminal();
    if (show_bar) {
        debug_sink = debug_over_bar;  // set before the worker runs
    }
    interruptible.store(&task->progress);
    install_interrupt_handler(request_cancel);
    resume_task(*task);
    if (show_bar) {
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
    return exit_status_for(task->result.load(std::memory_order_acquire));
}

std::wstring volume_task(const wchar_t* head, const std::string& volume) {
    return std::wstring(head) + quote_for_split(from_utf8(volume));
}

constexpr const char* exit_help =
    "Exit status: 0 done; 1 range refused or no command; 2 the task text does not parse "
    "or check; 3 the volume cannot be opened; 4 any other failure; 130 cancelled by Ctrl-C "
    "(SIGINT), 143 by SIGTERM, 129 by SIGHUP.";

}  // namespace

void add_task_commands(CLI::App& app) {
    static std::string unmark_volume;
    CLI::App* unmark = app.add_subcommand(
        "unmark",
        "Free every cluster marked bad on a FAT32 volume (an image, a block device or "
        "a mount point). Clusters that hold data are never touched.");
    unmark->add_option("VOLUME", unmark_volume, "Image file, block device or mount point")
        ->required();
    unmark->footer(exit_help);
    unmark->callback([] {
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
                            "argument or as several.\n") +
                exit_help);
    run->callback([run] {
        task_words = run->remaining();
        if (task_words.empty()) {
            std::fputs("run: TASK is required\n", stderr);
            cli_exit_status = 2;
            return;
        }
        std::wstring text = L"j";
        for (const auto& word : task_words) {
            text += L" " + from_utf8(word);
        }
        cli_exit_status = run_text(text, false);
    });

    static std::string runs_volume;
    CLI::App* bad_runs = app.add_subcommand(
        "bad-runs", "List the runs of bad clusters of a FAT32 volume, one line per run.");
    bad_runs->add_option("VOLUME", runs_volume, "Image file, block device or mount point")
        ->required();
    bad_runs->footer(exit_help);
    bad_runs->callback([] {
        cli_exit_status = run_text(volume_task(L"j --mark all on volume ", runs_volume), true);
    });
}

int run_task_text(const std::wstring& text, bool list_bad_runs) {
    return run_text(text, list_bad_runs);
}
