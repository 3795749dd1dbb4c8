// What a volume name or path refers to: a block device known to sysfs, an image
// file, or nothing. Shared by the volume-management answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct volume_target {
    enum kind_t { none, device, image } kind = none;
    std::string path;        // "/dev/sdb1" or the absolute image path, no trailing "/"
    std::string sysfs_name;  // entry below class/block, devices only
    uint32_t major = 0;
    uint32_t minor = 0;
};

// Resolves a name with or without its trailing "/".
volume_target resolve_volume_target(const std::wstring& name);

// Block devices below class/block: sysfs name and device path ("/dev/" and the
// kernel's device name), in natural name order.
struct block_entry {
    std::string sysfs_name;
    std::string device_path;
    uint32_t major = 0;
    uint32_t minor = 0;
    bool has_numbers = false;
};
std::vector<block_entry> list_block_entries();

// The device path of the block device with these numbers; empty when unknown.
std::string device_path_for_numbers(uint32_t major, uint32_t minor);

// Natural order of names: runs of digits compare by value ("sda2" < "sda10").
bool natural_less(const std::string& a, const std::string& b);
