// What lies behind a volume name, so that a task can tell whether the medium
// under the name is still the one the user examined: for an image file the
// file itself, for a block device its disk (the kernel's sequence number of
// the disk's medium, a loop device's backing file, the disk's serial number,
// WWID and size).
#pragma once

#include <cstdint>
#include <string>

class block_device;

struct medium_identity {
    bool known = false;  // false: nothing could be read, nothing is compared
    // An image file, or the backing file of a loop device: its device and
    // inode, and (loop) its path as the kernel keeps it.
    std::string backing_file;
    uint64_t file_device = 0;
    uint64_t file_inode = 0;
    bool file_known = false;
    // A block device's whole disk ("sdb", "loop0").
    std::string disk;
    int64_t disk_sequence = -1;  // "diskseq": new at every attach or medium change
    std::string disk_serial;     // "device/serial", empty when the disk has none
    std::string disk_wwid;       // "device/wwid", empty when the disk has none
    int64_t disk_sectors = -1;   // 512-byte units
};

// Of an opened image file or block device (a task's handle, or a query's).
medium_identity medium_identity_of(const block_device& device);
// Of a path (an image, "IMAGE@N" or a device), opened read-only for the
// question; not known when it cannot be opened.
medium_identity medium_identity_of_path(const std::string& path);
