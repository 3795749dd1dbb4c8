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

bool is_foreign_device_path(const std::string& path) {
    return path.rfind("\\\\?\\", 0) == 0;
}

int open_path(const std::string& path, int flags) {
    if (path.empty() || is_foreign_device_path(path)) {
        errno = ENOENT;
        return -1;
    }
    // Opened without waiting: a FIFO with no writer would block the open for
    // ever. A FIFO or socket is never a medium; anything else gets the
    // caller's blocking mode back.
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fd;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
        ::close(fd);
        errno = ESPIPE;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if ((flags & O_NONBLOCK) == 0 &&
        (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

unusable_path unusable_path_kind(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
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

std::unique_ptr<block_device> make_block_device(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return nullptr;
    }
    device_kind kind = device_kind::other;
    uint32_t major_number = 0;
    uint32_t minor_number = 0;
    if (S_ISREG(info.st_mode)) {
        kind = device_kind::image_file;
    } else if (S_ISBLK(info.st_mode)) {
        kind = device_kind::block_device;
        major_number = major(info.st_rdev);
        minor_number = minor(info.st_rdev);
    }
    return std::unique_ptr<block_device>(new block_device(fd, kind, major_number, minor_number));
}

block_device::block_device(int fd, device_kind kind, uint32_t major_number, uint32_t minor_number)
    : fd_(fd), kind_(kind), major_(major_number), minor_(minor_number) {}

block_device::~block_device() {
    if (fd_ >= 0) {
        ::close(fd_);  // also releases an flock held through it
    }
    if (lock_fd_ >= 0) {
        ::close(lock_fd_);
    }
}

void block_device::hold_lock(int fd) {
    if (lock_fd_ >= 0) {
        ::close(lock_fd_);
    }
    lock_fd_ = fd;
}

bool block_device::seek(int64_t offset) {
    if (offset < 0) {
        return false;
    }
    position_ = offset;
    return true;
}

int64_t block_device::read(void* buffer, int64_t size) {
    ssize_t moved;
    do {
        moved = ::pread(fd_, buffer, static_cast<size_t>(size), static_cast<off_t>(position_));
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
        moved = ::pwrite(fd_, buffer, static_cast<size_t>(size), static_cast<off_t>(position_));
    } while (moved < 0 && errno == EINTR);
    if (moved < 0) {
        return -1;
    }
    position_ += moved;
    return moved;
}

int block_device::sync() {
    if (::fsync(fd_) != 0) {
        return errno;
    }
    return 0;
}

std::unique_ptr<block_device> open_device_for_query(const std::string& path) {
    int fd = open_path(path, O_RDONLY);
    if (fd >= 0) {
        return make_block_device(fd);
    }
    std::optional<image_partition_name> name = image_partition_named_by(path);
    if (!name || (fd = open_path(name->image, O_RDONLY)) < 0) {
        return nullptr;
    }
    std::unique_ptr<block_device> device = make_block_device(fd);
    if (device && !give_partition_window(*device, name->number)) {
        errno = ENOENT;
        return nullptr;
    }
    return device;
}

int path_open_error(const std::string& path) {
    // O_NONBLOCK: a device that waits must not hold the question up.
    int fd = open_path(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        std::optional<image_partition_name> name = image_partition_named_by(path);
        if (!name || (fd = open_path(name->image, O_RDONLY | O_NONBLOCK)) < 0) {
            return name ? errno : error;
        }
    }
    ::close(fd);
    return 0;
}

std::optional<int64_t> device_length(const block_device& device) {
    int fd = device.descriptor();
    if (fd < 0) {
        return std::nullopt;
    }
    if (device.kind() == device_kind::block_device) {
        uint64_t bytes = 0;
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
        return window_length(device.window(), static_cast<int64_t>(info.st_size));
    }
    return std::nullopt;
}
