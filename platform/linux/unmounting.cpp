/*
 * Finds and releases the mounts of a block device. volume_mount_paths lists each distinct mount
 * path that mount_is_of matches, bind mounts included, and unmount_path unmounts one.
 * wait_until_released polls every 20 ms until no mount is left and no process is writing to the
 * device, or the timeout passes. block_devices_out_of_reach lists, for a non-root user, the
 * devices the user cannot both read and write.
 */
#include "platform/unmounting.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "engine/wide_text.h"
#include "platform/open_files.h"
#include "platform/volume_management.h"
#include "platform/volume_target.h"

std::vector<std::string> volume_mount_paths(const std::string& device) {
    std::vector<std::string> paths;
    const volume_target target = resolve_volume_target(from_utf8(device));
    if (target.kind != volume_target::device) {
        return paths;
    }
    // Every mount of it, a bind mount of a folder too: each keeps the device busy.
    for (const mount_entry& entry : read_mount_table()) {
        if (mount_is_of(entry, target) &&
            std::find(paths.begin(), paths.end(), entry.mount_path) == paths.end()) {
            paths.push_back(entry.mount_path);
        }
    }
    return paths;
}

system_failure unmount_path(const std::string& mount_path) {
    // Flags of 0 ask for a plain unmount, neither forced nor lazy.
    if (::umount2(mount_path.c_str(), 0) == 0) {
        return {};
    }
    return last_system_failure();
}

bool wait_until_released(const std::string& device, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        bool released = volume_mount_paths(device).empty();
        struct stat info {};
        // When the device cannot be stat'ed, an empty mount list alone counts as released.
        if (released && ::stat(device.c_str(), &info) == 0) {
            released = processes_writing(info).empty();
        }
        if (released) {
            return true;
        }
        // The check runs before the deadline test, so a timeout of 0 still checks once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::string> block_devices_out_of_reach() {
    std::vector<std::string> devices;
    // Root is treated as reaching every device, so the list is empty.
    if (::geteuid() == 0) {
        return devices;
    }
    for (const std::wstring& name : volume_walk_names()) {
        const volume_target target = resolve_volume_target(name);
        if (target.kind == volume_target::device &&
            ::access(target.path.c_str(), R_OK | W_OK) != 0) {
            devices.push_back(target.path);
        }
    }
    return devices;
}
