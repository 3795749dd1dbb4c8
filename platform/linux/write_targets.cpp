/*
 * Gathers identifying facts about a path or an opened medium. examine_path stats a path without
 * opening it and records its file system device and inode, its kind and, for a device node, the
 * numbers of the device it names. examine_medium works from an open block_device handle: an image
 * file gives its device, inode and partition number, and a block device gives its own identity,
 * its whole disk when sysfs knows it, and the file behind a loop device.
 */
#include "platform/write_targets.h"

#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "platform/block_device.h"
#include "platform/block_devices.h"
#include "platform/disk_topology.h"
#include "platform/linux/device_numbers.h"
#include "platform/linux/loop_chain.h"

path_facts examine_path(const std::string& path) {
    path_facts facts;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // A missing path is not an error: the facts come back with no error set, so a path that
        // does not exist yet can be told apart from one that could not be examined.
        if (errno != ENOENT) {
            facts.error = last_system_failure();
        }
        return facts;
    }
    facts.device = static_cast<uint64_t>(info.st_dev);
    facts.inode = static_cast<uint64_t>(info.st_ino);
    if (S_ISREG(info.st_mode)) {
        facts.kind = path_facts::regular;
    } else if (S_ISDIR(info.st_mode)) {
        facts.kind = path_facts::directory;
    } else if (S_ISFIFO(info.st_mode)) {
        facts.kind = path_facts::fifo;
    } else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
        facts.kind = S_ISCHR(info.st_mode) ? path_facts::char_device : path_facts::block_device;
        // Taken from st_rdev, the device the node stands for, not st_dev, the file system that
        // holds the node.
        facts.node = identity_of_numbers(major(info.st_rdev), minor(info.st_rdev));
    } else {
        // stat follows symbolic links, so the only kind left to reach this branch is a socket.
        facts.kind = path_facts::socket;
    }
    return facts;
}

medium_facts examine_medium(const block_device& device) {
    medium_facts facts;
    struct stat info {};
    if (device.kind() == device_kind::image_file) {
        // fstat on the held handle describes the file actually open, even if its path has since
        // been renamed or replaced; if fstat fails, image stays false.
        if (::fstat(device.handle().native(), &info) == 0) {
            facts.image = true;
            facts.image_device = static_cast<uint64_t>(info.st_dev);
            facts.image_inode = static_cast<uint64_t>(info.st_ino);
            facts.partition_number = device.window().partition_number;
        }
        return facts;
    }
    // Any other kind of device leaves both image and block false.
    if (device.kind() != device_kind::block_device) {
        return facts;
    }
    facts.block = true;
    facts.identity = device.identity();
    const uint32_t major_number = identity_major(facts.identity);
    const uint32_t minor_number = identity_minor(facts.identity);
    if (const std::optional<block_entry> entry =
            block_device_by_numbers(major_number, minor_number);
        entry && entry->disk_known) {
        facts.disk_known = true;
        facts.disk = identity_of_numbers(entry->disk_major, entry->disk_minor);
        facts.disk_path = device_path_for_numbers(entry->disk_major, entry->disk_minor);
    }
    // The image file at the end of a chain of loop devices; else the kernel's
    // own record of the file the loop device reads (the ioctl answers for a
    // partition of the loop device too).
    if (const std::optional<loop_backing> loop = loop_backing_of(major_number, minor_number)) {
        facts.loop_device = loop->loop_device;
        loop_info64 status{};
        // Three sources are tried in turn, and the first that answers wins: the end of the loop
        // chain, the kernel's loop status, then a stat of the path that loop_backing_of reports.
        if (const std::optional<loop_chain_end> end =
                follow_loop_chain(device.handle().native(), major_number, minor_number)) {
            facts.backing = true;
            facts.backing_device = static_cast<uint64_t>(end->info.st_dev);
            facts.backing_inode = static_cast<uint64_t>(end->info.st_ino);
        } else if (::ioctl(device.handle().native(), LOOP_GET_STATUS64, &status) == 0) {
            facts.backing = true;
            // The kernel's loop status already holds the backing file's device and inode as
            // numbers, so no path is needed.
            facts.backing_device = status.lo_device;
            facts.backing_inode = status.lo_inode;
        } else if (::stat(loop->file.c_str(), &info) == 0) {
            facts.backing = true;
            facts.backing_device = static_cast<uint64_t>(info.st_dev);
            facts.backing_inode = static_cast<uint64_t>(info.st_ino);
        }
    }
    return facts;
}
