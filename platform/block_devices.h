// The block devices that sysfs knows, one record each, read through the
// replaceable sysfs root. Every device query (topology, the volume walk, the
// mount table and the volume-name answer) reads devices through these records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct block_entry {
    std::string sysfs_name;   // the device's folder name ("sdb1", "cciss!c0d0")
    std::string sysfs_dir;    // a path of that folder below the sysfs root
    std::string device_path;  // "/dev/" and uevent DEVNAME (else the sysfs name, '!' as '/')
    uint32_t major = 0;
    uint32_t minor = 0;
    bool has_numbers = false;       // "dev" was read and parsed
    bool is_partition = false;      // the folder has a "partition" attribute
    uint32_t partition_number = 0;  // 1 and up for a readable partition number
    int64_t start_sectors = -1;     // on the parent disk, 512-byte units; -1 unknown
    int64_t size_sectors = -1;      // 512-byte units; -1 unknown
    // The whole disk: the parent folder's numbers for a partition, the
    // device's own otherwise; disk_known false when they cannot be read.
    uint32_t disk_major = 0;
    uint32_t disk_minor = 0;
    bool disk_known = false;
    bool stacked = false;           // mapped onto other devices (its "slaves" lists some)
    std::string loop_backing_file;  // a loop device's backing file; empty otherwise

    // Size known and, for a partition, its number, start and disk too: the
    // device can be placed on a disk.
    bool placed() const {
        return size_sectors >= 0 &&
               (!is_partition || (partition_number > 0 && start_sectors >= 0 && disk_known));
    }
};

// The devices below class/block (disks and partitions), in natural name order.
std::vector<block_entry> list_block_entries();
// The whole disks below block/, in natural name order.
std::vector<block_entry> list_whole_disks();
// The device with these numbers: dev/block/MAJOR:MINOR, else the class/block entry
// with them; none when sysfs knows no such device.
std::optional<block_entry> block_device_by_numbers(uint32_t major, uint32_t minor);
// The class/block device whose device path is this ("/dev/sdb1"); none otherwise.
std::optional<block_entry> block_device_by_path(const std::string& device_path);
// The partitions of a disk: the folders inside its own with a "partition" attribute.
std::vector<block_entry> partitions_of(const block_entry& disk);

// The device path of the device with these numbers; empty when unknown.
std::string device_path_for_numbers(uint32_t major, uint32_t minor);

// Parses "major:minor" (two runs of decimal digits, nine at most each).
bool parse_device_number(const std::string& text, uint32_t& major, uint32_t& minor);

// Natural order of names: runs of digits compare by value ("sda2" < "sda10").
bool natural_less(const std::string& a, const std::string& b);
