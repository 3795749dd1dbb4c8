/*
 * Maps Linux block devices to disk-level facts. It packs a major/minor pair into one disk number
 * and back, and turns a device's sysfs start and size into a byte extent on its whole disk. It
 * also finds a mount path for a disk or any of its partitions, and links loop devices to their
 * backing files. Device records come from block_device_by_numbers and list_whole_disks, and mounts
 * from read_mount_table. No function keeps state between calls.
 */
#include "platform/disk_topology.h"

#include <sys/stat.h>

#include <limits>
#include <set>
#include <utility>

#include "platform/linux/device_numbers.h"
#include "platform/block_device.h"
#include "platform/block_devices.h"
#include "platform/path_text.h"
#include "platform/volume_management.h"

namespace {

constexpr int64_t sysfs_unit = 512;  // sysfs counts start and size in 512-byte units

}  // namespace

// The major must fit in 11 bits and the minor in 20, so the packed value stays below 2^31 and
// unpacks exactly; for example 8:1 packs to (8 << 20) | 1 = 8388609.
std::optional<uint32_t> disk_number_of(uint32_t major_number, uint32_t minor_number) {
    if (major_number >= (1u << 11) || minor_number >= (1u << 20)) {
        return std::nullopt;
    }
    return (major_number << 20) | minor_number;
}

// These split a number made by disk_number_of back into its parts: 8388609 gives major 8 and minor
// 1.
uint32_t disk_number_major(uint32_t disk_number) {
    return disk_number >> 20;
}
uint32_t disk_number_minor(uint32_t disk_number) {
    return disk_number & ((1u << 20) - 1);
}

std::string disk_device_path(uint32_t disk_number) {
    return device_path_for_numbers(disk_number_major(disk_number), disk_number_minor(disk_number));
}

// Gives none when the device is unknown or not placed, when its whole disk is stacked, when the
// disk's numbers cannot be packed, or when a byte value would overflow. A whole disk reports start
// 0 and its full size.
std::optional<disk_extent_record> sysfs_disk_extent(uint32_t major_number, uint32_t minor_number) {
    std::optional<block_entry> device = block_device_by_numbers(major_number, minor_number);
    if (!device || !device->placed()) {
        return std::nullopt;
    }
    // A device mapped onto others has no single place on one disk.
    const uint32_t disk_major = device->is_partition ? device->disk_major : major_number;
    const uint32_t disk_minor = device->is_partition ? device->disk_minor : minor_number;
    std::optional<block_entry> disk =
        device->is_partition ? block_device_by_numbers(disk_major, disk_minor) : device;
    if (disk && disk->stacked) {
        return std::nullopt;
    }
    auto number = disk_number_of(disk_major, disk_minor);
    if (!number) {
        return std::nullopt;
    }
    // Any sector count up to this limit can be multiplied by 512 without overflowing int64_t.
    const int64_t limit = std::numeric_limits<int64_t>::max() / sysfs_unit;
    const int64_t start = device->is_partition ? device->start_sectors : 0;
    if (start > limit || device->size_sectors > limit) {
        return std::nullopt;
    }
    disk_extent_record extent;
    extent.disk_number = *number;
    extent.starting_offset = start * sysfs_unit;
    extent.extent_length = device->size_sectors * sysfs_unit;
    return extent;
}

std::optional<disk_extent_record> device_disk_extent(const block_device& device) {
    if (device.kind() != device_kind::block_device) {
        return std::nullopt;
    }
    // Only opened block devices have sysfs numbers; image files and other kinds give none.
    return sysfs_disk_extent(identity_major(device.identity()), identity_minor(device.identity()));
}

std::optional<std::string> device_mount_path(uint32_t major_number, uint32_t minor_number) {
    // The set starts with the device itself, so a mount of the disk or of any numbered partition
    // matches. The first matching line of the mount table wins.
    std::set<std::pair<uint32_t, uint32_t>> devices{{major_number, minor_number}};
    if (std::optional<block_entry> disk = block_device_by_numbers(major_number, minor_number)) {
        for (const block_entry& partition : partitions_of(*disk)) {
            if (partition.has_numbers) {
                devices.insert({partition.major, partition.minor});
            }
        }
    }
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
    for (const block_entry& disk : list_whole_disks()) {
        // Only whole disks named "loop..." that record a backing path are tried. The path is
        // stat'ed at call time, so the match is against whatever file that path names now.
        if (!starts_with(disk.sysfs_name, "loop") || disk.loop_backing_file.empty()) {
            continue;
        }
        struct stat info {};
        if (::stat(disk.loop_backing_file.c_str(), &info) == 0 &&
            static_cast<uint64_t>(info.st_dev) == file_device &&
            static_cast<uint64_t>(info.st_ino) == file_inode) {
            return disk.sysfs_name;
        }
    }
    return std::nullopt;
}

std::optional<loop_backing> loop_backing_of(uint32_t major_number, uint32_t minor_number) {
    std::optional<block_entry> device = block_device_by_numbers(major_number, minor_number);
    // A partition of a loop device is redirected to its whole disk, which holds the backing file;
    // an unknown parent gives none.
    if (device && device->is_partition) {
        device = device->disk_known
                     ? block_device_by_numbers(device->disk_major, device->disk_minor)
                     : std::nullopt;
    }
    if (!device || device->loop_backing_file.empty()) {
        return std::nullopt;
    }
    return loop_backing{device->device_path, device->loop_backing_file};
}
