/*
 * Builds a medium_identity for an open device; a failed fstat leaves it unknown. An image file is
 * identified by its device and inode. A block device is identified by its whole disk's sysfs
 * record: name, size, diskseq, serial, wwid and loop backing path. For a loop device, the kernel's
 * own device and inode of the backing file are added. medium_identity_of_path opens the path for
 * query first and returns an empty identity when that fails.
 */
#include "platform/medium_identity.h"

#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>

#include "platform/linux/device_numbers.h"
#include "platform/block_device.h"
#include "platform/block_devices.h"
#include "platform/sysfs.h"

namespace {

// A loop device's backing file as the kernel holds it open: the device and
// inode it was attached with, which no rename or re-created file changes.
void read_loop_backing(int fd, medium_identity& identity) {
    loop_info64 info{};
    // On failure file_known stays false and the file fields keep their defaults.
    if (::ioctl(fd, LOOP_GET_STATUS64, &info) != 0) {
        return;
    }
    identity.file_device = info.lo_device;
    identity.file_inode = info.lo_inode;
    identity.file_known = true;
}

void read_disk(const block_device& device, medium_identity& identity) {
    std::optional<block_entry> entry = block_device_by_numbers(identity_major(device.identity()),
                                                               identity_minor(device.identity()));
    if (!entry) {
        return;
    }
    // A partition is replaced by its whole disk. When that disk is unknown, the identity keeps
    // only known = true.
    if (entry->is_partition) {
        if (!entry->disk_known) {
            return;
        }
        entry = block_device_by_numbers(entry->disk_major, entry->disk_minor);
        if (!entry) {
            return;
        }
    }
    const std::string& dir = entry->sysfs_dir;
    identity.disk = entry->sysfs_name;
    identity.disk_sectors = entry->size_sectors;
    identity.backing_file = entry->loop_backing_file;
    if (auto sequence = read_sysfs_int(dir + "/diskseq")) {
        identity.disk_sequence = *sequence;
    }
    // A missing serial or wwid becomes an empty string, and a missing diskseq leaves the default.
    identity.disk_serial = read_sysfs_text(dir + "/device/serial").value_or("");
    identity.disk_wwid = read_sysfs_text(dir + "/device/wwid").value_or("");
}

}  // namespace

medium_identity medium_identity_of(const block_device& device) {
    medium_identity identity;
    struct stat info {};
    if (device.handle().native() < 0 || ::fstat(device.handle().native(), &info) != 0) {
        return identity;
    }
    identity.known = true;
    if (device.kind() == device_kind::image_file) {
        identity.file_device = info.st_dev;
        identity.file_inode = info.st_ino;
        identity.file_known = true;
        return identity;
    }
    if (device.kind() == device_kind::block_device) {
        read_disk(device, identity);
        // The kernel is asked about the backing file only when sysfs lists one for the disk.
        if (!identity.backing_file.empty()) {
            read_loop_backing(device.handle().native(), identity);
        }
    }
    return identity;
}

medium_identity medium_identity_of_path(const std::string& path) {
    std::unique_ptr<block_device> device = open_device_for_query(path);
    return device ? medium_identity_of(*device) : medium_identity{};
}
