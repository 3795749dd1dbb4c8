/*
 * Glue between the portable layers and Win32. widen and narrow convert UTF-8 to UTF-16 and back
 * for the system calls. errno_for and last_errno turn a system error into an errno value.
 * device_open_path and long_path_form rewrite a path into a form CreateFileW accepts. open_file,
 * handle_length and read_at then open, size and read what that path names. A failed open always
 * records errno through last_errno, so callers can report strerror without calling GetLastError
 * themselves.
 */
#include "platform/windows/win32_support.h"

#include <fcntl.h>
#include <io.h>
#include <winioctl.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>

#include "platform/windows/system_answers.h"
#include "platform/windows/windows_device.h"

std::wstring widen(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    // The first call passes no buffer and returns the count of UTF-16 units needed; the second
    // call fills a string of exactly that size.
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    // This uses the same two-pass sizing as widen. The count is in bytes, so one non-ASCII
    // character can take two to four of them.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

int errno_for(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS: return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_BUSY:
        case ERROR_DRIVE_LOCKED: return EBUSY;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION: return ENOSYS;
        case ERROR_INVALID_PARAMETER:
        case ERROR_NEGATIVE_SEEK: return EINVAL;
        case ERROR_NOT_READY:
        case ERROR_DEVICE_NOT_CONNECTED: return ENXIO;
        case ERROR_OPERATION_ABORTED: return EINTR;
        // Any code not listed falls back to EIO, so callers always get a nonzero errno for a
        // failure.
        default: return EIO;
    }
}

int last_errno() {
    // This must run right after the failing call, before anything else can overwrite the thread's
    // last error.
    const int error = errno_for(GetLastError());
    errno = error;
    return error;
}

std::wstring device_open_path(const std::string& path) {
    std::wstring wide = widen(path);
    for (wchar_t& c : wide) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    // A drive ("E:", "E:\\") names its volume device, as volume ids do.
    if ((wide.size() == 2 || (wide.size() == 3 && wide[2] == L'\\')) && wide[1] == L':' &&
        iswalpha(wide[0])) {
        return L"\\\\.\\" + wide.substr(0, 2);
    }
    // Strips trailing separators, so "C:\dir\\" becomes "C:\dir". The loop stops at a
    // three-character form ending in ":\", which keeps a root's separator.
    while (wide.size() > 1 && wide.back() == L'\\') {
        const bool drive_root = wide.size() == 3 && wide[1] == L':';
        if (drive_root) {
            break;
        }
        wide.pop_back();
    }
    return long_path_form(wide);
}

std::wstring long_path_form(const std::wstring& path) {
    const bool prefixed = path.size() >= 4 && path[0] == L'\\' && path[1] == L'\\' &&
                          (path[2] == L'?' || path[2] == L'.') && path[3] == L'\\';
    // Paths shorter than MAX_PATH (260) are returned unchanged, as are paths that already start
    // with "\\?\" or "\\.\".
    if (path.size() < MAX_PATH || prefixed) {
        return path;
    }
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return path;
    }
    std::wstring full(size, L'\0');
    const DWORD got = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    // With a zero buffer, the first call returns the size including the terminator; the second
    // returns the length without it. A result at or above size means the buffer did not fit, and
    // the original path is kept.
    if (got == 0 || got >= size) {
        return path;
    }
    full.resize(got);
    // A UNC result such as "\\server\share\x" becomes "\\?\UNC\server\share\x"; anything else just
    // gets the "\\?\" prefix.
    if (full.rfind(L"\\\\", 0) == 0) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

HANDLE open_file(const std::wstring& path, DWORD access, DWORD share, DWORD flags) {
    // A volume or disk is the system's to answer for, as its queries are.
    if (flags == 0 && names_device(path)) {
        HANDLE device = system_answers_now().open_device(path.c_str(), access, share);
        if (device == INVALID_HANDLE_VALUE) {
            last_errno();
        }
        return device;
    }
    HANDLE handle = CreateFileW(long_path_form(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        last_errno();
    }
    return handle;
}

bool handle_length(HANDLE handle, bool device, int64_t& length) {
    if (device) {
        GET_LENGTH_INFORMATION info{};
        DWORD returned = 0;
        if (system_answers_now().device_control(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0,
                                                &info, sizeof info, &returned) &&
            returned >= sizeof info) {
            length = info.Length.QuadPart;
            return true;
        }
        return false;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) {
        return false;
    }
    length = size.QuadPart;
    return true;
}

bool read_at(HANDLE handle, int64_t offset, void* buffer, size_t size) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        // The position is split into the low and high 32-bit halves of OVERLAPPED. For example,
        // 0x100000200 gives Offset 0x200 and OffsetHigh 1.
        const uint64_t position = static_cast<uint64_t>(offset) + done;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        // Each request is capped at 1 GiB (1 << 30) so its size fits a DWORD.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
        DWORD moved = 0;
        // A read that moves zero bytes means the end of the file was reached. Returning false here
        // prevents an endless loop on a short file.
        if (!ReadFile(handle, bytes + done, chunk, &moved, &at) || moved == 0) {
            return false;
        }
        done += moved;
    }
    return true;
}
