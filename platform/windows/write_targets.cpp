// What a path names and what an opened volume lies on, on Windows: a file is
// its volume's serial number and its file index (GetFileInformationByHandle),
// the same pair for an image a task holds. A drive or volume device has no
// numbers to compare here: a backup file naming one is refused as a device
// whatever it is.
#include "platform/write_targets.h"

#include <windows.h>

#include <cerrno>

#include "platform/block_device.h"
#include "platform/windows/win32_support.h"
#include "platform/windows/windows_device.h"

namespace {

void set_file_identity(const BY_HANDLE_FILE_INFORMATION& info, uint64_t& device, uint64_t& inode) {
    device = info.dwVolumeSerialNumber;
    inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

}  // namespace

path_facts examine_path(const std::string& path) {
    path_facts facts;
    const std::wstring wide = device_open_path(path);
    if (path.empty()) {
        return facts;
    }
    if (names_device(wide)) {
        facts.kind = path_facts::block_device;
        return facts;
    }
    // Attributes only: such a handle is given even for a file another
    // handle holds without sharing, as a task holds its image.
    const HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            facts.error = system_failure_of(static_cast<int>(error));
        }
        return facts;
    }
    const DWORD type = GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (type == FILE_TYPE_PIPE) {
        facts.kind = path_facts::fifo;
    } else if (type == FILE_TYPE_CHAR) {
        facts.kind = path_facts::char_device;
    } else if (!GetFileInformationByHandle(handle, &info)) {
        facts.error = last_system_failure();
    } else {
        facts.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? path_facts::directory
                                                                        : path_facts::regular;
        set_file_identity(info, facts.device, facts.inode);
    }
    CloseHandle(handle);
    return facts;
}

medium_facts examine_medium(const block_device& device) {
    medium_facts facts;
    if (device.kind() != device_kind::image_file) {
        return facts;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(device.handle().native(), &info)) {
        facts.image = true;
        set_file_identity(info, facts.image_device, facts.image_inode);
        facts.partition_number = device.window().partition_number;
    }
    return facts;
}
