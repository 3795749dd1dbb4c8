// unmark and run: a task text (the task language's own front door) with the
// options that guard the bad marks, run to its end by run_task_record.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/task_running.h"
#include "cli/verb_options.h"
#include "engine/command_line_split.h"
#include "engine/wide_text.h"
#include "task/task_runner.h"

namespace {

// What the task of each verb gets from its options: the bad-mark settings
// (--verify, --no-backup, --dry-run) and the serial number (--expect-serial).
// The tool does not pace its tasks as the wizard does.
task_options tool_task_options() {
    task_options options;
    options.pace = false;
    return options;
}
task_options unmark_options = tool_task_options();
task_options run_options = tool_task_options();

// Makes the task of the text (program word included) and runs it to its end;
// the exit status.
int run_text(const std::wstring& text, const task_options& options) {
    return run_task_record(create_task(text, options));
}

// A task text: the head words, then the volume quoted as one word.
std::wstring volume_task(const wchar_t* head, const std::string& volume) {
    return std::wstring(head) + quote_for_split(from_utf8(volume));
}

const std::string no_backup_help =
    std::string(
        "Free without writing the automatic backup of the bad marks first (by default "
        "an un-marking that frees clusters first writes one to ") +
    backup_folder_help + ", and frees nothing when it cannot).";

void add_unmark(CLI::App& app) {
    static std::string unmark_volume;
    CLI::App* unmark =
        app.add_subcommand("unmark",
                           std::string("Free every cluster marked bad on a FAT32 volume (") +
                               volume_kinds_help + "). Clusters that hold data are never touched.");
    unmark->add_option("VOLUME", unmark_volume, volume_argument_help)->required();
    unmark->footer(std::string(task_exit_help) +
                   "\nA cluster that fails the test keeps its mark in both FAT copies and "
                   "gets a log line; the count line says how many were freed and how many are "
                   "still bad. A cancel leaves every untested cluster marked.");

    // --verify[=read|write]
    static std::string verify_text;
    unmark
        ->add_flag("--verify{read}", verify_text,
                   "Test each cluster marked bad before it is freed and free only those that "
                   "pass. read (the default): every sector of the cluster is read from the "
                   "medium, bypassing the page cache where the medium allows it, with retries. "
                   "write: the cluster is also written with test patterns, read back and "
                   "compared, and left zeroed. This writes the data region, which the tool "
                   "otherwise never does; it writes only clusters marked bad, which hold no "
                   "file data.")
        ->option_text("[=read|write]")
        ->check(CLI::IsMember({"read", "write"}))
        ->each([](const std::string& mode) {
            unmark_options.bad_marks.verify =
                mode == "write" ? verify_mode::write : verify_mode::read;
        });
    unmark->add_flag_callback(
        "--no-backup", [] { unmark_options.bad_marks.backup_before_freeing = false; },
        no_backup_help);
    unmark->add_flag_callback(
        "--dry-run", [] { unmark_options.bad_marks.dry_run = true; }, dry_run_help);
    add_expect_serial_option(*unmark, unmark_options.expected.serial_number);
    unmark->parse_complete_callback([] {
        if (unmark_options.bad_marks.dry_run &&
            unmark_options.bad_marks.verify == verify_mode::write) {
            throw CLI::ValidationError(
                "--dry-run",
                "cannot be combined with --verify=write, which writes test patterns "
                "into the clusters it tests");
        }
    });

    unmark->callback([] {
        // From the first look at the volume on, a stop signal cancels the task
        // about to run instead of ending the process.
        install_cancel_on_signals();
        if (!volume_argument_usable(unmark_volume)) {
            cli_exit_status = unusable_volume_status;
            return;
        }
        cli_exit_status = run_text(volume_task(L"j --mark as good all on volume ", unmark_volume),
                                   unmark_options);
    });
}

void add_run(CLI::App& app) {
    // The task text begins with "--mark", which must not be read as an option
    // of the tool: everything after "run" is the task, quoted or as several words.
    static std::vector<std::string> task_words;
    CLI::App* run = app.add_subcommand(
        "run", "Run a task text, e.g. '--mark as bad cluster 70000 count 3 on volume disk.img'.");
    run->prefix_command(true);
    run->footer(std::string("TASK is the task text without a program word, given as one "
                            "argument or as several; given as several, each argument is one "
                            "word (a file name with blanks needs no further quotes).\n") +
                task_exit_help);
    run->add_flag_callback(
        "--no-backup", [] { run_options.bad_marks.backup_before_freeing = false; }, no_backup_help);
    run->add_flag_callback(
        "--dry-run", [] { run_options.bad_marks.dry_run = true; }, dry_run_help);
    add_expect_serial_option(*run, run_options.expected.serial_number);

    run->callback([run] {
        install_cancel_on_signals();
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
        cli_exit_status = run_text(text, run_options);
    });
}

}  // namespace

void add_task_commands(CLI::App& app) {
    add_unmark(app);
    add_run(app);
}
