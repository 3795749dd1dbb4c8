// The file at the end of a chain of loop devices. A loop device reads a file,
// or a block device, which may be another loop device (or a partition of
// one), which reads the next, and so on: every name along the chain reaches
// the same image, and only that image can stand for all of them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/owned_handle.h"

struct loop_chain_end {
    std::string loop_device;  // the loop device the chain starts at ("/dev/loop5")
    std::string file;         // the regular file at its end, as the kernel names it
    owned_handle handle;      // that file, opened read-only
    struct stat info {};      // and its stat
};

// Follows the chain from the device with these numbers (a loop device or a
// partition of one), opened as fd: each loop device's backing, as long as it
// is another block device, up to a regular file. Each step is checked against
// the kernel's own record of what the loop device reads (its backing file's
// device and inode, or the device number of a backing block device): a name
// that leads elsewhere in this mount namespace ends the chain. None when the
// device is no loop device, or the chain ends at a block device that is none
// (a disk), at a name that cannot be opened or checked, or runs too long.
std::optional<loop_chain_end> follow_loop_chain(int fd, uint32_t major, uint32_t minor);
