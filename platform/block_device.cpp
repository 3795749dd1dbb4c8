/*
 * Opens Linux block devices and disk image files and wraps each descriptor in a block_device,
 * which moves bytes with pread and pwrite at a position it keeps itself. make_block_device sorts
 * an opened descriptor into image file, block device or other by fstat. open_device_for_task stats
 * the path, opens a block device with O_EXCL or an image file under a non-blocking flock, then
 * refuses either when processes_writing finds another writer. Each failure reports errno, plus a
 * device_refusal where the cause is known, in a failure record that is reset first. The query
 * helpers open read-only and close again.
 */
#include "platform/block_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/disk_topology.h"

namespace {

// A path in the "\\?\X:" form names a drive of another system; on Linux it
// names no device, even if a file of that name happens to exist.
bool is_foreign_device_path(const std::string& path) {
    // rfind at position 0 is a prefix test: "\\?\C:" matches, while "C:\\?\x" does not.
    return path.rfind("\\\\?\\", 0) == 0;
}

// An empty or foreign path gives -1 with errno ENOENT, so callers reading errno see "not found".
// O_CLOEXEC keeps the descriptor out of child programs, and an open interrupted by a signal is
// retried.
int open_path(const std::string& path, int flags) {
    if (path.empty() || is_foreign_device_path(path)) {
        errno = ENOENT;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

// Takes ownership of fd: when fstat fails it closes fd and gives null, leaving fstat's errno for
// the caller. Anything neither regular nor block special becomes other, with device numbers 0.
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
}

// Only records the offset, with no system call, so a position past the end is accepted and the
// next transfer decides.
bool block_device::seek(int64_t offset) {
    if (offset < 0) {
        return false;
    }
    position_ = offset;
    return true;
}

// pread leaves the descriptor's own offset alone. The kept position moves by the count actually
// moved, which may be short (0 at end of file), so callers must check it.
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

// Gives fsync's errno on failure, 0 on success.
int block_device::sync() {
    if (::fsync(fd_) != 0) {
        return errno;
    }
    return 0;
}

std::unique_ptr<block_device> open_device_for_query(const std::string& path) {
    int fd = open_path(path, O_RDONLY);
    if (fd < 0) {
        return nullptr;
    }
    return make_block_device(fd);
}

namespace {

// Whether the kernel holds the block device read-only (BLKROGET), asked
// through a plain read-only descriptor.
bool block_device_is_read_only(const std::string& path) {
    // False when the device cannot be opened or the ioctl fails, so only a confirmed read-only
    // flag gives true.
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
    // EBUSY is split by looking up a mount of the device's major/minor numbers: a path found gives
    // mounted with that path, none gives in_use. EROFS or EACCES counts as read_only only when
    // BLKROGET confirms it; otherwise only the error is reported.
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
    std::unique_ptr<block_device> device = make_block_device(fd);
    if (!device) {
        failure.error = errno;
        return nullptr;
    }
    int read_only = 0;
    // An O_EXCL read-write open can succeed on a device the kernel holds read-only, so the flag is
    // asked again on the opened descriptor and reported as EROFS.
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
        // When the write open fails but access says the file is readable, the image is reported
        // read_only rather than plain unopenable.
        if (writing && (errno == EACCES || errno == EROFS) && ::access(path.c_str(), R_OK) == 0) {
            failure.refusal = device_refusal::read_only;
        }
        return nullptr;
    }
    std::unique_ptr<block_device> device = make_block_device(fd);
    if (!device) {
        failure.error = errno;
        return nullptr;
    }
    // A path that opened as something other than a regular file is given back unlocked; the caller
    // then returns it without the writer check.
    if (device->kind() != device_kind::image_file) {
        return device;
    }
    int locked;
    do {
        // LOCK_NB makes a conflicting lock fail at once with EWOULDBLOCK instead of waiting. A
        // shared lock lets several readers work together, and the lock lasts until the destructor
        // closes the descriptor.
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
    // fstat on the descriptor identifies the file actually opened, even if the path was replaced
    // after the stat.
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
    // Reset so that nothing from an earlier call is reported again.
    failure = device_open_failure{};
    if (path.empty() || is_foreign_device_path(path)) {
        failure.error = ENOENT;
        return nullptr;
    }
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) {
        failure.error = errno;
        return nullptr;
    }
    // Chosen by the path's stat: block special goes the O_EXCL way, anything else the image-file
    // way.
    std::unique_ptr<block_device> device = S_ISBLK(target.st_mode)
                                               ? open_block_device(path, target, access, failure)
                                               : open_image_file(path, access, failure);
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
    return device;
}

std::unique_ptr<block_device> open_device_for_task(const std::string& path,
                                                   device_refusal& refusal) {
    device_open_failure failure;
    std::unique_ptr<block_device> device =
        open_device_for_task(path, device_access::read_write, failure);
    // Only the refusal is passed out; the errno and details are dropped, so a path that cannot be
    // opened gives none.
    refusal = failure.refusal;
    return device;
}

int path_open_error(const std::string& path) {
    // O_NONBLOCK: a FIFO or a device that waits must not hold the question up.
    const int fd = open_path(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return errno;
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
        // Sizes above the int64_t maximum would turn negative, so they give none like a failed
        // ioctl.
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
        return static_cast<int64_t>(info.st_size);
    }
    return std::nullopt;
}
