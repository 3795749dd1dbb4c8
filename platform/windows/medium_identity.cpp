// What lies behind a volume name on Windows: an image file is its volume's
// serial number and the file's index (GetFileInformationByHandle), which no
// rename changes and a new file under the same name does not share; a device
// is what the storage queries answer (the disk's number, its serial number,
// its size). What a query does not answer stays unknown and is not compared.
#include "platform/medium_identity.h"

#include <windows.h>
// winioctl.h needs the types of windows.h before it.
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/block_device.h"
#include "platform/windows/system_answers.h"
#include "platform/windows/win32_support.h"

namespace {

// IOCTL_STORAGE_GET_DEVICE_NUMBER: "PhysicalDrive1" for a disk or a volume
// on it; empty when the device does not answer.
std::string disk_name_of(HANDLE handle) {
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    if (!system_answers_now().device_control(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0,
                                             &number, sizeof number, &returned) ||
        returned < sizeof number || number.DeviceType != FILE_DEVICE_DISK) {
        return {};
    }
    return "PHYSICALDRIVE" + std::to_string(number.DeviceNumber);
}

// The serial number the disk reports (IOCTL_STORAGE_QUERY_PROPERTY), spaces
// around it dropped; empty when there is none.
std::string disk_serial_of(HANDLE handle) {
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    std::vector<char> buffer(1024);
    DWORD returned = 0;
    if (!system_answers_now().device_control(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query,
                                             sizeof query, buffer.data(),
                                             static_cast<DWORD>(buffer.size()), &returned) ||
        returned < sizeof(STORAGE_DEVICE_DESCRIPTOR)) {
        return {};
    }
    STORAGE_DEVICE_DESCRIPTOR descriptor{};
    std::memcpy(&descriptor, buffer.data(), sizeof descriptor);
    const DWORD at = descriptor.SerialNumberOffset;
    if (at == 0 || at >= returned) {
        return {};
    }
    std::string serial(buffer.data() + at, strnlen(buffer.data() + at, returned - at));
    const size_t first = serial.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return serial.substr(first, serial.find_last_not_of(' ') - first + 1);
}

// The size of the disk under the device (IOCTL_DISK_GET_DRIVE_GEOMETRY_EX) in
// 512-byte units; -1 when the device does not answer.
int64_t disk_sectors_of(HANDLE handle) {
    DISK_GEOMETRY_EX geometry{};
    DWORD returned = 0;
    if (!system_answers_now().device_control(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0,
                                             &geometry, sizeof geometry, &returned) ||
        returned < offsetof(DISK_GEOMETRY_EX, Data)) {
        return -1;
    }
    return geometry.DiskSize.QuadPart / 512;
}

}  // namespace

medium_identity medium_identity_of(const block_device& device) {
    medium_identity identity;
    const HANDLE handle = device.handle().native();
    if (handle == INVALID_HANDLE_VALUE) {
        return identity;
    }
    if (device.kind() == device_kind::image_file) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle, &info)) {
            return identity;
        }
        identity.known = true;
        identity.file_device = info.dwVolumeSerialNumber;
        identity.file_inode =
            (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        identity.file_known = true;
        return identity;
    }
    identity.known = true;
    if (device.kind() == device_kind::block_device) {
        identity.disk = disk_name_of(handle);
        identity.disk_serial = disk_serial_of(handle);
        identity.disk_sectors = disk_sectors_of(handle);
    }
    return identity;
}

medium_identity medium_identity_of_path(const std::string& path) {
    std::unique_ptr<block_device> device = open_device_for_query(path);
    return device ? medium_identity_of(*device) : medium_identity{};
}
