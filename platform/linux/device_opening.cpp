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

#include "platform/block_device.h"
#include "platform/disk_topology.h"

namespace {

// The opened descriptor as a device; none, with the error number, when it
// cannot be examined.
std::unique_ptr<block_device> adopt_descriptor(int fd, device_open_failure& failure) {
    std::unique_ptr<block_device> device = make_block_device(fd);
    if (!device) {
        failure.error = errno;
    }
    return device;
}

// Whether the kernel holds the block device read-only (BLKROGET), asked
// through a plain read-only descriptor.
bool block_device_is_read_only(const std::string& path) {
    const int fd = open_path(path, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    int read_only = 0;
    const bool asked = ::ioctl(fd, BLKROGET, &read_only) == 0;
    ::close(fd);
    return asked && read_only != 0;
}

std::unique_ptr<block_device> open_block_device(const std::string& path, const struct stat& target,
                                                device_access access,
                                                device_open_failure& failure) {
    const bool writing = access == device_access::read_write;
    // The kernel refuses an exclusive open while the device or one of its
    // partitions is mounted or held exclusively by someone else.
    const int fd = open_path(path, (writing ? O_RDWR : O_RDONLY) | O_EXCL);
    if (fd < 0) {
        failure.error = errno;
        if (errno == EBUSY) {
            std::optional<std::string> mounted =
                device_mount_path(major(target.st_rdev), minor(target.st_rdev));
            failure.refusal = mounted ? device_refusal::mounted : device_refusal::in_use;
            failure.mount_path = mounted.value_or("");
        } else if (writing && (errno == EROFS || errno == EACCES) &&
                   block_device_is_read_only(path)) {
            failure.refusal = device_refusal::read_only;
        }
        return nullptr;
    }
    std::unique_ptr<block_device> device = adopt_descriptor(fd, failure);
    if (!device) {
        return nullptr;
    }
    int read_only = 0;
    if (writing && ::ioctl(device->descriptor(), BLKROGET, &read_only) == 0 && read_only != 0) {
        failure.refusal = device_refusal::read_only;
        failure.error = EROFS;
        return nullptr;
    }
    return device;
}

std::unique_ptr<block_device> open_image_file(const std::string& path, device_access access,
                                              device_open_failure& failure) {
    const bool writing = access == device_access::read_write;
    const int fd = open_path(path, writing ? O_RDWR : O_RDONLY);
    if (fd < 0) {
        failure.error = errno;
        if (writing && (errno == EACCES || errno == EROFS) && ::access(path.c_str(), R_OK) == 0) {
            failure.refusal = device_refusal::read_only;
        }
        return nullptr;
    }
    std::unique_ptr<block_device> device = adopt_descriptor(fd, failure);
    if (!device) {
        return nullptr;
    }
    if (device->kind() != device_kind::image_file) {
        return device;
    }
    int locked;
    do {
        locked = ::flock(device->descriptor(), (writing ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        failure.error = errno;
        if (errno == EWOULDBLOCK) {
            failure.refusal = device_refusal::locked;
        }
        return nullptr;
    }
    // A loop device writes through its own page cache, and a file system on
    // it may be mounted: leave such an image alone.
    struct stat opened {};
    if (::fstat(device->descriptor(), &opened) != 0) {
        failure.error = errno;
        return nullptr;
    }
    if (loop_device_backed_by(opened.st_dev, opened.st_ino)) {
        failure.refusal = device_refusal::loop_attached;
        return nullptr;
    }
    return device;
}

}  // namespace

std::unique_ptr<block_device> open_device_for_task(const std::string& path, device_access access,
                                                   device_open_failure& failure) {
    failure = device_open_failure{};
    if (path.empty() || is_foreign_device_path(path)) {
        failure.error = ENOENT;
        return nullptr;
    }
    // "IMAGE@N": the rules below hold for the image file itself.
    std::string file = path;
    uint32_t partition_number = 0;
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) {
        failure.error = errno;
        std::optional<image_partition_name> name = image_partition_named_by(path);
        if (!name || ::stat(name->image.c_str(), &target) != 0) {
            return nullptr;
        }
        file = name->image;
        partition_number = name->number;
        failure.error = 0;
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
    if (::fstat(device->descriptor(), &opened) != 0) {
        failure.error = errno;
        return nullptr;
    }
    failure.writers = processes_writing(opened);
    if (!failure.writers.empty()) {
        failure.refusal = device_refusal::open_for_writing;
        return nullptr;
    }
    if (device->kind() == device_kind::image_file) {
        // The whole of a partitioned image is no volume, and IMAGE@N must be
        // an entry of its table.
        failure.image = image_name_refusal_of(device->descriptor(), file, partition_number);
        if (failure.image.kind == image_name_refusal::none && partition_number != 0) {
            const image_partition_entry& entry = failure.image.entries.front();
            device->set_window({partition_number, entry.start, entry.length});
        }
        if (failure.image.kind != image_name_refusal::none) {
            failure.refusal = device_refusal::image_name;
            return nullptr;
        }
    }
    return device;
}

std::unique_ptr<block_device> open_device_for_task(const std::string& path,
                                                   device_refusal& refusal) {
    device_open_failure failure;
    std::unique_ptr<block_device> device =
        open_device_for_task(path, device_access::read_write, failure);
    refusal = failure.refusal;
    return device;
}
