// Taking a volume off its mount points so that it can be opened exclusively,
// and what this process may open.
#pragma once

#include <string>

#include "platform/system_failure.h"
#include <vector>

// The paths where the block device (by its path, "/dev/sdb1") is mounted, read
// from the mount table: mounts by the device's numbers, mounts whose source is
// the device, and FUSE mounts whose daemon holds the device open for writing.
// Empty for an image file or a device that is not mounted.
std::vector<std::string> volume_mount_paths(const std::string& device);

// umount2(2) of one mount path: success, or why not (EPERM without the
// rights, EBUSY while files on it are open).
system_failure unmount_path(const std::string& mount_path);

// Waits until the device is mounted nowhere and no other process holds it open
// for writing (a FUSE daemon lets go of its device only after the unmount);
// false when that has not happened within timeout_ms.
bool wait_until_released(const std::string& device, int timeout_ms);

// The block devices of the volume walk that this process cannot open for
// reading and writing: a user without administrator rights. Empty for root.
std::vector<std::string> block_devices_out_of_reach();
