// Which device a block device or device node is, as a value: equal for the
// same device, with a text form for traces. What it is made of is the
// platform's affair (a device number on Linux, the disk and partition
// number on Windows).
#pragma once

#include <cstdint>
#include <string>

class device_identity {
public:
    device_identity() = default;  // no device
    // For the platform: a system-defined value that names one device.
    explicit device_identity(uint64_t value) : value_(value), known_(true) {}

    bool known() const { return known_; }
    uint64_t value() const { return value_; }
    // "8:17" on Linux; "none" for no device.
    std::string text() const;

    friend bool operator==(const device_identity& a, const device_identity& b) {
        return a.known_ == b.known_ && a.value_ == b.value_;
    }

private:
    uint64_t value_ = 0;
    bool known_ = false;
};

// The holder of an open file: a program's name and its id (a process id).
struct open_file_holder {
    uint64_t id = 0;
    std::string name;
};

// "mcopy (pid 1234)".
std::string describe_holder(const open_file_holder& holder);
