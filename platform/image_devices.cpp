// The part of opening a device for a task that every system shares: the
// window of IMAGE@N and its length, and the read-write opening that reports only the refusal.
#include "platform/block_device.h"

#include <algorithm>

#include "platform/image_partitions.h"

block_device::block_device(owned_handle handle, device_kind kind, device_identity identity)
    : handle_(std::move(handle)), kind_(kind), identity_(identity) {}

block_device::~block_device() = default;

void block_device::hold_lock(owned_handle lock) {
    lock_ = std::move(lock);
}

bool give_partition_window(block_device& device, uint32_t number) {
    std::optional<image_partition_entry> entry =
        find_image_partition(device.handle().native(), number);
    if (!entry) {
        return false;
    }
    device.set_window({number, entry->start, entry->length});
    return true;
}

int64_t window_length(const image_window& window, int64_t file_length) {
    if (window.partition_number == 0) {
        return file_length;
    }
    // A partition entry that reaches past the end of the image is cut there.
    return std::min(window.length, std::max<int64_t>(0, file_length - window.start));
}

bool fit_image_window(block_device& device, const std::string& image, uint32_t number,
                      device_open_failure& failure) {
    failure.image = image_name_refusal_of(device.handle().native(), image, number);
    if (failure.image.kind != image_name_refusal::none) {
        failure.refusal = device_refusal::image_name;
        return false;
    }
    if (number != 0) {
        const image_partition_entry& entry = failure.image.entries.front();
        device.set_window({number, entry.start, entry.length});
    }
    return true;
}

std::unique_ptr<block_device> open_device_for_task(const std::string& path,
                                                   device_refusal& refusal) {
    device_open_failure failure;
    std::unique_ptr<block_device> device =
        open_device_for_task(path, device_access::read_write, failure);
    refusal = failure.refusal;
    return device;
}
