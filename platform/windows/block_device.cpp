// Devices and image files on Windows: a system handle carried as a C run-time
// descriptor, transfers with SetFilePointerEx, ReadFile and WriteFile, and
// the volume lock that raw writes to a mounted volume need.
#include "platform/block_device.h"

#include <windows.h>
// winioctl.h needs the types of windows.h before it.
#include <io.h>
#include <winioctl.h>

#include <algorithm>
#include <cerrno>

#include "platform/windows/system_answers.h"
#include "platform/windows/win32_support.h"
#include "platform/windows/windows_device.h"

bool is_foreign_device_path(const std::string&) {
    // Drive and volume paths are this system's own.
    return false;
}

bool names_device(const std::wstring& path) {
    if (path.size() < 6 || path[0] != L'\\' || path[1] != L'\\' ||
        (path[2] != L'?' && path[2] != L'.') || path[3] != L'\\') {
        return false;
    }
    const std::wstring rest = path.substr(4);
    if (rest.size() == 2 && rest[1] == L':') {
        return true;
    }
    const auto starts = [&](const wchar_t* prefix) {
        return _wcsnicmp(rest.c_str(), prefix, wcslen(prefix)) == 0;
    };
    return (starts(L"Volume{") && rest.find(L'\\') == std::wstring::npos) ||
           starts(L"PHYSICALDRIVE") || starts(L"GLOBALROOT\\");
}

owned_handle open_path(const std::string& path, int flags) {
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return {};
    }
    const std::wstring wide = device_open_path(path);
    const bool writing = (flags & 3) != 0;  // O_WRONLY or O_RDWR
    const DWORD access = GENERIC_READ | (writing ? GENERIC_WRITE : 0);
    owned_handle handle(
        open_file(wide, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    if (!handle) {
        return {};
    }
    // A pipe is never a medium, and a read from it may wait for ever.
    if (GetFileType(handle.native()) == FILE_TYPE_PIPE) {
        handle.reset();
        SetLastError(ERROR_BAD_FILE_TYPE);
        return {};
    }
    return handle;
}

namespace {

// "\\.\pipe\NAME" and "\\?\pipe\NAME": a named pipe, told by its name
// so that the question connects to no pipe server.
bool names_pipe(const std::wstring& path) {
    return path.size() > 9 && path[0] == L'\\' && path[1] == L'\\' &&
           (path[2] == L'.' || path[2] == L'?') && path[3] == L'\\' &&
           _wcsnicmp(path.c_str() + 4, L"pipe\\", 5) == 0;
}

}  // namespace

unusable_path unusable_path_kind(const std::string& path) {
    if (path.empty()) {
        return unusable_path::none;
    }
    const std::wstring wide = device_open_path(path);
    if (names_pipe(wide)) {
        return unusable_path::fifo;
    }
    if (names_device(wide)) {
        return unusable_path::none;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return unusable_path::folder;
    }
    // No access asked: the handle only answers what the name is ("NUL",
    // "COM1" and the console are character devices).
    const HANDLE handle =
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return unusable_path::none;
    }
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    if (type == FILE_TYPE_PIPE) {
        return unusable_path::fifo;
    }
    return type == FILE_TYPE_CHAR ? unusable_path::character_device : unusable_path::none;
}

windows_device::windows_device(owned_handle handle, device_kind kind)
    : block_device(std::move(handle), kind) {}

windows_device::~windows_device() {
    HANDLE handle = block_device::handle().native();
    if (locked_ && handle != INVALID_HANDLE_VALUE) {
        DWORD returned = 0;
        system_answers_now().device_control(handle, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0,
                                            &returned);
    }
}

bool windows_device::lock_volume() {
    DWORD returned = 0;
    if (!system_answers_now().device_control(handle().native(), FSCTL_LOCK_VOLUME, nullptr, 0,
                                             nullptr, 0, &returned)) {
        return false;
    }
    locked_ = true;
    return true;
}

int64_t windows_device::write(const void* buffer, int64_t size) {
    // The file system keeps its own view of a mounted volume: take it off
    // before the first raw write, so that it rereads the FAT afterwards.
    if (kind() == device_kind::block_device && locked_ && !dismounted_) {
        DWORD returned = 0;
        if (!system_answers_now().device_control(handle().native(), FSCTL_DISMOUNT_VOLUME, nullptr,
                                                 0, nullptr, 0, &returned)) {
            last_errno();
            return -1;
        }
        dismounted_ = true;
    }
    return block_device::write(buffer, size);
}

std::unique_ptr<block_device> make_device(owned_handle handle, device_kind kind) {
    return std::make_unique<windows_device>(std::move(handle), kind);
}

std::unique_ptr<block_device> make_block_device(owned_handle owned) {
    BY_HANDLE_FILE_INFORMATION info{};
    const HANDLE handle = owned.native();
    if (!owned) {
        return nullptr;
    }
    // A volume or disk device answers the length query; a file has a size.
    int64_t length = 0;
    device_kind kind = device_kind::other;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        // A character device ("NUL", a serial port, the console) holds no volume.
        kind = device_kind::other;
    } else if (GetFileInformationByHandle(handle, &info) &&
               (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
               !handle_length(handle, true, length)) {
        kind = device_kind::image_file;
    } else {
        kind = device_kind::block_device;
    }
    return make_device(std::move(owned), kind);
}

bool block_device::seek(int64_t offset) {
    if (offset < 0) {
        return false;
    }
    position_ = offset;
    return true;
}

namespace {

bool move_to(HANDLE handle, int64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    if (!SetFilePointerEx(handle, to, nullptr, FILE_BEGIN)) {
        last_errno();
        return false;
    }
    return true;
}

// Transfers of at most this many bytes per call, as DWORD counts allow.
constexpr int64_t max_transfer = 1 << 30;

}  // namespace

int64_t block_device::read(void* buffer, int64_t size) {
    const HANDLE handle = block_device::handle().native();
    if (handle == INVALID_HANDLE_VALUE || !move_to(handle, position_)) {
        return -1;
    }
    DWORD moved = 0;
    if (!ReadFile(handle, buffer, static_cast<DWORD>(std::min(size, max_transfer)), &moved,
                  nullptr)) {
        last_errno();
        return -1;
    }
    position_ += moved;
    return moved;
}

int64_t block_device::write(const void* buffer, int64_t size) {
    const HANDLE handle = block_device::handle().native();
    if (handle == INVALID_HANDLE_VALUE || !move_to(handle, position_)) {
        return -1;
    }
    DWORD moved = 0;
    if (!WriteFile(handle, buffer, static_cast<DWORD>(std::min(size, max_transfer)), &moved,
                   nullptr)) {
        last_errno();
        return -1;
    }
    position_ += moved;
    return moved;
}

system_failure block_device::sync() {
    const HANDLE handle = block_device::handle().native();
    if (handle == INVALID_HANDLE_VALUE) {
        return system_failure_of(ERROR_INVALID_HANDLE);
    }
    if (FlushFileBuffers(handle)) {
        return {};
    }
    // A handle opened for reading only cannot be flushed, and wrote nothing.
    return GetLastError() == ERROR_ACCESS_DENIED ? system_failure{} : last_system_failure();
}

std::unique_ptr<block_device> open_device_for_query(const std::string& path) {
    owned_handle handle = open_path(path, 0);
    if (handle && names_device(device_open_path(path)) &&
        GetFileType(handle.native()) == FILE_TYPE_DISK) {
        // A volume or disk stays a device when it cannot tell its length (a
        // card reader without a card): it is never taken for a file.
        return make_device(std::move(handle), device_kind::block_device);
    }
    if (handle) {
        return make_block_device(std::move(handle));
    }
    std::optional<image_partition_name> name = image_partition_named_by(path);
    if (!name || !(handle = open_path(name->image, 0))) {
        return nullptr;
    }
    std::unique_ptr<block_device> device = make_device(std::move(handle), device_kind::image_file);
    if (!give_partition_window(*device, name->number)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return device;
}

system_failure path_open_error(const std::string& path) {
    if (open_path(path, 0)) {
        return {};
    }
    const system_failure error = last_system_failure();
    std::optional<image_partition_name> name = image_partition_named_by(path);
    if (!name) {
        return error;
    }
    if (open_path(name->image, 0)) {
        return {};
    }
    return last_system_failure();
}

std::optional<int64_t> device_length(const block_device& device) {
    const HANDLE handle = device.handle().native();
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    int64_t length = 0;
    if (device.kind() == device_kind::block_device) {
        // A device whose length cannot be asked has none: its size is never guessed.
        if (!handle_length(handle, true, length)) {
            return std::nullopt;
        }
        return length;
    }
    if (device.kind() != device_kind::image_file || !handle_length(handle, false, length)) {
        return std::nullopt;
    }
    return window_length(device.window(), length);
}
