// Files the program keeps for the user: the folder of automatic backups,
// durable whole-file writes (a temporary file made durable, then renamed), the
// time in UTC and absolute paths.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_failure.h"

// $XDG_STATE_HOME/quorvane/backups, or ~/.local/state/quorvane/backups when
// XDG_STATE_HOME is unset, empty or not absolute (as the base-directory rules
// say). Empty when no home folder is known either.
std::string backup_directory();

// Why backup_directory() knows no folder, for a user: what is missing.
std::string backup_directory_missing();

// Creates the folder and its missing parents (new ones with mode 0700):
// success, or why not.
system_failure make_directories(const std::string& path);

// Writes contents to path through a temporary file in the same folder that is
// made durable and then renamed to path; the folder is made durable too. A
// crash leaves either no file or the whole file under path. A new file gets
// mode 0666 less the umask; a file it replaces keeps its mode and owner (EPERM
// when the owner cannot be kept). With keep_existing, a file already under
// path is never replaced (the failure "exists"). Otherwise an existing FIFO or character
// device is written through in place (no rename, no fsync), and a folder
// (EISDIR), a block device or a socket (EEXIST) is never replaced. Success,
// or why not; the temporary file is removed on failure.
system_failure write_file_durably(const std::string& path, const std::string& contents,
                                  bool keep_existing);

// Writes a new file (never replacing one) in one of the program's own folders,
// as write_file_durably with keep_existing does, while holding the folder so
// that remove_interrupted_writes in another process leaves this write's
// temporary file alone.
system_failure write_own_file_durably(const std::string& path, const std::string& contents);

// Removes from the folder (not below it) the temporary files that writes of
// write_own_file_durably left when they were cut short (the process killed,
// the power lost): regular files of this user whose name is one that ours
// accepts, followed by the temporary suffix of this system. A temporary file
// of a write still running is left alone (when that cannot be told, nothing
// is removed now; a later call removes it). The names removed.
std::vector<std::string> remove_interrupted_writes(
    const std::string& folder, const std::function<bool(std::string_view name)>& ours);

// Reads at most limit bytes of a file: success, or why not (EFBIG when the
// file is longer).
system_failure read_whole_file(const std::string& path, std::string& contents, size_t limit);

// Reads a file piece by piece (at most 64 KiB each) and hands each piece to
// give, which answers false to stop reading: success, or why not. Memory
// does not grow with the file.
system_failure read_file_in_pieces(const std::string& path,
                                   const std::function<bool(std::string_view piece)>& give);

// The current time in UTC: "2025-01-02T03:04:05Z" (iso) and
// "20250102T030405Z" (compact, for file names).
struct utc_time {
    std::string iso;
    std::string compact;
};
utc_time utc_now();

// The path made absolute against the current folder, symbolic links resolved
// where the path exists.
std::string absolute_path(const std::string& path);
