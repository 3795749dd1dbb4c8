/*
 * Places block devices on their disks by reading sysfs dev/block/MAJOR:MINOR folders below the
 * replaceable root. read_block_facts gathers a device's size and, for a partition, its number,
 * start and parent disk numbers; sysfs_disk_extent turns those into a byte extent keyed by a
 * packed disk number, and device_disk_extent does the same for an opened device. device_mount_path
 * collects the numbers of the device and its partitions and returns the first mount-table entry
 * that matches any of them. loop_device_backed_by scans block/ for a loop device whose backing
 * file has a given device and inode.
 */
#include "platform/disk_topology.h"

#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <set>
#include <sstream>
#include <utility>

#include "platform/block_device.h"
#include "platform/sysfs.h"
#include "platform/volume_management.h"

namespace {

constexpr int64_t sysfs_unit = 512;  // sysfs counts start and size in 512-byte units

// A path relative to the sysfs root: 8 and 17 give dev/block/8:17.
std::string dev_dir(uint32_t major_number, uint32_t minor_number) {
    return "dev/block/" + std::to_string(major_number) + ":" + std::to_string(minor_number);
}

// "8:16" into its two numbers.
std::optional<std::pair<uint32_t, uint32_t>> parse_major_minor(const std::string& text) {
    std::istringstream in(text);
    uint32_t major_number = 0;
    uint32_t minor_number = 0;
    char colon = 0;
    // Text without two numbers or with another separator is refused; anything after the minor
    // number, such as the file's newline, is ignored.
    if (!(in >> major_number >> colon >> minor_number) || colon != ':') {
        return std::nullopt;
    }
    return std::make_pair(major_number, minor_number);
}

bool has_entries(const std::string& relative_dir) {
    std::error_code error;
    std::filesystem::directory_iterator it(sysfs_root() + "/" + relative_dir, error);
    // A folder that is missing or cannot be listed counts as empty.
    return !error && it != std::filesystem::directory_iterator();
}

}  // namespace

std::optional<uint32_t> disk_number_of(uint32_t major_number, uint32_t minor_number) {
    // Example: 8:17 gives 8 << 20 | 17 = 8388625; a major of 2048 or more would reach bit 31, and
    // a minor of 2^20 or more would spill into the major's bits.
    if (major_number >= (1u << 11) || minor_number >= (1u << 20)) {
        return std::nullopt;
    }
    return (major_number << 20) | minor_number;
}

uint32_t disk_number_major(uint32_t disk_number) {
    return disk_number >> 20;
}
uint32_t disk_number_minor(uint32_t disk_number) {
    return disk_number & ((1u << 20) - 1);
}

std::string disk_device_path(uint32_t disk_number) {
    auto uevent = read_sysfs_text(
        dev_dir(disk_number_major(disk_number), disk_number_minor(disk_number)) + "/uevent");
    if (!uevent) {
        return {};
    }
    std::istringstream lines(*uevent);
    std::string line;
    while (std::getline(lines, line)) {
        // Only a DEVNAME with a non-empty value counts: DEVNAME=sdb gives /dev/sdb.
        if (line.rfind("DEVNAME=", 0) == 0 && line.size() > 8) {
            return "/dev/" + line.substr(8);
        }
    }
    return {};
}

std::optional<sysfs_block_facts> read_block_facts(uint32_t major_number, uint32_t minor_number) {
    const std::string dir = dev_dir(major_number, minor_number);
    auto size = read_sysfs_int(dir + "/size");
    // A missing, unparsable or negative size means the device cannot be placed at all.
    if (!size || *size < 0) {
        return std::nullopt;
    }
    sysfs_block_facts facts;
    facts.size_sectors = *size;
    facts.disk_major = major_number;
    facts.disk_minor = minor_number;
    auto number = read_sysfs_int(dir + "/partition");
    // No partition attribute: a whole disk or loop device, which is its own disk, with the
    // record's default start.
    if (!number) {
        return facts;
    }
    // A partition's directory lies inside its disk's directory.
    auto start = read_sysfs_int(dir + "/start");
    auto parent = read_sysfs_text(dir + "/../dev");
    auto parent_numbers = parent ? parse_major_minor(*parent) : std::nullopt;
    // A partition with a non-positive number, or a missing start or parent number, is refused
    // whole rather than treated as a disk.
    if (*number <= 0 || !start || *start < 0 || !parent_numbers) {
        return std::nullopt;
    }
    facts.is_partition = true;
    facts.partition_number = static_cast<uint32_t>(*number);
    facts.start_sectors = *start;
    facts.disk_major = parent_numbers->first;
    facts.disk_minor = parent_numbers->second;
    return facts;
}

std::optional<disk_extent_record> sysfs_disk_extent(uint32_t major_number, uint32_t minor_number) {
    auto facts = read_block_facts(major_number, minor_number);
    if (!facts) {
        return std::nullopt;
    }
    // A device mapped onto others has no single place on one disk.
    if (has_entries(dev_dir(facts->disk_major, facts->disk_minor) + "/slaves")) {
        return std::nullopt;
    }
    auto number = disk_number_of(facts->disk_major, facts->disk_minor);
    if (!number) {
        return std::nullopt;
    }
    // Larger sector counts would overflow int64 when multiplied by 512.
    const int64_t limit = std::numeric_limits<int64_t>::max() / sysfs_unit;
    if (facts->start_sectors > limit || facts->size_sectors > limit) {
        return std::nullopt;
    }
    disk_extent_record extent;
    extent.disk_number = *number;
    // Example: start 2048 and size 204800 sectors give offset 1048576 and length 104857600 bytes.
    extent.starting_offset = facts->start_sectors * sysfs_unit;
    extent.extent_length = facts->size_sectors * sysfs_unit;
    return extent;
}

std::optional<disk_extent_record> device_disk_extent(const block_device& device) {
    if (device.kind() != device_kind::block_device) {
        return std::nullopt;
    }
    return sysfs_disk_extent(device.device_major(), device.device_minor());
}

std::optional<std::string> device_mount_path(uint32_t major_number, uint32_t minor_number) {
    // Seeded with the device itself, so a mount of the whole device also matches.
    std::set<std::pair<uint32_t, uint32_t>> devices{{major_number, minor_number}};
    // The partitions of a disk are subdirectories with a "partition" attribute.
    std::error_code error;
    const std::string dir = sysfs_root() + "/" + dev_dir(major_number, minor_number);
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::string child = dev_dir(major_number, minor_number) + "/" + name;
        // Only child folders with a readable integer partition attribute count; every other entry
        // is skipped.
        if (!read_sysfs_int(child + "/partition")) {
            continue;
        }
        if (auto numbers = read_sysfs_text(child + "/dev")) {
            if (auto parsed = parse_major_minor(*numbers)) {
                devices.insert(*parsed);
            }
        }
    }
    // The first matching entry in table order wins, whichever of the collected numbers it matches.
    for (const mount_entry& entry : read_mount_table()) {
        if (devices.count({entry.major, entry.minor}) != 0) {
            return entry.mount_path;
        }
    }
    return std::nullopt;
}

bool device_is_mounted(uint32_t major_number, uint32_t minor_number) {
    return device_mount_path(major_number, minor_number).has_value();
}

std::optional<std::string> loop_device_backed_by(uint64_t file_device, uint64_t file_inode) {
    std::error_code error;
    const std::string dir = sysfs_root() + "/block";
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("loop", 0) != 0) {
            continue;
        }
        auto backing = read_sysfs_text("block/" + name + "/loop/backing_file");
        // A loop device without a backing file, or with an empty one, is not in use.
        if (!backing || backing->empty()) {
            continue;
        }
        struct stat info {};
        // A match is by device and inode, so any path to the same file matches; a backing file
        // that cannot be statted is skipped.
        if (::stat(backing->c_str(), &info) == 0 &&
            static_cast<uint64_t>(info.st_dev) == file_device &&
            static_cast<uint64_t>(info.st_ino) == file_inode) {
            // The sysfs name, not a /dev path; the first match in directory order wins.
            return name;
        }
    }
    return std::nullopt;
}
