#include "platform/volume_name.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/debug_output.h"
#include "engine/wide_text.h"
#include "platform/open_files.h"
#include "platform/volume_management.h"

namespace {

bool is_fuse_type(const std::string& type) {
    return type == "fuse" || type.rfind("fuse.", 0) == 0;
}

// The device or image behind a mount: its source when that is an absolute
// path; for a FUSE file system named otherwise (its program's name), the one
// block device or image its daemon has open for writing.
std::optional<std::string> source_of(const mount_entry& entry) {
    if (!entry.source.empty() && entry.source[0] == '/') {
        return entry.source;
    }
    if (is_fuse_type(entry.fs_type)) {
        std::vector<std::string> files = fuse_daemon_files(entry.minor);
        // A daemon may also hold files it inherited (a log its starter had
        // open): a single block device among them is the one it serves.
        std::vector<std::string> devices;
        for (const std::string& file : files) {
            struct stat info {};
            if (::stat(file.c_str(), &info) == 0 && S_ISBLK(info.st_mode)) {
                devices.push_back(file);
            }
        }
        if (devices.size() == 1) {
            return devices.front();
        }
        if (devices.empty() && files.size() == 1) {
            return files.front();
        }
    }
    return std::nullopt;
}

// The source of the last mount at `mount_point` (see source_of).
std::optional<std::string> mounted_source(const std::string& mount_point) {
    const mount_entry* last = nullptr;
    // A later mount at the same point hides the earlier ones.
    const std::vector<mount_entry> mounts = read_mount_table();
    for (const mount_entry& entry : mounts) {
        if (entry.mount_path == mount_point) {
            last = &entry;
        }
    }
    if (last == nullptr) {
        return std::nullopt;
    }
    return source_of(*last);
}

// Says in the debug output that the system refused a name for its length.
void debug_name_too_long(const std::string& path) {
    debug_output(from_utf8("Name refused by the system for its length (" +
                           std::to_string(path.size()) + " bytes): " + std::strerror(ENAMETOOLONG) +
                           "\n")
                     .c_str());
}

// The path the kernel opens for `path`: symbolic links followed and "." and
// ".." taken after them, as the kernel walks a path.
std::optional<std::string> resolved_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        if (errno == ENAMETOOLONG) {
            debug_name_too_long(path);
        }
        return std::nullopt;
    }
    std::string text(resolved);
    std::free(resolved);
    return text;
}

// The volume name (without its trailing "/") of what `path` names, if anything.
std::optional<std::string> volume_name_of(const std::wstring& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    std::string utf8 = to_utf8(path);
    while (utf8.size() > 1 && utf8.back() == '/') {
        utf8.pop_back();
    }
    struct stat info {};
    if (::stat(utf8.c_str(), &info) != 0) {
        if (errno == ENAMETOOLONG) {
            debug_name_too_long(utf8);
        }
        return std::nullopt;
    }
    if (S_ISBLK(info.st_mode) || S_ISREG(info.st_mode)) {
        return resolved_path(utf8);
    }
    if (S_ISDIR(info.st_mode)) {
        std::optional<std::string> folder = resolved_path(utf8);
        if (!folder) {
            return std::nullopt;
        }
        return mounted_source(*folder);
    }
    return std::nullopt;
}

}  // namespace

bool volume_name_for_mount_point(const std::wstring& path, std::wstring& name) {
    std::optional<std::string> found = volume_name_of(path);
    if (!found) {
        return false;
    }
    name = from_utf8(*found) + L"/";
    return true;
}

bool volume_information(const std::wstring& root_path) {
    return volume_name_of(root_path).has_value();
}
