// Transfers for testing data clusters on Windows, through a second handle of
// the open file or device: reads and writes at an offset, each write made
// durable with FlushFileBuffers. The cache is not bypassed: an image opened
// without sharing cannot be opened again with FILE_FLAG_NO_BUFFERING.
#include "platform/medium_file.h"

#include <io.h>

#include <algorithm>
#include <cerrno>

#include "platform/block_device.h"
#include "platform/windows/win32_support.h"

std::unique_ptr<medium_file> medium_file::reopen(const block_device& device,
                                                 system_failure& error) {
    error = {};
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), device.handle().native(), GetCurrentProcess(), &copy,
                         0, FALSE, DUPLICATE_SAME_ACCESS)) {
        error = last_system_failure();
        return nullptr;
    }
    return std::unique_ptr<medium_file>(new medium_file(owned_handle(copy), false, 512));
}

medium_file::medium_file(owned_handle file, bool direct, int64_t block_size)
    : file_(std::move(file)), direct_(direct), block_size_(block_size) {}

medium_file::~medium_file() = default;

system_failure medium_file::read_at(int64_t offset, uint8_t* buffer, int64_t size) {
    if (!::read_at(file_.native(), offset, buffer, static_cast<size_t>(size))) {
        // A failure that leaves no system error set is read as hitting the end, reported as
        // ERROR_HANDLE_EOF.
        return GetLastError() == ERROR_SUCCESS ? system_failure_of(ERROR_HANDLE_EOF)
                                               : last_system_failure();
    }
    return {};
}

system_failure medium_file::write_at(int64_t offset, const uint8_t* buffer, int64_t size) {
    const HANDLE handle = file_.native();
    int64_t done = 0;
    while (done < size) {
        // Each chunk gives its position in the OVERLAPPED structure, split into low and high 32
        // bits, rather than relying on a file pointer.
        OVERLAPPED at{};
        const uint64_t position = static_cast<uint64_t>(offset + done);
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        // Capped at 1 GiB so it fits a DWORD: 3 GiB goes out in three writes.
        const DWORD chunk = static_cast<DWORD>(std::min<int64_t>(size - done, 1 << 30));
        DWORD moved = 0;
        if (!WriteFile(handle, buffer + done, chunk, &moved, &at)) {
            return last_system_failure();
        }
        // A write that moves nothing would otherwise repeat forever.
        if (moved == 0) {
            return system_failure_of(ERROR_HANDLE_EOF);
        }
        done += moved;
    }
    // One flush after all chunks makes the whole write durable.
    return FlushFileBuffers(handle) ? system_failure{} : last_system_failure();
}

bool medium_file::aligned(int64_t offset, int64_t size) const {
    // With 512-byte blocks, offset 1024 and size 4096 are aligned; offset 100 is not.
    return offset % block_size_ == 0 && size % block_size_ == 0;
}

bool medium_file::reserve(int64_t size) {
    // Nothing is allocated here: this is true only when bounce_size_ already covers size.
    return bounce_size_ >= size;
}
