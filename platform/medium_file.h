// Transfers that reach the medium itself, for testing data clusters: a second
// open file description of a file or device already open, taken with O_DIRECT
// where the file system or device accepts it, so reads bypass the page cache.
// Where O_DIRECT is refused (tmpfs, some FUSE file systems) or a transfer is
// not aligned to the device's logical block size, a read first drops the range
// from the page cache and a write is followed by fdatasync and the same drop.
#pragma once

#include <cstdint>
#include <memory>

class medium_file {
  public:
    // Reopens the open descriptor's file (through /proc/self/fd) with the
    // same access mode; none when that fails, with the error number in error.
    static std::unique_ptr<medium_file> reopen(int fd, int& error);
    ~medium_file();
    medium_file(const medium_file&) = delete;
    medium_file& operator=(const medium_file&) = delete;

    // All size bytes at offset: 0, or the error number (EIO for a short transfer).
    int read_at(int64_t offset, uint8_t* buffer, int64_t size);
    // Writes all size bytes at offset and makes them durable: 0 or the error number.
    int write_at(int64_t offset, const uint8_t* buffer, int64_t size);

    // Whether transfers bypass the page cache by O_DIRECT.
    bool direct() const { return direct_; }

  private:
    medium_file(int fd, bool direct, int64_t block_size);
    bool aligned(int64_t offset, int64_t size) const;
    bool reserve(int64_t size);

    int fd_;
    bool direct_;
    int64_t block_size_;
    uint8_t* bounce_ = nullptr;  // aligned buffer for O_DIRECT transfers
    int64_t bounce_size_ = 0;
};
