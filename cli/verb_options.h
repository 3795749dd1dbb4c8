// Options and help texts that several verbs share; each verb's own file
// registers them on its own subcommand, with its own state.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>

// The help text of a VOLUME argument.
constexpr const char* volume_argument_help =
    "Image file, partition N of a disk image (IMAGE@N), block device or mount point";

// The exit statuses of the verbs that run a task on a volume (unmark, run,
// bad-runs).
constexpr const char* task_exit_help =
    "Exit status: 0 done; 1 range refused or no command; 2 the task text does not parse "
    "or check; 3 the volume cannot be opened or is refused; 4 any other failure (another "
    "program writing the volume included); 130 cancelled by Ctrl-C (SIGINT), 143 by SIGTERM, "
    "129 by SIGHUP; 141 done, but standard output was closed by its reader.";

// The help text of --dry-run.
constexpr const char* dry_run_help =
    "Do everything but write: the same walk and the same lines, but nothing is written to the "
    "volume (no FAT sector, no FSInfo, no automatic backup); the volume is opened read-only, "
    "and the count line says what would change.";

// A --block-size value: a power of two from 512 to 65536.
extern const CLI::Validator block_size_check;

// --expect-serial=XXXX-XXXX on the verb: the task it runs writes nothing
// unless the volume it opens has that serial number, which goes to `serial`.
void add_expect_serial_option(CLI::App& verb, std::optional<uint32_t>& serial);
