// The device object of the Windows platform: a block_device that holds the
// volume lock of a device opened for a task, dismounts the volume before its
// first write and unlocks it when closed.
#pragma once

#include <memory>
#include <string>

#include "platform/block_device.h"

class windows_device final : public block_device {
public:
    windows_device(owned_handle handle, device_kind kind);
    ~windows_device() override;

    // FSCTL_LOCK_VOLUME: false, with GetLastError set, while files on the
    // volume are open.
    bool lock_volume();
    int64_t write(const void* buffer, int64_t size) override;

private:
    bool locked_ = false;
    bool dismounted_ = false;
};

// The device over an opened handle, of a kind already known.
std::unique_ptr<block_device> make_device(owned_handle handle, device_kind kind);

// Whether a path ("\\?\X:", "\\.\PhysicalDrive1", "\\?\Volume{...}") names a
// device rather than a file.
bool names_device(const std::wstring& path);
