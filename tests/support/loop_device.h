// A loop device attached to an image file for the life of the object (root
// and free loop devices needed; `device()` is empty and `error()` says why
// when attaching failed).
#pragma once

#include <string>

class loop_device {
public:
    // With scan_partitions, the kernel is asked to add the image's partitions;
    // with read_only, the device is attached read-only (losetup -r).
    explicit loop_device(const std::string& image, bool scan_partitions = false,
                         bool read_only = false);
    ~loop_device();
    loop_device(const loop_device&) = delete;
    loop_device& operator=(const loop_device&) = delete;

    const std::string& device() const { return device_; }
    const std::string& error() const { return error_; }

private:
    std::string device_;
    std::string error_;
};
