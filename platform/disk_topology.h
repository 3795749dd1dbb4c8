// Where block devices sit: partitions and their disks (from the block-device
// records of block_devices.h), stable disk numbers, mounts from procfs and the
// backing files of loop devices. Every look-up goes through the replaceable
// sysfs and procfs roots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/device_records.h"

class block_device;

// A disk number is the whole disk's device number in the kernel's own form,
// major << 20 | minor; none when the major number does not fit in 11 bits (the
// number must stay a non-negative 32-bit value).
std::optional<uint32_t> disk_number_of(uint32_t major, uint32_t minor);
uint32_t disk_number_major(uint32_t disk_number);
uint32_t disk_number_minor(uint32_t disk_number);

// The device path of a disk number ("/dev/sdb", from the disk's uevent
// DEVNAME); empty when no such block device is known.
std::string disk_device_path(uint32_t disk_number);

// The extent of a block device on its disk: a partition lies on its parent
// disk at start × 512 for size × 512 bytes; a whole disk or a loop device is
// its own disk from offset 0. None when sysfs does not know the device, or it
// is mapped onto other devices (device mapper, RAID), whose place on a disk
// cannot be given as one extent.
std::optional<disk_extent_record> sysfs_disk_extent(uint32_t major, uint32_t minor);
// The same for an opened device; none for an image file (no physical disk).
std::optional<disk_extent_record> device_disk_extent(const block_device& device);

// True when the device, or one of its partitions, appears in the mount table.
bool device_is_mounted(uint32_t major, uint32_t minor);
// The first mount path (in mountinfo order) of the device or one of its
// partitions; none when neither is mounted.
std::optional<std::string> device_mount_path(uint32_t major, uint32_t minor);

// The name of a loop device ("loop3") whose backing file is the file with this
// device and inode number; none when no loop device uses it.
std::optional<std::string> loop_device_backed_by(uint64_t file_device, uint64_t file_inode);

// A loop device and the file behind it.
struct loop_backing {
    std::string loop_device;  // "/dev/loop3"
    std::string file;         // the backing file's path, as the kernel gives it
};
// The loop device that is the device with these numbers, or whose partition
// it is ("/dev/loop3p1" lies on "/dev/loop3"), and its backing file; none for
// any other device or a loop device without one.
std::optional<loop_backing> loop_backing_of(uint32_t major, uint32_t minor);
