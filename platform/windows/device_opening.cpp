// The opening rules of a task on Windows: an image file opened without
// sharing, so no other program can open it while the task runs; a volume
// opened shared (as the system requires for volumes) and, for writing,
// locked, which fails while files on it are open.
#include <windows.h>
// winioctl.h needs the types of windows.h before it.
#include <io.h>
#include <winioctl.h>

#include <cerrno>

#include "platform/block_device.h"
#include "platform/windows/system_answers.h"
#include "platform/windows/win32_support.h"
#include "platform/windows/windows_device.h"

namespace {

std::unique_ptr<block_device> open_volume_device(const std::wstring& path, device_access access,
                                                 device_open_failure& failure) {
    const bool writing = access == device_access::read_write;
    HANDLE handle = open_file(path, GENERIC_READ | (writing ? GENERIC_WRITE : 0),
                              FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (handle == INVALID_HANDLE_VALUE) {
        failure.error = last_system_failure();
        if (writing && failure.error.code == ERROR_WRITE_PROTECT) {
            failure.refusal = device_refusal::read_only;
        }
        return nullptr;
    }
    if (writing) {
        DWORD returned = 0;
        if (!system_answers_now().device_control(handle, IOCTL_DISK_IS_WRITABLE, nullptr, 0,
                                                 nullptr, 0, &returned) &&
            GetLastError() == ERROR_WRITE_PROTECT) {
            CloseHandle(handle);
            failure.refusal = device_refusal::read_only;
            failure.error = system_failure_of(ERROR_WRITE_PROTECT);
            return nullptr;
        }
    }
    auto device = std::make_unique<windows_device>(owned_handle(handle), device_kind::block_device);
    // The boot sector is always checked against the medium's length before a
    // write: a device that does not tell its length is not written, and a dry
    // run of that write is refused the same way.
    int64_t length = 0;
    if ((writing || access == device_access::dry_run) && !handle_length(handle, true, length)) {
        failure.error = last_system_failure();
        failure.refusal = device_refusal::length_unknown;
        return nullptr;
    }
    // Raw writes reach a mounted volume only while it is locked; the lock
    // fails while files on it are open, as a mounted volume is refused elsewhere.
    if (writing && !device->lock_volume()) {
        failure.error = last_system_failure();
        failure.refusal = device_refusal::in_use;
        return nullptr;
    }
    return device;
}

std::unique_ptr<block_device> open_image(const std::wstring& path, device_access access,
                                         device_open_failure& failure) {
    const bool writing = access == device_access::read_write;
    // No sharing: a second open anywhere fails while the task holds the image.
    HANDLE handle = open_file(path, GENERIC_READ | (writing ? GENERIC_WRITE : 0),
                              writing ? 0 : FILE_SHARE_READ);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        failure.error = system_failure_of(static_cast<int>(error));
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            failure.refusal = device_refusal::locked;
        } else if (writing && error == ERROR_ACCESS_DENIED) {
            const DWORD attributes = GetFileAttributesW(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
                failure.refusal = device_refusal::read_only;
            }
        } else if (writing && error == ERROR_WRITE_PROTECT) {
            failure.refusal = device_refusal::read_only;
        }
        return nullptr;
    }
    return make_device(owned_handle(handle), device_kind::image_file);
}

bool is_regular_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::unique_ptr<block_device> open_device_for_task(const std::string& path, device_access access,
                                                   device_open_failure& failure) {
    failure = device_open_failure{};
    if (path.empty()) {
        failure.error = system_failure_of(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    const std::wstring wide = device_open_path(path);
    if (names_device(wide)) {
        return open_volume_device(wide, access, failure);
    }
    // "IMAGE@N": the rules below hold for the image file itself.
    std::wstring file = wide;
    std::string image = path;
    uint32_t partition_number = 0;
    if (!is_regular_file(wide)) {
        failure.error = last_system_failure();
        std::optional<image_partition_name> name = image_partition_named_by(path);
        if (!name) {
            if (!failure.error.failed()) {
                failure.error = system_failure_of(ERROR_FILE_NOT_FOUND);
            }
            return nullptr;
        }
        image = name->image;
        file = device_open_path(name->image);
        partition_number = name->number;
        failure.error = {};
    }
    std::unique_ptr<block_device> device = open_image(file, access, failure);
    if (!device) {
        return nullptr;
    }
    // The whole of a partitioned image is no volume, and IMAGE@N must be an
    // entry of its table.
    if (!fit_image_window(*device, image, partition_number, failure)) {
        return nullptr;
    }
    return device;
}
