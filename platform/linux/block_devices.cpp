/*
 * Lists and looks up Linux block devices by reading sysfs below sysfs_root(). read_entry builds
 * one block_entry from a device folder: its /dev path from uevent's DEVNAME, its major:minor and
 * size and, for a partition, its number, start and the numbers of the disk whose folder encloses
 * it. list_below walks class/block (disks and partitions) or block (whole disks) and sorts with
 * natural_less, so sda2 precedes sda10. Lookup by numbers tries the dev/block/MAJ:MIN link first
 * and lookup by path the class/block folder first, each scanning every entry when that misses.
 */
#include "platform/block_devices.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "platform/path_text.h"
#include "platform/sysfs.h"

namespace fs = std::filesystem;

namespace {

// The kernel's device name from the folder's uevent DEVNAME; the folder name
// with '!' for '/' when there is none.
std::string kernel_device_name(const std::string& dir, const std::string& sysfs_name) {
    if (auto uevent = read_sysfs_text(dir + "/uevent")) {
        std::istringstream lines(*uevent);
        std::string line;
        while (std::getline(lines, line)) {
            // The line must carry text after "DEVNAME=" (8 characters); otherwise the folder name
            // is used, e.g. "cciss!c0d0" becomes "cciss/c0d0".
            if (starts_with(line, "DEVNAME=") && line.size() > 8) {
                return line.substr(8);
            }
        }
    }
    std::string name = sysfs_name;
    std::replace(name.begin(), name.end(), '!', '/');
    return name;
}

bool sysfs_exists(const std::string& relative_path) {
    std::error_code error;
    // The error_code overload does not throw: an unreadable sysfs path counts as absent.
    return fs::exists(fs::path(sysfs_root()) / relative_path, error);
}

bool has_entries(const std::string& relative_dir) {
    std::error_code error;
    fs::directory_iterator it(fs::path(sysfs_root()) / relative_dir, error);
    // True only for a folder that lists and holds at least one entry; a missing slaves folder
    // gives false.
    return !error && it != fs::directory_iterator();
}

// Reads the record of the device folder `dir` (below the sysfs root).
block_entry read_entry(const std::string& dir, const std::string& sysfs_name) {
    block_entry entry;
    entry.sysfs_name = sysfs_name;
    entry.sysfs_dir = dir;
    entry.device_path = "/dev/" + kernel_device_name(dir, sysfs_name);
    if (auto numbers = read_sysfs_text(dir + "/dev")) {
        // has_numbers stays false when dev is missing or malformed; size and start likewise keep
        // their defaults when missing or negative.
        entry.has_numbers = parse_device_number(*numbers, entry.major, entry.minor);
    }
    if (auto size = read_sysfs_int(dir + "/size"); size && *size >= 0) {
        entry.size_sectors = *size;
    }
    // The presence of the partition attribute decides, not its value; a partition whose number is
    // unreadable or 0 keeps partition_number 0.
    entry.is_partition = sysfs_exists(dir + "/partition");
    if (entry.is_partition) {
        if (auto number = read_sysfs_int(dir + "/partition"); number && *number > 0) {
            entry.partition_number = static_cast<uint32_t>(*number);
        }
        if (auto start = read_sysfs_int(dir + "/start"); start && *start >= 0) {
            entry.start_sectors = *start;
        }
        // A partition's folder lies inside its disk's folder.
        if (auto parent = read_sysfs_text(dir + "/../dev")) {
            entry.disk_known = parse_device_number(*parent, entry.disk_major, entry.disk_minor);
        }
    } else {
        // A whole disk is its own disk, so its disk numbers are known exactly when its own are.
        entry.disk_major = entry.major;
        entry.disk_minor = entry.minor;
        entry.disk_known = entry.has_numbers;
    }
    // Any entry in slaves marks a device built on other block devices.
    entry.stacked = has_entries(dir + "/slaves");
    // loop_backing_file stays empty for devices with no loop folder.
    if (auto backing = read_sysfs_text(dir + "/loop/backing_file")) {
        entry.loop_backing_file = *backing;
    }
    return entry;
}

// The records of the device folders listed below `listing` ("class/block").
std::vector<block_entry> list_below(const std::string& listing) {
    std::vector<block_entry> entries;
    std::error_code error;
    for (fs::directory_iterator it(fs::path(sysfs_root()) / listing, error), end;
         !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        entries.push_back(read_entry(listing + "/" + name, name));
    }
    // Directory order is unspecified, hence the sort by name.
    std::sort(entries.begin(), entries.end(), [](const block_entry& a, const block_entry& b) {
        return natural_less(a.sysfs_name, b.sysfs_name);
    });
    return entries;
}

}  // namespace

std::vector<block_entry> list_block_entries() {
    return list_below("class/block");
}

std::vector<block_entry> list_whole_disks() {
    return list_below("block");
}

std::optional<block_entry> block_device_by_numbers(uint32_t major, uint32_t minor) {
    // dev/block/MAJ:MIN links to the device's folder; canonical resolves it so the folder's own
    // name becomes sysfs_name, while sysfs_dir keeps the link path.
    const std::string dir = "dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    std::error_code error;
    const fs::path folder = fs::canonical(fs::path(sysfs_root()) / dir, error);
    if (!error) {
        return read_entry(dir, folder.filename().string());
    }
    // When the link does not resolve, every entry is scanned for matching numbers.
    for (block_entry& entry : list_block_entries()) {
        if (entry.has_numbers && entry.major == major && entry.minor == minor) {
            return std::move(entry);
        }
    }
    return std::nullopt;
}

std::optional<block_entry> block_device_by_path(const std::string& device_path) {
    if (!starts_with(device_path, "/dev/")) {
        return std::nullopt;
    }
    // The folder name is the device name with '!' for '/', unless DEVNAME says
    // otherwise: try that folder first, then every entry.
    std::string name = device_path.substr(5);
    // E.g. /dev/cciss/c0d0 gives the folder name cciss!c0d0.
    std::replace(name.begin(), name.end(), '/', '!');
    // Empty, "." and ".." would name class/block itself or its parent, so they go straight to the
    // scan.
    if (!name.empty() && name != "." && name != ".." && sysfs_exists("class/block/" + name)) {
        block_entry entry = read_entry("class/block/" + name, name);
        // The folder is taken only when it has numbers and its DEVNAME maps back to the same path;
        // otherwise the full scan decides.
        if (entry.has_numbers && entry.device_path == device_path) {
            return entry;
        }
    }
    for (block_entry& entry : list_block_entries()) {
        if (entry.device_path == device_path) {
            return std::move(entry);
        }
    }
    return std::nullopt;
}

std::vector<block_entry> partitions_of(const block_entry& disk) {
    std::vector<block_entry> partitions;
    std::error_code error;
    // Partitions are subfolders of the disk's folder that carry a partition attribute; other
    // subfolders are skipped, and the result stays in directory order.
    for (fs::directory_iterator it(fs::path(sysfs_root()) / disk.sysfs_dir, error), end;
         !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::string dir = disk.sysfs_dir + "/" + name;
        if (sysfs_exists(dir + "/partition")) {
            partitions.push_back(read_entry(dir, name));
        }
    }
    return partitions;
}

std::string device_path_for_numbers(uint32_t major, uint32_t minor) {
    std::optional<block_entry> entry = block_device_by_numbers(major, minor);
    return entry ? entry->device_path : std::string();
}

bool parse_device_number(const std::string& text, uint32_t& major, uint32_t& minor) {
    size_t colon = text.find(':');
    // Text with no colon, nothing before it or nothing after it fails: ":5", "8" and "8:" all give
    // false.
    if (colon == 0 || colon == std::string::npos || colon + 1 >= text.size()) {
        return false;
    }
    uint64_t values[2] = {0, 0};
    const std::string parts[2] = {text.substr(0, colon), text.substr(colon + 1)};
    for (int k = 0; k < 2; ++k) {
        // At most 9 digits per part keeps each value below 10^9, so the cast to uint32_t loses
        // nothing.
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

// Orders names so that digit runs compare as numbers: "sda2" < "sda10" and "loop9" < "loop10".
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
            // Leading zeros are skipped but one digit is always kept, so "007" and "7" compare
            // equal and the scan moves past both runs.
            while (a_start + 1 < a_end && a[a_start] == '0') {
                ++a_start;
            }
            while (b_start + 1 < b_end && b[b_start] == '0') {
                ++b_start;
            }
            // With leading zeros gone, the longer run is the larger number: "10" (2 digits) > "9"
            // (1 digit).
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
            // Other characters compare as unsigned bytes.
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        }
        ++i;
        ++j;
    }
    // When one name runs out first it sorts first; when both run out together the result is false,
    // so equal names are not less.
    return a.size() - i < b.size() - j;
}
