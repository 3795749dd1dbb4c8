// Mount paths of volumes from procfs mountinfo, the volume name of a path and
// the device behind a root.
#include <algorithm>
#include <cwchar>
#include <fstream>
#include <sstream>

#include "engine/wide_text.h"
#include "platform/sysfs.h"
#include "platform/volume_management.h"
#include "platform/volume_target.h"

namespace {

// Options are compared whole after splitting at commas, so "ro" is not found in "rw" or in
// "errors=remount-ro".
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
    // The first six fields are all required; a short line is rejected rather than filled with
    // blanks.
    if (!(fields >> id >> parent >> numbers >> root >> path >> options)) {
        return false;
    }
    std::string field;
    // Skips the optional fields, of which there may be none, up to the "-" separator; the loop
    // body is empty on purpose.
    while (fields >> field && field != "-") {
    }
    // The line ran out before any "-" was read, so it has no separator and is rejected.
    if (field != "-") {
        return false;
    }
    std::string type;
    std::string source;
    std::string super_options;
    if (!(fields >> type >> source)) {
        return false;
    }
    // The super options may be missing; the extraction then fails and leaves the string empty, so
    // has_option finds nothing there.
    fields >> super_options;
    if (!parse_device_number(numbers, entry.major, entry.minor)) {
        return false;
    }
    entry.fs_root = unescape_mountinfo_field(root);
    entry.mount_path = unescape_mountinfo_field(path);
    entry.source = unescape_mountinfo_field(source);
    entry.fs_type = unescape_mountinfo_field(type);
    // Read-only is set if either the per-mount options or the file system's own options say "ro".
    entry.read_only = has_option(options, "ro") || has_option(super_options, "ro");
    return true;
}

std::string strip_trailing_slash(std::string path) {
    // Only one trailing slash is removed, and "/" is kept as it is: "/mnt/x/" becomes "/mnt/x",
    // and "/mnt/x//" becomes "/mnt/x/".
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The device mounted by an entry: by its numbers, else its source.
std::string mounted_device(const mount_entry& entry) {
    std::string device = device_path_for_numbers(entry.major, entry.minor);
    // When the numbers name no known device path, the mount's source text is used instead.
    return device.empty() ? entry.source : device;
}

// The topmost mount of the whole file system at a path, if any.
const mount_entry* mount_at(const std::vector<mount_entry>& mounts, const std::string& path) {
    const mount_entry* found = nullptr;
    // Every line is scanned and the last match is kept, taken as the topmost mount at that path;
    // fs_root is not checked here, and callers that need a whole file system check it themselves.
    for (const auto& entry : mounts) {
        if (entry.mount_path == path) {
            found = &entry;
        }
    }
    return found;
}

bool mounts_device(const mount_entry& entry, const volume_target& target) {
    if (entry.fs_root != "/") {
        return false;  // a bind mount of a folder is not the volume's root
    }
    return (entry.major == target.major && entry.minor == target.minor) ||
           entry.source == target.path;
}

bool copy_text(const std::wstring& text, wchar_t* buffer, uint32_t length) {
    // There must be room for the terminating zero too: "ab" needs length of at least 3.
    if (buffer == nullptr || text.size() + 1 > length) {
        return false;
    }
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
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
        // An escape takes a backslash and exactly three octal digits: "\040" becomes 32, a space.
        // "\777" gives 511, which is over 0xFF, so it is copied as plain text.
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
    std::ifstream in(procfs_root() + "/self/mountinfo");
    std::string line;
    // Lines that do not parse are dropped, and reading goes on with the rest.
    while (std::getline(in, line)) {
        mount_entry entry;
        if (parse_mount_line(line, entry)) {
            mounts.push_back(std::move(entry));
        }
    }
    return mounts;
}

bool volume_path_names(const wchar_t* name, wchar_t* buffer, uint32_t length,
                       uint32_t* returned_length) {
    // Zeroed first, so every early return reports a length of 0.
    if (returned_length != nullptr) {
        *returned_length = 0;
    }
    if (name == nullptr) {
        return false;
    }
    volume_target target = resolve_volume_target(name);
    if (target.kind == volume_target::none) {
        return false;
    }
    std::vector<std::string> paths;
    // Only devices are looked up in the mount table; an image is named by its own path.
    if (target.kind == volume_target::device) {
        for (const auto& entry : read_mount_table()) {
            if (!mounts_device(entry, target)) {
                continue;
            }
            // Mount paths get a trailing "/" but root stays "/", and a path already listed is not
            // added again.
            std::string path = entry.mount_path == "/" ? "/" : entry.mount_path + "/";
            if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
                paths.push_back(path);
            }
        }
    }
    if (paths.empty()) {
        // A volume with no mount still gets one entry: its own name with a "/" added.
        paths.push_back(target.path + "/");
    }
    std::wstring list;
    for (const auto& path : paths) {
        list += from_utf8(path);
        list += L'\0';
    }
    // The list is closed by one more zero: copy_text adds it.
    auto needed = static_cast<uint32_t>(list.size() + 1);
    if (returned_length != nullptr) {
        *returned_length = needed;
    }
    // returned_length is already set, so a caller whose buffer is too small learns the size it
    // needs.
    if (buffer == nullptr || needed > length) {
        return false;
    }
    std::wmemcpy(buffer, list.data(), list.size());
    buffer[list.size()] = L'\0';
    return true;
}

bool volume_name_for_candidate(const wchar_t* path, wchar_t* buffer, uint32_t length) {
    if (path == nullptr) {
        return false;
    }
    volume_target target = resolve_volume_target(path);
    // A name that resolves to a device or image is answered directly, with no mount lookup.
    if (target.kind != volume_target::none) {
        return copy_text(from_utf8(target.path + "/"), buffer, length);
    }
    const auto mounts = read_mount_table();
    const mount_entry* entry = mount_at(mounts, strip_trailing_slash(to_utf8(path)));
    // Not a mount point, or a bind mount of a folder rather than a whole file system.
    if (entry == nullptr || entry->fs_root != "/") {
        return false;
    }
    volume_target mounted = resolve_volume_target(from_utf8(mounted_device(*entry)));
    // The mounted device has to resolve to a block device; an image or nothing there gives false.
    if (mounted.kind != volume_target::device) {
        return false;
    }
    return copy_text(from_utf8(mounted.path + "/"), buffer, length);
}

std::wstring root_device_of(const std::wstring& root_name) {
    const auto mounts = read_mount_table();
    const mount_entry* entry = mount_at(mounts, strip_trailing_slash(to_utf8(root_name)));
    if (entry == nullptr) {
        // A name that is not a mount point is returned unchanged.
        return root_name;
    }
    return from_utf8(mounted_device(*entry));
}
