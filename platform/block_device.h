// An opened block device or disk image file: an owned handle with byte
// transfers at a kept position and the length query; and the opening rules
// (read-only for queries here; exclusive access for a task in device_opening.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/refusal_texts.h"
#include "platform/device_identity.h"
#include "platform/image_partitions.h"
#include "platform/owned_handle.h"
#include "platform/system_failure.h"

enum class device_kind { image_file, block_device, other };

// Why an exclusive open was refused; none when it succeeded or the path could
// simply not be opened.
enum class device_refusal {
    none,
    mounted,           // the device or one of its partitions is mounted (also through FUSE)
    in_use,            // another program holds the device exclusively
    locked,            // another program holds the lock of the image file
    loop_attached,     // the image file backs a loop device
    backing_locked,    // another program holds the lock of a loop device's backing file
    open_for_writing,  // another program has the image or device open for writing
    read_only,         // writing was asked for, but the device or image cannot be written
    // The image does not hold the volume named (see image_name_refusal): the
    // whole of a partitioned image, or "IMAGE@N" without such a partition.
    image_name,
    // Writing was asked for, but the device's length cannot be read (a query
    // the system does not answer): the boot sector cannot be checked against it.
    length_unknown,
};

// What a task asks of its volume: a marking reads and writes, a listing only
// reads. A dry run of a marking only reads, but is refused for what the
// opening tells of a marking's write (a device whose length cannot be read).
enum class device_access { read_write, read_only, dry_run };

// Why open_device_for_task gave nothing.
struct device_open_failure {
    device_refusal refusal = device_refusal::none;
    // The system call that failed (or the system's failure that stands for the
    // refusal, such as "busy" or "read-only"); none when the refusal is a
    // finding of our own.
    system_failure error;
    // For open_for_writing, and for mounted through FUSE (the daemon): who
    // holds it, in id order.
    std::vector<open_file_holder> writers;
    // For mounted: where the device (or one of its partitions) is mounted.
    std::string mount_path;
    // For image_name: what the image holds instead.
    image_name_refusal image;
    // For locked and backing_locked: the processes that hold the lock, in id
    // order (empty when procfs does not show them).
    std::vector<open_file_holder> lock_holders;
    // For backing_locked: the loop device and its backing file.
    std::string loop_device;
    std::string backing_file;
};

// The part of an opened image file that is the volume: all of it, or for
// "IMAGE@N" partition N of the image's table. read and write address the
// whole file; the sector endpoint adds start to its positions.
struct image_window {
    uint32_t partition_number = 0;  // 0: the whole file
    int64_t start = 0;              // bytes from the start of the file
    int64_t length = 0;             // bytes, as the table's entry gives them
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
    // Makes the written bytes durable: success, or why not.
    virtual system_failure sync();

    int64_t position() const { return position_; }
    device_kind kind() const { return kind_; }
    // Which block device it is; no device for anything else.
    const device_identity& identity() const { return identity_; }
    const owned_handle& handle() const { return handle_; }
    const image_window& window() const { return window_; }
    void set_window(const image_window& window) { window_ = window; }
    // Keeps a handle open (and the lock held through it) for as long as the
    // device: the lock of a loop device's backing file.
    void hold_lock(owned_handle lock);

protected:
    // Takes over the handle (none for a device that is not a system's file,
    // as fakes use).
    block_device(owned_handle handle, device_kind kind, device_identity identity = {});
    int64_t position_ = 0;

private:
    owned_handle handle_;
    device_kind kind_;
    device_identity identity_;
    image_window window_;
    owned_handle lock_;
};

// A path in the "\\?\X:" form names a drive of another system; on Linux it
// names no device, even if a file of that name happens to exist.
bool is_foreign_device_path(const std::string& path);
// Opens a path for reading (writing too when flags asks for it: O_WRONLY or
// O_RDWR); none on failure, the reason as the thread's last system failure
// ("not found" for an empty path or another system's drive path, "illegal
// seek" or "bad file type" for a FIFO, socket or pipe, which is never a
// medium). On Linux open(2) with O_CLOEXEC added, retried on EINTR; it never
// waits in the open: the file type is checked on a non-blocking descriptor first.
owned_handle open_path(const std::string& path, int flags);
// Takes over an opened handle; none, the handle closed, when it cannot be
// examined.
std::unique_ptr<block_device> make_block_device(owned_handle handle);

// Gives an opened image the window of its partition `number`; false when its
// table has no such entry.
bool give_partition_window(block_device& device, uint32_t number);

// The length of an image's window in a file of file_length bytes: the whole
// file, or the partition entry's length cut at the end of the file.
int64_t window_length(const image_window& window, int64_t file_length);

// Opens the path read-only, shared with everyone; none when it cannot be opened.
// "IMAGE@N" (see image_partition_named_by) opens the image with partition N's
// window; none when the image has no such partition.
std::unique_ptr<block_device> open_device_for_query(const std::string& path);

// Opens the path for a task (the rules live in device_opening.cpp). A block
// device is opened with O_EXCL (read-write, or read-only for a listing), so it
// is refused while mounted or held exclusively; a read-write open is refused when the device is
// read-only (BLKROGET). An image file is opened read-write with flock(LOCK_EX | LOCK_NB) or
// read-only with flock(LOCK_SH | LOCK_NB), refused while another holds a conflicting lock, while a
// loop device is attached to it, and for writing when it cannot be written (EACCES, EROFS). Either
// is refused while another program has it open for writing (see processes_writing).
// "IMAGE@N" opens and locks the image by those rules and gives the device partition N's window;
// it is refused (image_name) when the image has no such partition, and so is the whole of a
// partitioned image (image_is_partitioned). None on failure, with the reason in failure.
// A loop device, or a partition of one, also takes the lock of the loop device's backing file as
// an image would and holds it until the device is closed, so a task on the image and a task on
// its loop device exclude each other (backing_locked).
std::unique_ptr<block_device> open_device_for_task(const std::string& path, device_access access,
                                                   device_open_failure& failure);
// Read-write; the reason of a refusal in refusal (none when the path could not
// be opened at all).
std::unique_ptr<block_device> open_device_for_task(const std::string& path,
                                                   device_refusal& refusal);

// For an image file opened for a task: gives the device the window of entry
// `number` of the image's table (none for 0), or records the image-name
// refusal in failure (the whole of a partitioned image, a missing or
// unusable entry) and gives false. Both systems open images this way.
bool fit_image_window(block_device& device, const std::string& image, uint32_t number,
                      device_open_failure& failure);

// What the path is when it exists and can never be a volume: a FIFO, a
// socket, a character device, or a folder (which may still be a mount point:
// the caller asks). None for anything else, a missing path included. Opens
// nothing.
unusable_path unusable_path_kind(const std::string& path);

// Success when the path exists and can be opened for reading (for "IMAGE@N":
// the image can); else why not (not found, access denied, ...). Opens nothing
// for longer than the question.
system_failure path_open_error(const std::string& path);

// Length in bytes: BLKGETSIZE64 for a block device, the size of an image file;
// for a partition of an image its entry's length, cut at the end of the file.
std::optional<int64_t> device_length(const block_device& device);
