#include "platform/volume_name.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engine/wide_text.h"
#include "platform/volume_management.h"

namespace {

namespace fs = std::filesystem;

// The source of the last mount at `mount_point` when it is an absolute path.
std::optional<std::string> mounted_source(const std::string& mount_point) {
    std::optional<std::string> found;
    for (const mount_entry& entry : read_mount_table()) {
        if (entry.mount_path != mount_point) {
            continue;
        }
        // A later mount at the same point hides the earlier ones.
        if (!entry.source.empty() && entry.source[0] == '/') {
            found = entry.source;
        } else {
            found.reset();
        }
    }
    return found;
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
