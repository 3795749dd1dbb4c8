// Transfers for testing data clusters on Windows, through a second handle of
// the open file or device: reads and writes at an offset, each write made
// durable with FlushFileBuffers. The cache is not bypassed: an image opened
// without sharing cannot be opened again with FILE_FLAG_NO_BUFFERING.
#include "platform/medium_file.h"

#include <io.h>

#include <algorithm>
#include <cerrno>

#include "platform/windows/win32_support.h"

std::unique_ptr<medium_file> medium_file::reopen(int fd, int& error) {
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), handle_of(fd), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        error = last_errno();
        return nullptr;
    }
    const int copy_fd = adopt_handle(copy);
    if (copy_fd < 0) {
        error = errno;
        return nullptr;
    }
    return std::unique_ptr<medium_file>(new medium_file(copy_fd, false, 512));
}

medium_file::medium_file(int fd, bool direct, int64_t block_size)
    : fd_(fd), direct_(direct), block_size_(block_size) {}

medium_file::~medium_file() {
    if (fd_ >= 0) {
        _close(fd_);
    }
}

int medium_file::read_at(int64_t offset, uint8_t* buffer, int64_t size) {
    if (!::read_at(handle_of(fd_), offset, buffer, static_cast<size_t>(size))) {
        return GetLastError() == ERROR_SUCCESS ? EIO : last_errno();
    }
    return 0;
}

int medium_file::write_at(int64_t offset, const uint8_t* buffer, int64_t size) {
    const HANDLE handle = handle_of(fd_);
    int64_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        const uint64_t position = static_cast<uint64_t>(offset + done);
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<int64_t>(size - done, 1 << 30));
        DWORD moved = 0;
        if (!WriteFile(handle, buffer + done, chunk, &moved, &at)) {
            return last_errno();
        }
        if (moved == 0) {
            return EIO;
        }
        done += moved;
    }
    return FlushFileBuffers(handle) ? 0 : last_errno();
}

bool medium_file::aligned(int64_t offset, int64_t size) const {
    return offset % block_size_ == 0 && size % block_size_ == 0;
}

bool medium_file::reserve(int64_t size) {
    return bounce_size_ >= size;
}
