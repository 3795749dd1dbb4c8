/*
 * Attaches an image to a free loop device through losetup on construction and removes it, together
 * with any partitions partx knows of, on destruction. Shell commands go through fat_image::run.
 */
#include "tests/support/loop_device.h"

#include "tests/support/fat_image.h"

loop_device::loop_device(const std::string& image, bool scan_partitions, bool read_only) {
    auto result = fat_image::run(std::string("losetup --find --show ") +
                                 (scan_partitions ? "--partscan " : "") +
                                 (read_only ? "--read-only " : "") + fat_image::quote(image));
    // Success needs both exit status 0 and output naming a loop device; only the first line of the
    // output is kept.
    if (result.status == 0 && result.output.rfind("/dev/loop", 0) == 0) {
        device_ = result.output.substr(0, result.output.find('\n'));
    } else {
        // Keeps the command's output as the reason, so the caller can report it.
        error_ = result.output.empty() ? "losetup failed" : result.output;
    }
}

loop_device::~loop_device() {
    if (!device_.empty()) {
        // Partitions added by hand outlive the detach unless removed first.
        fat_image::run("partx -d " + fat_image::quote(device_));
        fat_image::run("losetup -d " + fat_image::quote(device_));
    }
}
