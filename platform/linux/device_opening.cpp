// The opening rules of a task: a block device opened exclusively (O_EXCL), an
// image file locked (flock), and the refusals that say why when another user
// of the volume is in the way.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "engine/wide_text.h"
#include "platform/linux/device_numbers.h"
#include "platform/linux/loop_chain.h"
#include "platform/block_device.h"
#include "platform/disk_topology.h"
#include "platform/open_files.h"
#include "platform/volume_management.h"
#include "platform/volume_target.h"

namespace {

// The opened descriptor as a device; none, with the reason, when it cannot
// be examined.
std::unique_ptr<block_device> adopt_descriptor(owned_handle handle, device_open_failure& failure) {
    std::unique_ptr<block_device> device = make_block_device(std::move(handle));
    if (!device) {
        failure.error = last_system_failure();
    }
    return device;
}

// Whether the kernel holds the block device read-only (BLKROGET), asked
// through a plain read-only descriptor.
bool block_device_is_read_only(const std::string& path) {
    const owned_handle handle = open_path(path, O_RDONLY);
    if (!handle) {
        return false;
    }
    int read_only = 0;
    const bool asked = ::ioctl(handle.native(), BLKROGET, &read_only) == 0;
    return asked && read_only != 0;
}

// flock without waiting, retried when a signal interrupts it: 0, or the error
// number (EWOULDBLOCK while another holds a conflicting lock).
int try_flock(int fd, bool exclusive) {
    int locked;
    do {
        locked = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    return locked == 0 ? 0 : errno;
}

// A loop device (or a partition of one) takes the lock of the image file at
// the end of its chain (a loop device may read another loop device, or a
// partition of one), as a task on the file itself would, and holds it with
// the device. False, with the refusal in failure, while another holds a
// conflicting lock. A chain that ends at no file this process can open by
// the kernel's name (deleted, out of reach, a disk) is no lock anyone else
// can take by that name either: the device goes on without it.
bool lock_loop_backing(block_device& device, bool writing, device_open_failure& failure) {
    std::optional<loop_chain_end> end =
        follow_loop_chain(device.handle().native(), identity_major(device.identity()),
                          identity_minor(device.identity()));
    if (!end) {
        return true;
    }
    if (try_flock(end->handle.native(), writing) == EWOULDBLOCK) {
        failure.refusal = device_refusal::backing_locked;
        failure.error = system_failure_of(EWOULDBLOCK);
        failure.loop_device = end->loop_device;
        failure.backing_file = end->file;
        failure.lock_holders = flock_holders(end->info);
        return false;
    }
    device.hold_lock(std::move(end->handle));
    return true;
}

std::unique_ptr<block_device> open_block_device(const std::string& path, const struct stat& target,
                                                device_access access,
                                                device_open_failure& failure) {
    const bool writing = access == device_access::read_write;
    // The kernel refuses an exclusive open while the device or one of its
    // partitions is mounted or held exclusively by someone else.
    owned_handle handle = open_path(path, (writing ? O_RDWR : O_RDONLY) | O_EXCL);
    if (!handle) {
        failure.error = last_system_failure();
        if (failure.error.code == EBUSY) {
            std::optional<std::string> mounted =
                device_mount_path(major(target.st_rdev), minor(target.st_rdev));
            failure.refusal = mounted ? device_refusal::mounted : device_refusal::in_use;
            failure.mount_path = mounted.value_or("");
        } else if (writing && (failure.error.code == EROFS || failure.error.code == EACCES) &&
                   block_device_is_read_only(path)) {
            failure.refusal = device_refusal::read_only;
        }
        return nullptr;
    }
    std::unique_ptr<block_device> device = adopt_descriptor(std::move(handle), failure);
    if (!device) {
        return nullptr;
    }
    int read_only = 0;
    if (writing && ::ioctl(device->handle().native(), BLKROGET, &read_only) == 0 &&
        read_only != 0) {
        failure.refusal = device_refusal::read_only;
        failure.error = system_failure_of(EROFS);
        return nullptr;
    }
    if (!lock_loop_backing(*device, writing, failure)) {
        return nullptr;
    }
    return device;
}

std::unique_ptr<block_device> open_image_file(const std::string& path, device_access access,
                                              device_open_failure& failure) {
    const bool writing = access == device_access::read_write;
    owned_handle handle = open_path(path, writing ? O_RDWR : O_RDONLY);
    if (!handle) {
        failure.error = last_system_failure();
        if (writing && (failure.error.code == EACCES || failure.error.code == EROFS) &&
            ::access(path.c_str(), R_OK) == 0) {
            failure.refusal = device_refusal::read_only;
        }
        return nullptr;
    }
    std::unique_ptr<block_device> device = adopt_descriptor(std::move(handle), failure);
    if (!device) {
        return nullptr;
    }
    if (device->kind() != device_kind::image_file) {
        return device;
    }
    if (const int error = try_flock(device->handle().native(), writing); error != 0) {
        failure.error = system_failure_of(error);
        if (error == EWOULDBLOCK) {
            failure.refusal = device_refusal::locked;
            struct stat file {};
            if (::fstat(device->handle().native(), &file) == 0) {
                failure.lock_holders = flock_holders(file);
            }
        }
        return nullptr;
    }
    // A loop device writes through its own page cache, and a file system on
    // it may be mounted: leave such an image alone.
    struct stat opened {};
    if (::fstat(device->handle().native(), &opened) != 0) {
        failure.error = last_system_failure();
        return nullptr;
    }
    if (loop_device_backed_by(opened.st_dev, opened.st_ino)) {
        failure.refusal = device_refusal::loop_attached;
        return nullptr;
    }
    return device;
}

// A FUSE file system (fusefat) reaches its volume through a daemon that holds
// the device or image open for writing. To the user the volume is mounted, at
// the mount's folder, and unmounting it is the remedy: the mount path, if so.
std::optional<std::string> fuse_mount_of(const std::string& file) {
    const volume_target target = resolve_volume_target(from_utf8(file));
    if (target.kind == volume_target::none) {
        return std::nullopt;
    }
    for (const mount_entry& entry : read_mount_table()) {
        if (entry.fs_type.rfind("fuse", 0) != 0 || entry.fs_root != "/") {
            continue;
        }
        const std::optional<volume_target> behind = device_behind_mount(entry);
        if (behind && behind->path == target.path) {
            return entry.mount_path;
        }
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<block_device> open_device_for_task(const std::string& path, device_access access,
                                                   device_open_failure& failure) {
    failure = device_open_failure{};
    if (path.empty() || is_foreign_device_path(path)) {
        failure.error = system_failure_of(ENOENT);
        return nullptr;
    }
    // "IMAGE@N": the rules below hold for the image file itself.
    std::string file = path;
    uint32_t partition_number = 0;
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) {
        failure.error = last_system_failure();
        std::optional<image_partition_name> name = image_partition_named_by(path);
        if (!name || ::stat(name->image.c_str(), &target) != 0) {
            return nullptr;
        }
        file = name->image;
        partition_number = name->number;
        failure.error = {};
    }
    std::unique_ptr<block_device> device = S_ISBLK(target.st_mode)
                                               ? open_block_device(file, target, access, failure)
                                               : open_image_file(file, access, failure);
    if (!device || device->kind() == device_kind::other) {
        return device;
    }
    // Neither O_EXCL nor a lock sees a program that opened the volume for
    // writing without them (mtools, a FUSE file system's daemon).
    struct stat opened {};
    if (::fstat(device->handle().native(), &opened) != 0) {
        failure.error = last_system_failure();
        return nullptr;
    }
    failure.writers = processes_writing(opened);
    if (!failure.writers.empty()) {
        const std::optional<std::string> mounted = fuse_mount_of(file);
        failure.refusal = mounted ? device_refusal::mounted : device_refusal::open_for_writing;
        failure.mount_path = mounted.value_or("");
        return nullptr;
    }
    if (device->kind() == device_kind::image_file) {
        // The whole of a partitioned image is no volume, and IMAGE@N must be
        // an entry of its table.
        if (!fit_image_window(*device, file, partition_number, failure)) {
            return nullptr;
        }
    }
    return device;
}
