// The volume walk over sysfs block devices and the user's image files, the
// (empty) drive-letter mask and the drive type.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <cwchar>
#include <filesystem>
#include <system_error>

#include "engine/wide_text.h"
#include "platform/sysfs.h"
#include "platform/volume_management.h"
#include "platform/volume_target.h"

namespace fs = std::filesystem;

namespace {

// A single list kept for the life of the process; set_volume_images replaces it wholesale, and
// volume_walk_names appends its names after the devices.
std::vector<std::wstring>& image_list() {
    static std::vector<std::wstring> images;
    return images;
}

// Uses the error_code overload, so a path that cannot be examined (no permission, a broken tree)
// counts as absent instead of throwing.
bool sysfs_exists(const std::string& relative_path) {
    std::error_code error;
    return fs::exists(fs::path(sysfs_root()) / relative_path, error);
}

bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The kernel's device name from uevent DEVNAME; the sysfs name with '!' for '/'
// when there is none.
std::string kernel_device_name(const std::string& sysfs_name) {
    // Reads uevent line by line; a "DEVNAME=" line with nothing after it is passed over. Without
    // any DEVNAME the sysfs name stands in, with each '!' turned into '/': "cciss!c0d0" gives
    // "cciss/c0d0".
    if (auto uevent = read_sysfs_text("class/block/" + sysfs_name + "/uevent")) {
        size_t at = 0;
        while (at < uevent->size()) {
            size_t end = uevent->find('\n', at);
            if (end == std::string::npos) {
                end = uevent->size();
            }
            std::string line = uevent->substr(at, end - at);
            if (starts_with(line, "DEVNAME=") && line.size() > 8) {
                return line.substr(8);
            }
            at = end + 1;
        }
    }
    std::string name = sysfs_name;
    std::replace(name.begin(), name.end(), '!', '/');
    return name;
}

// A partition's sysfs folder holds a "partition" file; a whole disk's does not.
bool is_partition(const std::string& sysfs_name) {
    return sysfs_exists("class/block/" + sysfs_name + "/partition");
}

// A disk's partitions appear as subfolders that hold a "partition" file. A folder that cannot be
// listed counts as having none, so the disk is then walked as itself.
bool has_partitions(const std::string& sysfs_name) {
    std::error_code error;
    fs::directory_iterator it(fs::path(sysfs_root()) / "class/block" / sysfs_name, error);
    if (error) {
        return false;
    }
    for (const auto& child : it) {
        std::error_code child_error;
        if (child.is_directory(child_error) &&
            fs::exists(child.path() / "partition", child_error)) {
            return true;
        }
    }
    return false;
}

bool is_loop(const std::string& sysfs_name) {
    return starts_with(sysfs_name, "loop");
}

bool loop_has_backing_file(const std::string& sysfs_name) {
    auto backing = read_sysfs_text("class/block/" + sysfs_name + "/loop/backing_file");
    return backing && !backing->empty();
}

// Whether a walked device can hold a file system of its own.
bool walk_takes(const block_entry& entry) {
    // The order matters: a partition is always taken, a disk that has partitions is skipped in
    // favour of them, and a loop device counts only while it is bound to a file. Everything else
    // (a bare disk, a RAM disk) is taken.
    if (is_partition(entry.sysfs_name)) {
        return true;
    }
    if (has_partitions(entry.sysfs_name)) {
        return false;
    }
    if (is_loop(entry.sysfs_name)) {
        return loop_has_backing_file(entry.sysfs_name);
    }
    return true;
}

// Made absolute against the current directory and tidied lexically, with no links followed:
// "a/../card.img" in /home/me gives "/home/me/card.img". When the current directory cannot be
// found, the path comes back as given.
std::string absolute_path(const std::wstring& path) {
    std::string narrow = to_utf8(path);
    std::error_code error;
    fs::path absolute = fs::absolute(fs::path(narrow), error);
    if (error) {
        return narrow;
    }
    return absolute.lexically_normal().string();
}

std::string strip_trailing_slash(std::string path) {
    // Drops one "/" at most, and never the root: "/x//" gives "/x/", and "/" stays "/".
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

bool copy_name(const std::wstring& text, wchar_t* buffer, uint32_t length) {
    // The terminator needs room too: ten characters need a length of at least 11. Nothing is
    // written when the name does not fit.
    if (buffer == nullptr || text.size() + 1 > length) {
        return false;
    }
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

// The names are taken once, when the walk starts; next is the index of the one to hand out next.
struct volume_search {
    std::vector<std::wstring> names;
    size_t next = 0;
};

// Digit runs compare by value, so "sda2" sorts before "sda10": after "sda" the runs "2" and "10"
// differ in length, 1 against 2. Leading zeros are skipped but the last digit is kept, so "sd01"
// and "sd1" tie on that run.
bool natural_less(const std::string& a, const std::string& b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        bool a_digit = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        bool b_digit = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (a_digit && b_digit) {
            size_t a_end = i;
            size_t b_end = j;
            while (a_end < a.size() && std::isdigit(static_cast<unsigned char>(a[a_end])) != 0) {
                ++a_end;
            }
            while (b_end < b.size() && std::isdigit(static_cast<unsigned char>(b[b_end])) != 0) {
                ++b_end;
            }
            // Compare the runs by value: skip leading zeros, then length, then digits.
            size_t a_start = i;
            size_t b_start = j;
            while (a_start + 1 < a_end && a[a_start] == '0') {
                ++a_start;
            }
            while (b_start + 1 < b_end && b[b_start] == '0') {
                ++b_start;
            }
            if (a_end - a_start != b_end - b_start) {
                return a_end - a_start < b_end - b_start;
            }
            int order = a.compare(a_start, a_end - a_start, b, b_start, b_end - b_start);
            if (order != 0) {
                return order < 0;
            }
            i = a_end;
            j = b_end;
            continue;
        }
        if (a[i] != b[j]) {
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        }
        ++i;
        ++j;
    }
    // One name has run out here. The shorter remainder comes first, so "sda" sorts before "sda1";
    // names that are equal in value give false.
    return a.size() - i < b.size() - j;
}

// sysfs is read afresh on each call. A missing class/block folder gives an empty list. has_numbers
// stays false when "dev" cannot be read or does not parse.
std::vector<block_entry> list_block_entries() {
    std::vector<block_entry> entries;
    std::error_code error;
    fs::directory_iterator it(fs::path(sysfs_root()) / "class/block", error);
    if (error) {
        return entries;
    }
    for (const auto& child : it) {
        block_entry entry;
        entry.sysfs_name = child.path().filename().string();
        entry.device_path = "/dev/" + kernel_device_name(entry.sysfs_name);
        if (auto numbers = read_sysfs_text("class/block/" + entry.sysfs_name + "/dev")) {
            entry.has_numbers = parse_device_number(*numbers, entry.major, entry.minor);
        }
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const block_entry& a, const block_entry& b) {
        return natural_less(a.sysfs_name, b.sysfs_name);
    });
    return entries;
}

// An empty string when no listed device has these numbers.
std::string device_path_for_numbers(uint32_t major, uint32_t minor) {
    for (const auto& entry : list_block_entries()) {
        if (entry.has_numbers && entry.major == major && entry.minor == minor) {
            return entry.device_path;
        }
    }
    return {};
}

// "8:17" gives major 8 and minor 17. Each part must be 1 to 9 digits, so its value stays below
// 10^9 and fits in 32 bits. ":5", "8:", "8" and "+8:1" are all refused, and the outputs are then
// left untouched.
bool parse_device_number(const std::string& text, uint32_t& major, uint32_t& minor) {
    size_t colon = text.find(':');
    if (colon == 0 || colon == std::string::npos || colon + 1 >= text.size()) {
        return false;
    }
    uint64_t values[2] = {0, 0};
    const std::string parts[2] = {text.substr(0, colon), text.substr(colon + 1)};
    for (int k = 0; k < 2; ++k) {
        if (parts[k].empty() || parts[k].size() > 9) {
            return false;
        }
        for (char ch : parts[k]) {
            if (std::isdigit(static_cast<unsigned char>(ch)) == 0) {
                return false;
            }
            values[k] = values[k] * 10 + static_cast<uint64_t>(ch - '0');
        }
    }
    major = static_cast<uint32_t>(values[0]);
    minor = static_cast<uint32_t>(values[1]);
    return true;
}

volume_target resolve_volume_target(const std::wstring& name) {
    volume_target target;
    // Trailing "/" and empty names give kind none. Every other field keeps its default until a
    // case below fills it.
    std::string path = strip_trailing_slash(to_utf8(name));
    if (path.empty()) {
        return target;
    }
    auto from_entry = [&](const block_entry& entry) {
        target.kind = volume_target::device;
        target.path = entry.device_path;
        target.sysfs_name = entry.sysfs_name;
        target.major = entry.major;
        target.minor = entry.minor;
    };
    // Devices are found by name first, so that fixture trees need no /dev nodes.
    if (starts_with(path, "/dev/")) {
        for (const auto& entry : list_block_entries()) {
            if (entry.device_path == path) {
                from_entry(entry);
                return target;
            }
        }
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return target;
    }
    // A node is matched by its device numbers, so any name or link to it resolves to the sysfs
    // device path. A node whose numbers sysfs does not list gives none.
    if (S_ISBLK(info.st_mode)) {
        auto major = static_cast<uint32_t>(major(info.st_rdev));
        auto minor = static_cast<uint32_t>(minor(info.st_rdev));
        for (const auto& entry : list_block_entries()) {
            if (entry.has_numbers && entry.major == major && entry.minor == minor) {
                from_entry(entry);
                return target;
            }
        }
        return target;
    }
    // Neither a folder nor anything else counts; only a regular file becomes an image.
    if (S_ISREG(info.st_mode)) {
        target.kind = volume_target::image;
        target.path = absolute_path(from_utf8(path));
    }
    return target;
}

void set_volume_images(const std::vector<std::wstring>& paths) {
    // Each path is stored absolute with exactly one trailing "/": "card.img", given in /home/me,
    // becomes "/home/me/card.img/".
    auto& images = image_list();
    images.clear();
    for (const auto& path : paths) {
        images.push_back(from_utf8(strip_trailing_slash(absolute_path(path)) + "/"));
    }
}

std::vector<std::wstring> volume_walk_names() {
    std::vector<std::wstring> names;
    for (const auto& entry : list_block_entries()) {
        if (walk_takes(entry)) {
            names.push_back(from_utf8(entry.device_path + "/"));
        }
    }
    for (const auto& image : image_list()) {
        names.push_back(image);
    }
    return names;
}

volume_search* find_first_volume(wchar_t* name, uint32_t length) {
    // The caller owns the result and frees it with find_volume_close. When no name fits the
    // buffer, or there are none, the search is freed here and nullptr comes back.
    auto* search = new volume_search{volume_walk_names(), 0};
    if (!find_next_volume(search, name, length)) {
        delete search;
        return nullptr;
    }
    return search;
}

bool find_next_volume(volume_search* search, wchar_t* name, uint32_t length) {
    // A search that was never made (find_first_volume found nothing) simply ends.
    if (search == nullptr) {
        return false;
    }
    // A name that does not fit the caller's buffer is passed over.
    while (search->next < search->names.size()) {
        // next is advanced before copying, so a name too long for the buffer is passed over
        // instead of being tried again.
        const std::wstring& candidate = search->names[search->next++];
        if (copy_name(candidate, name, length)) {
            return true;
        }
    }
    return false;
}

void find_volume_close(volume_search* search) {
    delete search;
}

volume_search* volume_search_over(std::vector<std::wstring> names) {
    // next starts at 0, so the first find_next_volume call hands out the first name.
    return new volume_search{std::move(names), 0};
}

uint32_t logical_drive_mask() {
    return 0;
}

uint32_t drive_type(const wchar_t* name) {
    if (name == nullptr) {
        return drive_type_no_root_dir;
    }
    volume_target target = resolve_volume_target(name);
    // Images are checked first and are always fixed, whatever medium holds the file.
    if (target.kind == volume_target::image) {
        return drive_type_fixed;
    }
    if (target.kind == volume_target::none) {
        // A device name that sysfs no longer knows has gone away.
        std::string path = to_utf8(name);
        return starts_with(path, "/dev/") ? drive_type_unknown : drive_type_no_root_dir;
    }
    const std::string& sysfs_name = target.sysfs_name;
    const std::string base = "class/block/" + sysfs_name;
    // Checked before the size, so a CD drive with no disc in it, whose size is 0, still reports as
    // a CD-ROM.
    if (starts_with(sysfs_name, "sr")) {
        return drive_type_cdrom;
    }
    auto size = read_sysfs_int(base + "/size");
    // A size that cannot be read counts like a size of 0.
    if (!size || *size == 0) {
        return drive_type_no_root_dir;
    }
    if (starts_with(sysfs_name, "ram") || starts_with(sysfs_name, "zram")) {
        return drive_type_ramdisk;
    }
    // A partition carries no "removable" of its own; its disk does.
    auto removable = read_sysfs_int(base + "/removable");
    if (!removable && is_partition(sysfs_name)) {
        // The ".." is taken after following the class/block link, so it reaches the folder of the
        // disk that holds the partition.
        removable = read_sysfs_int(base + "/../removable");
    }
    if (removable && *removable != 0) {
        return drive_type_removable;
    }
    return drive_type_fixed;
}

bool is_image_file(const std::wstring& path) {
    std::string narrow = strip_trailing_slash(to_utf8(path));
    struct stat info {};
    // stat follows links, so a link to a regular file counts too; a folder or a device does not.
    return ::stat(narrow.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
