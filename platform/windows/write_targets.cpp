// What a path names and what an opened volume lies on, on Windows: a file is
// its volume's serial number and its file index (GetFileInformationByHandle),
// the same pair for an image a task holds. A drive or volume device has no
// numbers to compare here: a backup file naming one is refused as a device
// whatever it is. Nor is the file behind a drive named (a virtual disk
// attached from a file, a device mapped to a file): such a file is known by
// the drive's boot sector at its start or at a partition's start, and by
// being held open by another program.
#include "platform/write_targets.h"

#include <windows.h>

#include <cerrno>

#include "platform/block_device.h"
#include "platform/image_partitions.h"
#include "platform/windows/win32_support.h"
#include "platform/windows/windows_device.h"

namespace {

void set_file_identity(const BY_HANDLE_FILE_INFORMATION& info, uint64_t& device, uint64_t& inode) {
    device = info.dwVolumeSerialNumber;
    inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

constexpr size_t sector_bytes = 512;

// The sector at offset, or empty when it cannot be read whole.
std::string sector_at(HANDLE handle, int64_t offset) {
    std::string sector(sector_bytes, '\0');
    if (!read_at(handle, offset, sector.data(), sector.size())) {
        return {};
    }
    return sector;
}

// True when another handle holds the file with access that excludes an
// unshared open (a sharing violation), as a program that has it open does.
bool held_by_another_handle(const std::wstring& path) {
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION;
    }
    CloseHandle(handle);
    return false;
}

// The first sector of the file and of each partition its table lists.
std::vector<std::string> leading_sectors_of(const std::wstring& path) {
    std::vector<std::string> sectors;
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return sectors;
    }
    if (std::string first = sector_at(handle, 0); !first.empty()) {
        sectors.push_back(std::move(first));
        for (const image_partition_entry& entry :
             read_image_partitions(handle, image_file_length(handle))) {
            if (std::string sector = sector_at(handle, entry.start); !sector.empty()) {
                sectors.push_back(std::move(sector));
            }
        }
    }
    CloseHandle(handle);
    return sectors;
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
    if (facts.kind == path_facts::regular) {
        facts.held_open = held_by_another_handle(wide);
        facts.leading_sectors = leading_sectors_of(wide);
    }
    return facts;
}

medium_facts examine_medium(const block_device& device) {
    medium_facts facts;
    if (device.kind() == device_kind::block_device) {
        facts.boot_sector = sector_at(device.handle().native(), device.window().start);
        return facts;
    }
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
