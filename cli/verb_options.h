// Options and help texts that several verbs share; each verb's own file
// registers them on its own subcommand, with its own state.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>

// The texts that differ by system: what names a volume, how a task is
// cancelled, where the automatic backups go and what a backup FILE may be.
#ifdef _WIN32
inline constexpr const char* volume_argument_help =
    "Image file, partition N of a disk image (IMAGE@N), drive letter (E:, e:, E:\\) or a "
    "volume name as list shows it (\\\\.\\E:\\, \\\\?\\Volume{...}\\)";
inline constexpr const char* volume_kinds_help = "an image file, a drive letter or a volume name";
inline constexpr const char* cancel_status_help =
    "130 cancelled by Ctrl+C, 149 by Ctrl+Break, 129 when the console window is closed";
inline constexpr const char* backup_folder_help =
    "%LOCALAPPDATA%\\Quorvane\\backups (the local application data folder)";
inline constexpr const char* backup_file_help =
    "A FILE it replaces is put in place whole (written under a temporary name, flushed, "
    "moved over it); a device name (NUL, CON, COM1, also with an extension) is written through "
    "in place. FILE is refused when it is the volume's image or the disk image that holds it, "
    "when it holds the drive's boot sector (the file a virtual disk or a mapped drive is read "
    "from), when another program has it open, and when it is a drive, a disk or a folder.";
inline constexpr const char* program_help_footer =
    "VOLUME is a drive letter (E:), a volume name as list shows it (\\\\.\\E:\\ or "
    "\\\\?\\Volume{...}\\), a disk image file or IMAGE@N. A marking locks the drive: close "
    "the programs that have files open on it first, and run from a Command Prompt started as "
    "administrator. Ctrl+C or Ctrl+Break cancels a task at the next cluster; what was changed "
    "before is written back to both FAT copies. An un-marking first writes a backup of the "
    "bad marks to %LOCALAPPDATA%\\Quorvane\\backups. The manual is quorvane-cli.txt, next "
    "to this program.";
#else
inline constexpr const char* volume_argument_help =
    "Image file, partition N of a disk image (IMAGE@N), block device or mount point";
inline constexpr const char* volume_kinds_help = "an image, a block device or a mount point";
inline constexpr const char* cancel_status_help =
    "130 cancelled by Ctrl-C (SIGINT), 143 by SIGTERM, 129 by SIGHUP";
inline constexpr const char* backup_folder_help =
    "$XDG_STATE_HOME/quorvane/backups, or ~/.local/state/quorvane/backups";
inline constexpr const char* backup_file_help =
    "A new FILE gets the mode the umask gives; a FILE it replaces keeps its mode and owner; a "
    "FIFO or a character device is written through in place. FILE is refused when it is the "
    "volume's image, the disk image or loop device's backing file that holds it, its block "
    "device or disk, another block device, a folder or a socket.";
inline constexpr const char* program_help_footer =
    "VOLUME is an image file, IMAGE@N, a block device or a mount point. Ctrl-C (SIGINT), "
    "SIGTERM and SIGHUP cancel a task at the next cluster; what was changed before is written "
    "back to both FAT copies. An un-marking first writes a backup of the bad marks to "
    "$XDG_STATE_HOME/quorvane/backups. The manual: man quorvane-cli.";
#endif

// The exit statuses of the verbs that run a task on a volume (unmark, run,
// bad-runs).
inline const std::string task_exit_help =
    std::string(
        "Exit status: 0 done; 1 range refused or no command; 2 the task text does not "
        "parse or check; 3 the volume cannot be opened or is refused; 4 any other "
        "failure (another program writing the volume included); ") +
    cancel_status_help + "; 141 done, but standard output was closed by its reader.";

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
