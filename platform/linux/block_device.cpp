/*
 * Opens paths as devices on Linux and gives them positioned reads and writes, sync and a length.
 * open_path refuses FIFOs and sockets and gives the caller's blocking mode back; make_block_device
 * classes the descriptor as an image file, a block device with its major:minor identity, or other.
 * Reads and writes use pread and pwrite at a position kept in the object, so seek only records an
 * offset. For a query, a path that does not open is tried again as IMAGE@N: the image is opened
 * and the device narrowed to the partition's window, which device_length then measures through.
 */
#include "platform/block_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/linux/device_numbers.h"

bool is_foreign_device_path(const std::string& path) {
    return path.rfind("\\\\?\\", 0) == 0;
}

owned_handle open_path(const std::string& path, int flags) {
    if (path.empty() || is_foreign_device_path(path)) {
        // errno is set so callers that read last_system_failure see "no such file" for an empty or
        // foreign path.
        errno = ENOENT;
        return {};
    }
    // Opened without waiting: a FIFO with no writer would block the open for
    // ever. A FIFO or socket is never a medium; anything else gets the
    // caller's blocking mode back.
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return {};
    }
    owned_handle handle(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // errno is saved before reset, since closing the descriptor may overwrite it.
        const int error = errno;
        handle.reset();
        errno = error;
        return {};
    }
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
        handle.reset();
        // ESPIPE marks a FIFO or socket as no seekable medium, so callers see a failure with errno
        // set like any other.
        errno = ESPIPE;
        return {};
    }
    // O_NONBLOCK is cleared only when the caller did not ask for it; a failing F_GETFL or F_SETFL
    // closes the handle and returns none with errno kept.
    const int status = ::fcntl(fd, F_GETFL);
    if ((flags & O_NONBLOCK) == 0 &&
        (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)) {
        const int error = errno;
        handle.reset();
        errno = error;
        return {};
    }
    return handle;
}

unusable_path unusable_path_kind(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // A path that cannot be stat'ed counts as none: only an existing FIFO, socket, character
        // device or folder is named.
        return unusable_path::none;
    }
    if (S_ISFIFO(info.st_mode)) {
        return unusable_path::fifo;
    }
    if (S_ISSOCK(info.st_mode)) {
        return unusable_path::socket;
    }
    if (S_ISCHR(info.st_mode)) {
        return unusable_path::character_device;
    }
    if (S_ISDIR(info.st_mode)) {
        return unusable_path::folder;
    }
    return unusable_path::none;
}

namespace {

// The device of a descriptor: closing it also releases an flock held through it.
class linux_device final : public block_device {
public:
    linux_device(owned_handle handle, device_kind kind, device_identity identity)
        : block_device(std::move(handle), kind, identity) {}
};

}  // namespace

std::unique_ptr<block_device> make_block_device(owned_handle handle) {
    struct stat info {};
    if (!handle || ::fstat(handle.native(), &info) != 0) {
        return nullptr;
    }
    device_kind kind = device_kind::other;
    device_identity identity;
    // Regular files become image files; block devices also get their major:minor as identity;
    // anything else stays other with an empty identity.
    if (S_ISREG(info.st_mode)) {
        kind = device_kind::image_file;
    } else if (S_ISBLK(info.st_mode)) {
        kind = device_kind::block_device;
        identity = identity_of_numbers(major(info.st_rdev), minor(info.st_rdev));
    }
    return std::make_unique<linux_device>(std::move(handle), kind, identity);
}

bool block_device::seek(int64_t offset) {
    // seek does no I/O: it only records the offset the next pread or pwrite uses, so an offset
    // past the end is accepted here.
    if (offset < 0) {
        return false;
    }
    position_ = offset;
    return true;
}

int64_t block_device::read(void* buffer, int64_t size) {
    ssize_t moved;
    // pread leaves the descriptor's own offset untouched; EINTR is retried, and a short read
    // advances the position only by the bytes that moved.
    do {
        moved = ::pread(handle().native(), buffer, static_cast<size_t>(size),
                        static_cast<off_t>(position_));
    } while (moved < 0 && errno == EINTR);
    if (moved < 0) {
        return -1;
    }
    position_ += moved;
    return moved;
}

int64_t block_device::write(const void* buffer, int64_t size) {
    ssize_t moved;
    do {
        moved = ::pwrite(handle().native(), buffer, static_cast<size_t>(size),
                         static_cast<off_t>(position_));
    } while (moved < 0 && errno == EINTR);
    if (moved < 0) {
        return -1;
    }
    position_ += moved;
    return moved;
}

system_failure block_device::sync() {
    // A failing fsync is returned as the failure from errno; success is an empty failure.
    if (::fsync(handle().native()) != 0) {
        return last_system_failure();
    }
    return {};
}

std::unique_ptr<block_device> open_device_for_query(const std::string& path) {
    // A path that opens as it stands wins, so an existing file named card.img@2 is that file, not
    // a partition.
    owned_handle handle = open_path(path, O_RDONLY);
    if (handle) {
        return make_block_device(std::move(handle));
    }
    std::optional<image_partition_name> name = image_partition_named_by(path);
    if (!name || !(handle = open_path(name->image, O_RDONLY))) {
        return nullptr;
    }
    std::unique_ptr<block_device> device = make_block_device(std::move(handle));
    // When give_partition_window cannot narrow the device to entry N, the device is dropped and
    // errno is ENOENT, as for a missing path.
    if (device && !give_partition_window(*device, name->number)) {
        errno = ENOENT;
        return nullptr;
    }
    return device;
}

system_failure path_open_error(const std::string& path) {
    // O_NONBLOCK: a device that waits must not hold the question up.
    if (open_path(path, O_RDONLY | O_NONBLOCK)) {
        return {};
    }
    // The first error is captured before image_partition_named_by can change errno; it is what a
    // path naming no IMAGE@N reports.
    const system_failure error = last_system_failure();
    std::optional<image_partition_name> name = image_partition_named_by(path);
    if (!name) {
        return error;
    }
    if (open_path(name->image, O_RDONLY | O_NONBLOCK)) {
        return {};
    }
    // For IMAGE@N only the image's own open error counts; whether the table has entry N is not
    // asked here.
    return last_system_failure();
}

std::optional<int64_t> device_length(const block_device& device) {
    const int fd = device.handle().native();
    if (fd < 0) {
        return std::nullopt;
    }
    if (device.kind() == device_kind::block_device) {
        uint64_t bytes = 0;
        // BLKGETSIZE64 gives the size in bytes; a size beyond int64_t counts as unknown.
        if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0 ||
            bytes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<int64_t>(bytes);
    }
    if (device.kind() == device_kind::image_file) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            return std::nullopt;
        }
        // The file's size goes through window_length with the device's window, so a device given a
        // partition window is measured through it.
        return window_length(device.window(), static_cast<int64_t>(info.st_size));
    }
    // A device of kind other has no length here.
    return std::nullopt;
}
