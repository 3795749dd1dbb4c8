#include "platform/volume_name.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/wide_text.h"
#include "platform/sysfs.h"

namespace {

namespace fs = std::filesystem;

// Undoes the octal escapes (\040 for a blank and so on) of the mount table.
std::string unescape_mount_field(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1];
            const char b = field[i + 2];
            const char c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// The source of the last mount at `mount_point` when it is an absolute path.
std::optional<std::string> mounted_source(const std::string& mount_point) {
    std::ifstream in(procfs_root() + "/self/mountinfo");
    if (!in) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> before;  // fields before the "-" separator
        std::string field;
        while (fields >> field && field != "-") {
            before.push_back(field);
        }
        std::string fs_type;
        std::string source;
        if (before.size() < 6 || !(fields >> fs_type >> source)) {
            continue;
        }
        if (unescape_mount_field(before[4]) != mount_point) {
            continue;
        }
        source = unescape_mount_field(source);
        // A later mount at the same point hides the earlier ones.
        if (!source.empty() && source[0] == '/') {
            found = source;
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
