// bad-runs (the runs of bad clusters, as lines, a bad-block list or JSON) and
// mark-bad (the clusters a bad-block list touches).
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/task_running.h"
#include "cli/verb_options.h"
#include "engine/wide_text.h"
#include "fat32/bad_cluster_list.h"
#include "platform/state_files.h"
#include "task/job_settings.h"

namespace {

// Writes the blocks of the runs to standard output, one decimal number a
// line; false when standard output cannot take them.
bool put_blocks(const bad_mark_output& found, int64_t block_size) {
    // The text is written out in pieces of at least 64 KiB rather than whole, so a large volume's
    // block list never sits in memory all at once.
    std::string text;
    // Each cluster run becomes a run of blocks through the volume geometry and the block size.
    // Every block number in each run is printed, in ascending order.
    for (const block_run& run : blocks_of_clusters(found.runs, found.geometry, block_size)) {
        for (int64_t block = run.first; block <= run.last; ++block) {
            text += std::to_string(block);
            text += '\n';
            if (text.size() >= 65536) {
                // A failed write stops at once, without building the rest of the list.
                if (!put_output(text)) {
                    return false;
                }
                text.clear();
            }
        }
    }
    // This writes the tail under 64 KiB. With no bad runs, it writes an empty string and its
    // result decides the return value alone.
    return put_output(text);
}

// bad-runs VOLUME, --format, --block-size, --json
std::string runs_volume;
std::string runs_format = "runs";
int64_t runs_block_size = 1024;
bool runs_as_json = false;

// Plain bad-runs: the bad_runs job with its task log (each run's line as it
// is found, then the count line) on standard output.
int list_runs() {
    job_request request;
    request.settings.job = bad_mark_job::bad_runs;
    // log_runs makes the task log print each run's line as it is found.
    request.settings.log_runs = true;
    return run_job(runs_volume, std::move(request));
}

// bad-runs --format=badblocks or --json: the blocks or the JSON document on
// standard output, the task log on standard error; the exit status.
int list_blocks_or_json() {
    job_request request;
    request.settings.job = bad_mark_job::bad_runs;
    // The job fills this shared object with the runs and the geometry; put_blocks and
    // runs_document read it after the job.
    const auto found = std::make_shared<bad_mark_output>();
    request.settings.output = found;
    int status = 0;
    {
        // Standard output carries the numbers (or the document) alone.
        const task_log_on_stderr log_aside;
        // The guard keeps the log on standard error only while the job runs, so standard output
        // carries nothing but the numbers or the document.
        status = run_job(runs_volume, std::move(request));
    }
    // A failed job prints neither JSON nor blocks. Because of the short-circuit, put_blocks is
    // only called when status is 0.
    if (status == 0 && runs_as_json) {
        const std::string document = runs_document(runs_volume, *found);
        if (!put_output(document)) {
            std::fputs("quorvane-cli: the runs could not be written to standard output\n", stderr);
            status = output_lost_status(output_failure());
        }
    } else if (status == 0 && !put_blocks(*found, runs_block_size)) {
        std::fputs("quorvane-cli: the block list could not be written to standard output\n",
                   stderr);
        status = output_lost_status(output_failure());
    }
    return status;
}

}  // namespace

void add_bad_runs_command(CLI::App& app) {
    CLI::App* bad_runs =
        app.add_subcommand("bad-runs",
                           "List the runs of bad clusters of a FAT32 volume, one line per run.");
    bad_runs->add_option("VOLUME", runs_volume, volume_argument_help)->required();
    bad_runs->footer(task_exit_help);
    bad_runs
        ->add_option("--format", runs_format,
                     "runs (the default): one line per run of bad clusters, FIRST-LAST, then "
                     "the count line. badblocks: the blocks the bad clusters cover, one "
                     "decimal number per line, ascending, counted from the first byte of the "
                     "volume, as a bad-block list (mkfs.fat -l reads it with --block-size 1024); "
                     "the task log then goes to standard error.")
        ->check(CLI::IsMember({"runs", "badblocks"}));
    // The option is kept so the parse callback can tell whether --block-size was given at all,
    // since its default of 1024 is itself a valid size.
    CLI::Option* runs_size =
        bad_runs
            ->add_option("--block-size", runs_block_size,
                         "Bytes per block of --format=badblocks: a power of two from 512 to "
                         "65536 (default 1024)")
            ->check(block_size_check);
    bad_runs->add_flag("--json", runs_as_json,
                       "Print one JSON document instead: the volume as given, its runs of bad "
                       "clusters (first, last, count) and their total (bad_clusters); the task "
                       "log then goes to standard error.");
    bad_runs->parse_complete_callback([runs_size] {
        // count() is nonzero only when the user gave --block-size, so `--block-size 512` without
        // --format=badblocks is refused even though 512 passes block_size_check.
        if (runs_size->count() > 0 && runs_format != "badblocks") {
            throw CLI::ValidationError("--block-size", "needs --format=badblocks");
        }
        if (runs_as_json && runs_format == "badblocks") {
            throw CLI::ValidationError("--json", "cannot be combined with --format=badblocks");
        }
    });
    bad_runs->callback([] {
        install_cancel_on_signals();
        if (!volume_argument_usable(runs_volume)) {
            cli_exit_status = unusable_volume_status;
            return;
        }
        // The block list and JSON collect the runs first.
        const bool as_blocks = runs_format == "badblocks" || runs_as_json;
        cli_exit_status = as_blocks ? list_blocks_or_json() : list_runs();
    });
}

void add_mark_bad_command(CLI::App& app) {
    static std::string mark_volume;
    static std::string mark_list;
    static int64_t mark_block_size = 1024;
    static bool mark_dry_run = false;
    static std::optional<uint32_t> mark_serial;
    CLI::App* mark_bad = app.add_subcommand(
        "mark-bad",
        "Mark bad the clusters that the blocks of a bad-block list touch (as badblocks -b B -o "
        "FILE writes it). Only clusters free in both FAT copies that the file system does not "
        "refer to are marked; a block before the first cluster or past the last one, and a "
        "cluster that holds data (the file that owns it is named), get a line and are never "
        "marked.");
    mark_bad->add_option("--from", mark_list, "The block list: one decimal block number per line")
        ->required();
    mark_bad
        ->add_option("--block-size", mark_block_size,
                     "Bytes per block of the list, counted from the first byte of the volume: a "
                     "power of two from 512 to 65536 (default 1024)")
        ->check(block_size_check);
    mark_bad->add_flag("--dry-run", mark_dry_run, dry_run_help);
    // VOLUME is a positional option, so --from and the flags may come before or after it.
    mark_bad->add_option("VOLUME", mark_volume, volume_argument_help)->required();
    mark_bad->footer(
        "The list holds one decimal block number per line; blank lines are skipped, any other "
        "line is refused with its number. Duplicates count once.\nExit status: 0 every listed "
        "block marked (or marked already); 1 some blocks or clusters not marked (each has a "
        "line); 2 usage, or the list cannot be read or is no block list; 3 the volume cannot "
        "be opened or is refused; 4 any other failure; " +
        std::string(cancel_status_help) +
        "; 141 done, but standard output was closed by its reader.");
    add_expect_serial_option(*mark_bad, mark_serial);
    // Unlike restore, mark-bad reads and checks the list before it looks at the volume, so a bad
    // list gives status 2 even when the volume argument is unusable.
    mark_bad->callback([] {
        install_cancel_on_signals();
        job_request request;
        request.settings.job = bad_mark_job::mark_blocks;
        request.settings.block_size = mark_block_size;
        request.settings.dry_run = mark_dry_run;
        request.expected.serial_number = mark_serial;
        // Line by line: a file that is no block list is refused at its first
        // wrong line, whatever its size.
        block_list_reader reader(mark_block_size);
        if (const system_failure error = read_file_in_pieces(mark_list,
                                                             [&reader](std::string_view piece) {
                                                                 return reader.feed(piece);
                                                             });
            error.failed()) {
            const std::string line =
                "quorvane-cli: " + escaped_bytes(mark_list) + ": " + error.text + "\n";
            std::fputs(line.c_str(), stderr);
            cli_exit_status = 2;
            return;
        }
        // finish() fills settings.blocks; a list that is not a block list is refused with the
        // reader's message and status 2.
        if (!reader.finish(request.settings.blocks)) {
            const std::string line =
                "quorvane-cli: " + escaped_bytes(mark_list) + ": " + reader.error() + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            cli_exit_status = 2;
            return;
        }
        if (!volume_argument_usable(mark_volume)) {
            cli_exit_status = unusable_volume_status;
            return;
        }
        cli_exit_status = run_job(mark_volume, std::move(request));
    });
}
