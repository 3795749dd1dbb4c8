// What a path names and what an opened volume lies on: the facts behind the
// check that a file about to be written is none of the files or devices a
// volume is read from (a command that only reads must not write over what it
// reads).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device_identity.h"
#include "platform/system_failure.h"

class block_device;

// The file a path names, links followed (stat).
struct path_facts {
    enum kind_t {
        absent,
        regular,
        directory,
        fifo,
        char_device,
        block_device,
        socket
    } kind = absent;
    system_failure error;  // why the look-up failed, when not because nothing is there
    uint64_t device = 0;   // the volume and file number of what the path names
    uint64_t inode = 0;
    device_identity node;  // which device a device node names
    // Where the system tells no file behind a volume (Windows): another
    // program has the file open, so it cannot be opened without sharing (a
    // virtual disk attached from the file is held so).
    bool held_open = false;
    // Where the system tells no file behind a volume (Windows): the file's
    // first sector and the first sector of each partition its table lists,
    // to be compared with a volume's boot sector.
    std::vector<std::string> leading_sectors;
};
path_facts examine_path(const std::string& path);

// The files and devices that hold a volume opened for a task.
struct medium_facts {
    // An image file (for "IMAGE@N" the whole-disk image, partition_number N).
    bool image = false;
    uint64_t image_device = 0;
    uint64_t image_inode = 0;
    uint32_t partition_number = 0;
    // A block device, and the whole disk it is a partition of (the device
    // itself when it is a whole disk).
    bool block = false;
    device_identity identity;
    bool disk_known = false;
    device_identity disk;
    std::string disk_path;  // "/dev/sdb"; empty when unknown
    // The file behind a loop device, or behind the loop device whose
    // partition the device is.
    bool backing = false;
    uint64_t backing_device = 0;
    uint64_t backing_inode = 0;
    std::string loop_device;  // "/dev/loop3"
    // Where the system tells no file behind a device (Windows): the volume's
    // boot sector, as read from the device; empty when unread.
    std::string boot_sector;
};
medium_facts examine_medium(const block_device& device);
