// backup and restore, and the options of unmark and run that guard the bad
// marks: --verify (test clusters before freeing them) and --no-backup.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "engine/command_line_split.h"
#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "platform/state_files.h"
#include "task/backup_file.h"

bad_mark_settings cli_bad_marks;

// While a backup (or a block list) goes to standard output, the task log goes
// to standard error.
int32_t stderr_line_sink(const char16_t* text, int32_t length) {
    if (length > 0) {
        std::string line = utf16_to_utf8(std::u16string_view(text, static_cast<size_t>(length)));
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    return 0;
}

namespace {

constexpr const char* backup_format_help =
    "The backup is a text file: header lines beginning with '#' (format and version, label, "
    "serial number, cluster count, sectors per cluster, total sectors, time in UTC, volume "
    "name, count of bad clusters), then one line FIRST-LAST per run of bad clusters, the runs "
    "bad-runs lists.";

}  // namespace

void add_backup_commands(CLI::App& app) {
    // unmark --verify[=read|write] --no-backup
    CLI::App* unmark = app.get_subcommand("unmark");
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
            cli_bad_marks.verify = mode == "write" ? verify_mode::write : verify_mode::read;
        });
    const auto no_backup_help =
        "Free without writing the automatic backup of the bad marks first (by default an "
        "un-marking that frees clusters first writes one to $XDG_STATE_HOME/quorvane/backups, "
        "or ~/.local/state/quorvane/backups, and frees nothing when it cannot).";
    unmark->add_flag_callback(
        "--no-backup", [] { cli_bad_marks.backup_before_freeing = false; }, no_backup_help);
    unmark->footer(unmark->get_footer() +
                   "\nA cluster that fails the test keeps its mark in both FAT copies and "
                   "gets a log line; the count line says how many were freed and how many are "
                   "still bad. A cancel leaves every untested cluster marked.");
    CLI::App* run = app.get_subcommand("run");
    run->add_flag_callback(
        "--no-backup", [] { cli_bad_marks.backup_before_freeing = false; }, no_backup_help);

    static std::string backup_volume;
    static std::string backup_file;
    CLI::App* backup = app.add_subcommand(
        "backup",
        "Write the list of bad clusters of a FAT32 volume to a file (- for standard output). "
        "Reads only; the file is written under a temporary name, made durable and renamed.");
    backup->add_option("VOLUME", backup_volume, volume_argument_help)->required();
    backup->add_option("FILE", backup_file, "The backup file, or - for standard output")
        ->required();
    backup->footer(std::string(backup_format_help) +
                   "\nWith FILE -, the task log goes to standard error. A new FILE gets the "
                   "mode the umask gives; a FILE it replaces keeps its mode and owner; a FIFO "
                   "or a character device is written through in place. FILE is refused when "
                   "it is the volume's image, the disk image or loop device's backing file "
                   "that holds it, its block device or disk, another block device, a folder "
                   "or a socket.\nExit status: 0 done; "
                   "2 usage, or a refused FILE; 3 the volume cannot be opened; 4 any other "
                   "failure (the file cannot be written included); 130 cancelled by Ctrl-C.");
    backup->callback([] {
        if (!volume_argument_usable(backup_volume)) {
            cli_exit_status = 3;
            return;
        }
        bad_mark_settings settings;
        settings.job = bad_mark_job::backup;
        settings.backup_file = backup_file;
        settings.output = std::make_shared<bad_mark_output>();
        cli_bad_marks = settings;
        const bool to_stdout = backup_file == "-";
        const line_sink_fn saved = line_sink;
        if (to_stdout) {
            line_sink = stderr_line_sink;
        }
        cli_exit_status =
            run_task_text(volume_task(L"j --mark all on volume ", backup_volume), true);
        line_sink = saved;
        if (cli_exit_status == 0 && to_stdout) {
            const std::string& text = settings.output->backup_text;
            if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
                std::fflush(stdout) != 0) {
                std::fputs("quorvane-cli: the backup could not be written to standard output\n",
                           stderr);
                cli_exit_status = 4;
            }
        }
    });

    static std::string restore_volume;
    static std::string restore_file;
    static bool restore_force = false;
    CLI::App* restore = app.add_subcommand(
        "restore",
        "Put the bad marks of a backup back: every listed cluster that is free in both FAT "
        "copies is marked bad again. A listed cluster that holds data now, or that the file "
        "system refers to, keeps its entry and is listed as not restored.");
    restore->add_option("VOLUME", restore_volume, volume_argument_help)->required();
    restore->add_option("FILE", restore_file, "A backup written by backup or by an un-marking")
        ->required();
    restore->add_flag("--force", restore_force,
                      "Restore a backup whose serial number, cluster count or sectors per "
                      "cluster differ from the volume's (still only onto free clusters)");
    restore->footer(std::string(backup_format_help) +
                    "\nExit status: 0 every mark restored; 1 refused (a backup of another "
                    "volume) or some marks not restored; 2 usage, or the backup cannot be "
                    "read or is no backup; 3 the volume cannot be opened; 4 any other "
                    "failure; 130 cancelled by Ctrl-C.");
    restore->callback([] {
        if (!volume_argument_usable(restore_volume)) {
            cli_exit_status = 3;
            return;
        }
        bad_mark_settings settings;
        settings.job = bad_mark_job::restore;
        settings.force = restore_force;
        settings.dry_run = cli_bad_marks.dry_run;  // set by --dry-run
        // Line by line: a file that is no backup is refused at its first
        // line, whatever its size.
        backup_reader reader;
        if (const system_failure error = read_file_in_pieces(restore_file,
                                                             [&reader](std::string_view piece) {
                                                                 return reader.feed(piece);
                                                             });
            error.failed()) {
            const std::string line = "quorvane-cli: " + restore_file + ": " + error.text + "\n";
            std::fputs(line.c_str(), stderr);
            cli_exit_status = 2;
            return;
        }
        if (!reader.finish(settings.restore_from)) {
            const std::string line = "quorvane-cli: " + restore_file + ": " + reader.error() + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            cli_exit_status = 2;
            return;
        }
        cli_bad_marks = settings;
        cli_exit_status =
            run_task_text(volume_task(L"j --mark as bad all on volume ", restore_volume), false);
    });
}
