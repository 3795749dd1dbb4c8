// The mount table from procfs mountinfo, and the mount paths, volume name and
// root device of a volume through the one answer of volume_name.cpp.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "engine/wide_text.h"
#include "platform/path_text.h"
#include "platform/sysfs.h"
#include "platform/volume_management.h"
#include "platform/volume_target.h"

namespace {

// Matches whole comma-separated items only: "rw,noatime" holds "rw" but not "r".
bool has_option(const std::string& options, const char* wanted) {
    std::stringstream list(options);
    std::string option;
    while (std::getline(list, option, ',')) {
        if (option == wanted) {
            return true;
        }
    }
    return false;
}

// One line: id parent major:minor root mount-path options [optional...] - type source super-options
bool parse_mount_line(const std::string& line, mount_entry& entry) {
    std::istringstream fields(line);
    std::string id;
    std::string parent;
    std::string numbers;
    std::string root;
    std::string path;
    std::string options;
    // Six fields come first, then any number of optional fields up to "-", then type and source; a
    // line without "-" is rejected.
    if (!(fields >> id >> parent >> numbers >> root >> path >> options)) {
        return false;
    }
    std::string field;
    while (fields >> field && field != "-") {
    }
    if (field != "-") {
        return false;
    }
    std::string type;
    std::string source;
    std::string super_options;
    if (!(fields >> type >> source)) {
        return false;
    }
    // The super options may be missing; the string then stays empty and has_option finds nothing
    // in it.
    fields >> super_options;
    if (!parse_device_number(numbers, entry.major, entry.minor)) {
        return false;
    }
    entry.fs_root = unescape_mountinfo_field(root);
    entry.mount_path = unescape_mountinfo_field(path);
    entry.source = unescape_mountinfo_field(source);
    entry.fs_type = unescape_mountinfo_field(type);
    // A mount counts as read-only when either the mount options or the superblock options hold
    // "ro".
    entry.read_only = has_option(options, "ro") || has_option(super_options, "ro");
    return true;
}

}  // namespace

std::string unescape_mountinfo_field(const std::string& field) {
    auto octal_digit = [&](size_t at) {
        return at < field.size() && field[at] >= '0' && field[at] <= '7';
    };
    std::string text;
    text.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // Decodes \ooo escapes: "\040" gives 32, a space. A value above 255 such as "\777" (511)
        // is kept as literal text, as is a backslash without three octal digits.
        if (field[i] == '\\' && octal_digit(i + 1) && octal_digit(i + 2) && octal_digit(i + 3)) {
            int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (value <= 0xFF) {
                text += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return text;
}

std::vector<mount_entry> read_mount_table() {
    std::vector<mount_entry> mounts;
    // A missing file gives an empty table, and lines that fail to parse are skipped.
    std::ifstream in(procfs_root() + "/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        mount_entry entry;
        if (parse_mount_line(line, entry)) {
            mounts.push_back(std::move(entry));
        }
    }
    return mounts;
}

// The pointer points into mounts and is valid only while that vector is unchanged; it is null when
// nothing is mounted at path.
const mount_entry* mount_at(const std::vector<mount_entry>& mounts, const std::string& path) {
    const mount_entry* found = nullptr;
    // A later mount at the same point hides the earlier ones.
    for (const auto& entry : mounts) {
        if (entry.mount_path == path) {
            found = &entry;
        }
    }
    return found;
}

bool volume_path_names(const wchar_t* name, wchar_t* buffer, uint32_t length,
                       uint32_t* returned_length) {
    // The length is zeroed first, so every failure reports 0.
    if (returned_length != nullptr) {
        *returned_length = 0;
    }
    if (name == nullptr) {
        return false;
    }
    const volume_target target = volume_named_by(name);
    if (target.kind == volume_target::none) {
        return false;
    }
    std::vector<std::string> paths;
    for (const auto& entry : read_mount_table()) {
        // A bind mount of a folder is not the volume's root.
        if (entry.fs_root != "/" || !mount_is_of(entry, target)) {
            continue;
        }
        // Each path ends in a slash, root stays "/", and a point reached through several mounts is
        // listed once.
        std::string path = entry.mount_path == "/" ? "/" : entry.mount_path + "/";
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
            paths.push_back(path);
        }
    }
    if (paths.empty()) {
        // A volume with no root mount is named by its own target path.
        paths.push_back(target.path + "/");
    }
    std::wstring list;
    for (const auto& path : paths) {
        list += from_utf8(path);
        list += L'\0';
    }
    // The list is closed by one more zero.
    auto needed = static_cast<uint32_t>(list.size() + 1);
    if (returned_length != nullptr) {
        *returned_length = needed;
    }
    return copy_to_buffer(list, buffer, length);
}

bool volume_name_for_candidate(const wchar_t* path, wchar_t* buffer, uint32_t length) {
    if (path == nullptr) {
        return false;
    }
    const volume_target target = volume_named_by(path);
    return target.kind != volume_target::none &&
           copy_to_buffer(from_utf8(target.path + "/"), buffer, length);
}

std::wstring root_device_of(const std::wstring& root_name) {
    const volume_target target = volume_named_by(root_name);
    // A target without a mount path gives back the name unchanged.
    return target.mount_path.empty() ? root_name : from_utf8(target.path);
}
