#include "platform/volume_name.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/wide_text.h"
#include "platform/open_files.h"
#include "platform/volume_management.h"

namespace {

namespace fs = std::filesystem;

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
        if (files.size() == 1) {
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
        return std::nullopt;
    }
    std::error_code error;
    if (S_ISBLK(info.st_mode) || S_ISREG(info.st_mode)) {
        fs::path absolute = fs::absolute(fs::path(utf8), error);
        if (error) {
            return std::nullopt;
        }
        std::string name = absolute.lexically_normal().string();
        while (name.size() > 1 && name.back() == '/') {
            name.pop_back();
        }
        return name;
    }
    if (S_ISDIR(info.st_mode)) {
        fs::path canonical = fs::canonical(fs::path(utf8), error);
        if (error) {
            return std::nullopt;
        }
        return mounted_source(canonical.string());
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
