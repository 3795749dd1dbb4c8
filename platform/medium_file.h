// Transfers that reach the medium itself, for testing data clusters: a second
// open file description of a file or device already open, taken with O_DIRECT
// where the file system or device accepts it, so reads bypass the page cache.
// Where O_DIRECT is refused (tmpfs, some FUSE file systems) or a transfer is
// not aligned to the device's logical block size, a read first drops the range
// from the page cache and a write is followed by fdatasync and the same drop.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/owned_handle.h"
#include "platform/system_failure.h"

class block_device;

class medium_file {
public:
    // Opens the device's file again (on Linux through /proc/self/fd) with the
    // same access mode; none when that fails, with the reason in error.
    static std::unique_ptr<medium_file> reopen(const block_device& device, system_failure& error);
    ~medium_file();
    medium_file(const medium_file&) = delete;
    medium_file& operator=(const medium_file&) = delete;

    // All size bytes at offset: success, or why not (an I/O error for a short
    // transfer).
    system_failure read_at(int64_t offset, uint8_t* buffer, int64_t size);
    // Writes all size bytes at offset and makes them durable: success or why not.
    system_failure write_at(int64_t offset, const uint8_t* buffer, int64_t size);

    // Whether transfers bypass the page cache by O_DIRECT.
    bool direct() const { return direct_; }

private:
    medium_file(owned_handle file, bool direct, int64_t block_size);
    bool aligned(int64_t offset, int64_t size) const;
    bool reserve(int64_t size);

    owned_handle file_;
    bool direct_;
    int64_t block_size_;
    uint8_t* bounce_ = nullptr;  // aligned buffer for O_DIRECT transfers
    int64_t bounce_size_ = 0;
};
