// Lists of bad blocks and dry runs: bad-runs --format=badblocks writes the
// blocks the bad clusters cover, one number per line; mark-bad --from=FILE
// marks bad the clusters a block list names; --dry-run of unmark, run,
// restore and mark-bad walks and reports as a real run but writes nothing.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/json_output.h"
#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "fat32/bad_cluster_list.h"
#include "platform/state_files.h"

namespace {

const CLI::Validator block_size_check(
    [](std::string& text) -> std::string {
        int64_t bytes = 0;
        try {
            size_t used = 0;
            bytes = std::stoll(text, &used);
            if (used != text.size()) {
                bytes = 0;
            }
        } catch (const std::exception&) {
            bytes = 0;
        }
        if (!block_size_usable(bytes)) {
            return text + " is not a block size in bytes: a power of two from 512 to 65536";
        }
        return {};
    },
    "POWER OF TWO 512..65536");

constexpr const char* dry_run_help =
    "Do everything but write: the same walk and the same lines, but nothing is written to the "
    "volume (no FAT sector, no FSInfo, no automatic backup); the volume is opened read-only, "
    "and the count line says what would change.";

// bad-runs --format, --block-size
std::string runs_format = "runs";
int64_t runs_block_size = 1024;
// bad-runs --json
bool runs_as_json = false;

// Writes the blocks of the runs to standard output, one decimal number a
// line; false when standard output cannot take them.
bool put_blocks(const bad_mark_output& found, int64_t block_size) {
    std::string text;
    for (const block_run& run : blocks_of_clusters(found.runs, found.geometry, block_size)) {
        for (int64_t block = run.first; block <= run.last; ++block) {
            text += std::to_string(block);
            text += '\n';
            if (text.size() >= 65536) {
                if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
                    return false;
                }
                text.clear();
            }
        }
    }
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::fflush(stdout) == 0;
}

}  // namespace

bool bad_runs_as_blocks() {
    return runs_format == "badblocks" || runs_as_json;
}

int list_bad_blocks(const std::string& volume) {
    bad_mark_settings settings;
    settings.job = bad_mark_job::bad_runs;
    settings.output = std::make_shared<bad_mark_output>();
    cli_bad_marks = settings;
    // Standard output carries the numbers alone; the task log goes to
    // standard error.
    const line_sink_fn saved = line_sink;
    line_sink = stderr_line_sink;
    int status = run_task_text(volume_task(L"j --mark all on volume ", volume), true);
    line_sink = saved;
    if (status == 0 && runs_as_json) {
        const std::string document = runs_document(volume, *settings.output);
        if (std::fwrite(document.data(), 1, document.size(), stdout) != document.size() ||
            std::fflush(stdout) != 0) {
            std::fputs("quorvane-cli: the runs could not be written to standard output\n", stderr);
            status = 4;
        }
    } else if (status == 0 && !put_blocks(*settings.output, runs_block_size)) {
        std::fputs("quorvane-cli: the block list could not be written to standard output\n",
                   stderr);
        status = 4;
    }
    return status;
}

void add_bad_block_commands(CLI::App& app) {
    CLI::App* bad_runs = app.get_subcommand("bad-runs");
    bad_runs
        ->add_option("--format", runs_format,
                     "runs (the default): one line per run of bad clusters, FIRST-LAST, then "
                     "the count line. badblocks: the blocks the bad clusters cover, one "
                     "decimal number per line, ascending, counted from the first byte of the "
                     "volume, as a bad-block list (mkfs.fat -l reads it with --block-size 1024); "
                     "the task log then goes to standard error.")
        ->check(CLI::IsMember({"runs", "badblocks"}));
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
        if (runs_size->count() > 0 && runs_format != "badblocks") {
            throw CLI::ValidationError("--block-size", "needs --format=badblocks");
        }
        if (runs_as_json && runs_format == "badblocks") {
            throw CLI::ValidationError("--json", "cannot be combined with --format=badblocks");
        }
    });

    // --dry-run of unmark, run and restore; restore and mark-bad carry it
    // into their own settings.
    for (const char* verb : {"unmark", "run", "restore"}) {
        app.get_subcommand(verb)->add_flag_callback(
            "--dry-run", [] { cli_bad_marks.dry_run = true; }, dry_run_help);
    }
    app.get_subcommand("unmark")->parse_complete_callback([] {
        if (cli_bad_marks.dry_run && cli_bad_marks.verify == verify_mode::write) {
            throw CLI::ValidationError(
                "--dry-run",
                "cannot be combined with --verify=write, which writes test patterns "
                "into the clusters it tests");
        }
    });

    static std::string mark_volume;
    static std::string mark_list;
    static int64_t mark_block_size = 1024;
    static bool mark_dry_run = false;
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
    mark_bad->add_option("VOLUME", mark_volume, volume_argument_help)->required();
    mark_bad->footer(
        "The list holds one decimal block number per line; blank lines are skipped, any other "
        "line is refused with its number. Duplicates count once.\nExit status: 0 every listed "
        "block marked (or marked already); 1 some blocks or clusters not marked (each has a "
        "line); 2 usage, or the list cannot be read or is no block list; 3 the volume cannot "
        "be opened or is refused; 4 any other failure; 130 cancelled by Ctrl-C.");
    mark_bad->callback([] {
        install_cancel_on_signals();
        bad_mark_settings settings;
        settings.job = bad_mark_job::mark_blocks;
        settings.block_size = mark_block_size;
        settings.dry_run = mark_dry_run;
        // Line by line: a file that is no block list is refused at its first
        // wrong line, whatever its size.
        block_list_reader reader(mark_block_size);
        if (const system_failure error = read_file_in_pieces(mark_list,
                                                             [&reader](std::string_view piece) {
                                                                 return reader.feed(piece);
                                                             });
            error.failed()) {
            const std::string line = "quorvane-cli: " + mark_list + ": " + error.text + "\n";
            std::fputs(line.c_str(), stderr);
            cli_exit_status = 2;
            return;
        }
        if (!reader.finish(settings.blocks)) {
            const std::string line = "quorvane-cli: " + mark_list + ": " + reader.error() + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            cli_exit_status = 2;
            return;
        }
        if (!volume_argument_usable(mark_volume)) {
            cli_exit_status = 3;
            return;
        }
        cli_bad_marks = settings;
        cli_exit_status =
            run_task_text(volume_task(L"j --mark as bad all on volume ", mark_volume), false);
    });
}
