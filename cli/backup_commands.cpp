// backup and restore: a backup or restore job asked for directly, with the
// options of restore (--force, --dry-run, --expect-serial).
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/task_running.h"
#include "cli/verb_options.h"
#include "engine/wide_text.h"
#include "platform/state_files.h"
#include "task/backup_file.h"
#include "task/job_settings.h"

namespace {

// This help text is shared by the backup and restore footers, because restore reads the same
// format that backup writes.
constexpr const char* backup_format_help =
    "The backup is a text file: header lines beginning with '#' (format and version, label, "
    "serial number, cluster count, sectors per cluster, total sectors, time in UTC, volume "
    "name, count of bad clusters), then one line FIRST-LAST per run of bad clusters, the runs "
    "bad-runs lists.";

void add_backup(CLI::App& app) {
    // The option targets are static because CLI11 keeps references to them, and the callback runs
    // after parsing, long after add_backup has returned.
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
                   "\nWith FILE -, the task log goes to standard error. " + backup_file_help +
                   "\nExit status: 0 done; 2 usage, or a refused FILE; 3 the volume cannot be "
                   "opened; 4 any other failure (the file cannot be written included); " +
                   cancel_status_help + "; 141 standard output (FILE -) closed by its reader.");
    backup->callback([] {
        install_cancel_on_signals();
        // An unusable volume argument ends the verb with its own status before any job or file is
        // touched.
        if (!volume_argument_usable(backup_volume)) {
            cli_exit_status = unusable_volume_status;
            return;
        }
        job_request request;
        request.settings.job = bad_mark_job::backup;
        request.settings.backup_file = backup_file;
        // The job stores its results in this shared object, and backup_text is read from it after
        // run_job returns.
        const auto output = std::make_shared<bad_mark_output>();
        request.settings.output = output;
        const bool to_stdout = backup_file == "-";
        {
            // The log is moved to standard error only for FILE "-". Its guard is destroyed at the
            // end of the block, after the job but before the backup text is written.
            std::optional<task_log_on_stderr> log_aside;
            if (to_stdout) {
                log_aside.emplace();
            }
            cli_exit_status = run_job(backup_volume, std::move(request));
        }
        // The text reaches standard output only after a successful job; a failed job writes
        // nothing there.
        if (cli_exit_status == 0 && to_stdout) {
            const std::string& text = output->backup_text;
            if (!put_output(text)) {
                std::fputs("quorvane-cli: the backup could not be written to standard output\n",
                           stderr);
                // A lost standard output maps to its own status, which the footer gives as 141
                // when the reader closed it.
                cli_exit_status = output_lost_status(output_failure());
            }
        }
    });
}

void add_restore(CLI::App& app) {
    static std::string restore_volume;
    static std::string restore_file;
    static bool restore_force = false;
    static bool restore_dry_run = false;
    // This stays empty unless --expect-serial is given, and it is passed on unchanged as the
    // expected serial number.
    static std::optional<uint32_t> restore_serial;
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
                    "failure; " +
                    cancel_status_help +
                    "; 141 done, but standard output was closed by its reader.");
    restore->add_flag_callback(
        "--dry-run", [] { restore_dry_run = true; }, dry_run_help);
    add_expect_serial_option(*restore, restore_serial);
    restore->callback([] {
        install_cancel_on_signals();
        // Here the volume argument is checked before the backup is read, so an unusable volume
        // wins over a bad backup file.
        if (!volume_argument_usable(restore_volume)) {
            cli_exit_status = unusable_volume_status;
            return;
        }
        job_request request;
        request.settings.job = bad_mark_job::restore;
        request.settings.force = restore_force;
        request.settings.dry_run = restore_dry_run;
        request.expected.serial_number = restore_serial;
        // Line by line: a file that is no backup is refused at its first
        // line, whatever its size.
        backup_reader reader;
        // A read failure names the file with its bytes escaped and ends with status 2 before the
        // volume is opened.
        if (const system_failure error = read_file_in_pieces(restore_file,
                                                             [&reader](std::string_view piece) {
                                                                 return reader.feed(piece);
                                                             });
            error.failed()) {
            const std::string line =
                "quorvane-cli: " + escaped_bytes(restore_file) + ": " + error.text + "\n";
            std::fputs(line.c_str(), stderr);
            cli_exit_status = 2;
            return;
        }
        // finish() fills restore_from only from a complete backup. On false, the reader's own
        // message is printed and the status is 2.
        if (!reader.finish(request.settings.restore_from)) {
            const std::string line =
                "quorvane-cli: " + escaped_bytes(restore_file) + ": " + reader.error() + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            cli_exit_status = 2;
            return;
        }
        // Only a backup that parsed in full reaches run_job.
        cli_exit_status = run_job(restore_volume, std::move(request));
    });
}

}  // namespace

// backup is registered before restore, so --help lists them in that order.
void add_backup_commands(CLI::App& app) {
    add_backup(app);
    add_restore(app);
}
