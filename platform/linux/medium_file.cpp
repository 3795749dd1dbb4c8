/*
 * Reads and writes a device through a second descriptor opened via /proc/self/fd, with O_DIRECT
 * when the file system accepts it at open. reopen picks direct mode and the logical block size.
 * read_at and write_at move aligned direct transfers through an aligned bounce buffer, and clear
 * O_DIRECT from the descriptor when a transfer returns EINVAL. Other transfers use plain
 * pread/pwrite, with posix_fadvise dropping cached pages of the range. direct_ and the bounce
 * buffer persist across calls, and each write ends with fdatasync.
 */
#include "platform/medium_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/block_device.h"

namespace {

// O_DIRECT needs aligned memory as well as aligned offsets and sizes, so bounce buffers start on
// this boundary.
constexpr int64_t buffer_alignment = 4096;

// Whole transfers with pread/pwrite, resumed after a short count or EINTR:
// 0, or the error number (EIO when the file ends first).
template <class Call>
int whole_transfer(int64_t size, Call call) {
    // A short count resumes where it stopped: asking 8192 bytes and getting 4096 makes the next
    // call move 4096 at offset + 4096.
    int64_t done = 0;
    while (done < size) {
        const ssize_t moved = call(done);
        if (moved < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (moved == 0) {
            return EIO;
        }
        done += moved;
    }
    return 0;
}

int read_all(int fd, int64_t offset, uint8_t* buffer, int64_t size) {
    return whole_transfer(size, [&](int64_t done) {
        return ::pread(fd, buffer + done, static_cast<size_t>(size - done), offset + done);
    });
}

int write_all(int fd, int64_t offset, const uint8_t* buffer, int64_t size) {
    return whole_transfer(size, [&](int64_t done) {
        return ::pwrite(fd, buffer + done, static_cast<size_t>(size - done), offset + done);
    });
}

// The advice's result is ignored; it only drops cached pages of the range so that data goes to and
// comes from the device.
void drop_cached(int fd, int64_t offset, int64_t size) {
    ::posix_fadvise(fd, offset, size, POSIX_FADV_DONTNEED);
}

}  // namespace

std::unique_ptr<medium_file> medium_file::reopen(const block_device& device,
                                                 system_failure& error) {
    error = {};
    const int fd = device.handle().native();
    // The access mode of the existing descriptor is copied, so the new one has the same read and
    // write rights.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        error = last_system_failure();
        return nullptr;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int access = flags & O_ACCMODE;
    bool direct = true;
    int reopened = ::open(path.c_str(), access | O_DIRECT | O_CLOEXEC);
    // EINVAL at open is taken as no O_DIRECT support and retried without it; any other error fails
    // the reopen.
    if (reopened < 0 && errno == EINVAL) {
        direct = false;
        reopened = ::open(path.c_str(), access | O_CLOEXEC);
    }
    if (reopened < 0) {
        error = last_system_failure();
        return nullptr;
    }
    // Regular files, and devices whose BLKSSZGET fails, keep 512 as their block size.
    int64_t block_size = 512;
    struct stat info {};
    if (::fstat(reopened, &info) == 0 && S_ISBLK(info.st_mode)) {
        int logical = 0;
        if (::ioctl(reopened, BLKSSZGET, &logical) == 0 && logical > 0) {
            block_size = logical;
        }
    }
    return std::unique_ptr<medium_file>(
        new medium_file(owned_handle(reopened), direct, block_size));
}

medium_file::medium_file(owned_handle file, bool direct, int64_t block_size)
    : file_(std::move(file)), direct_(direct), block_size_(block_size) {}

medium_file::~medium_file() {
    std::free(bounce_);
}

// With a block size of 4096, offset 8192 and size 4096 are aligned, while offset 512 is not.
bool medium_file::aligned(int64_t offset, int64_t size) const {
    return offset % block_size_ == 0 && size % block_size_ == 0;
}

bool medium_file::reserve(int64_t size) {
    // The buffer only grows. On allocation failure the old buffer and size stay as they were.
    if (size <= bounce_size_) {
        return true;
    }
    void* memory = nullptr;
    if (::posix_memalign(&memory, buffer_alignment, static_cast<size_t>(size)) != 0) {
        return false;
    }
    std::free(bounce_);
    bounce_ = static_cast<uint8_t*>(memory);
    bounce_size_ = size;
    return true;
}

system_failure medium_file::read_at(int64_t offset, uint8_t* buffer, int64_t size) {
    if (direct_ && aligned(offset, size)) {
        if (!reserve(size)) {
            return system_failure_of(ENOMEM);
        }
        const int error = read_all(file_.native(), offset, bounce_, size);
        // Any result but EINVAL is final, and data reaches the caller's buffer only on success.
        if (error != EINVAL) {
            if (error == 0) {
                std::memcpy(buffer, bounce_, static_cast<size_t>(size));
            }
            return system_failure_of(error);
        }
        // The file system took O_DIRECT at opening but not for this transfer.
        const int flags = ::fcntl(file_.native(), F_GETFL);
        if (flags >= 0 && ::fcntl(file_.native(), F_SETFL, flags & ~O_DIRECT) == 0) {
            direct_ = false;
        }
    }
    if (direct_) {
        // An unaligned transfer on a descriptor that has O_DIRECT set.
        return system_failure_of(EINVAL);
    }
    // Cached pages are dropped first so the buffered read comes from the device, not from an
    // earlier cached copy.
    drop_cached(file_.native(), offset, size);
    return system_failure_of(read_all(file_.native(), offset, buffer, size));
}

system_failure medium_file::write_at(int64_t offset, const uint8_t* buffer, int64_t size) {
    int error = 0;
    bool written = false;
    if (direct_ && aligned(offset, size)) {
        if (!reserve(size)) {
            return system_failure_of(ENOMEM);
        }
        // The caller's data is copied into the aligned buffer, since its own memory may not meet
        // O_DIRECT alignment.
        std::memcpy(bounce_, buffer, static_cast<size_t>(size));
        error = write_all(file_.native(), offset, bounce_, size);
        if (error == EINVAL) {
            const int flags = ::fcntl(file_.native(), F_GETFL);
            if (flags >= 0 && ::fcntl(file_.native(), F_SETFL, flags & ~O_DIRECT) == 0) {
                direct_ = false;
            }
        } else if (error != 0) {
            return system_failure_of(error);
        } else {
            written = true;
        }
    }
    if (!written) {
        if (direct_) {
            return system_failure_of(EINVAL);
        }
        error = write_all(file_.native(), offset, buffer, size);
        if (error != 0) {
            return system_failure_of(error);
        }
    }
    // Both paths sync, so success means the data reached the device.
    if (::fdatasync(file_.native()) != 0) {
        return system_failure_of(errno);
    }
    // A buffered write leaves its pages in the cache. They are dropped only after the sync, once
    // clean.
    if (!direct_) {
        drop_cached(file_.native(), offset, size);
    }
    return system_failure_of(0);
}
