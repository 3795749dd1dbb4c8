// An opened block device or disk image file: byte transfers at a kept position,
// the length query, and the opening rules (read-only for queries; read-write
// with exclusive access for a task).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

enum class device_kind { image_file, block_device, other };

// Why an exclusive open was refused; none when it succeeded or the path could
// simply not be opened.
enum class device_refusal {
    none,
    mounted,        // the device or one of its partitions is mounted
    in_use,         // another program holds the device exclusively
    locked,         // another program holds the lock of the image file
    loop_attached,  // the image file backs a loop device
};

class block_device {
  public:
    virtual ~block_device();
    block_device(const block_device&) = delete;
    block_device& operator=(const block_device&) = delete;

    // Sets the byte position of the next transfer; false for a negative offset.
    virtual bool seek(int64_t offset);
    // One read or write system call of size bytes at the position, which then
    // moves on by the count moved. The count moved, or -1 when the call failed.
    virtual int64_t read(void* buffer, int64_t size);
    virtual int64_t write(const void* buffer, int64_t size);
    // Makes the written bytes durable: 0, or the error number.
    virtual int sync();

    int64_t position() const { return position_; }
    device_kind kind() const { return kind_; }
    // Device number (major:minor) of a block device; 0 for anything else.
    uint32_t device_major() const { return major_; }
    uint32_t device_minor() const { return minor_; }
    int descriptor() const { return fd_; }

  protected:
    // Takes over fd (-1 for a device that is not a descriptor, as fakes use).
    block_device(int fd, device_kind kind, uint32_t major, uint32_t minor);
    int64_t position_ = 0;

  private:
    friend std::unique_ptr<block_device> make_block_device(int fd);
    int fd_;
    device_kind kind_;
    uint32_t major_;
    uint32_t minor_;
};

// Opens the path read-only, shared with everyone; none when it cannot be opened.
std::unique_ptr<block_device> open_device_for_query(const std::string& path);

// Opens the path for reading and writing with exclusive access: O_EXCL for a
// block device, flock(LOCK_EX | LOCK_NB) for an image file, which is also
// refused while a loop device is attached to it. None on failure, with the
// reason of a refusal in refusal (none when the path could not be opened at all).
std::unique_ptr<block_device> open_device_for_task(const std::string& path,
                                                   device_refusal& refusal);

// Length in bytes: BLKGETSIZE64 for a block device, the size of an image file.
std::optional<int64_t> device_length(const block_device& device);
