// Helpers that the Windows platform files share: UTF-8 and UTF-16 paths and
// the error number that stands for a system error where a contract still
// speaks in error numbers (the state files).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// UTF-8 to UTF-16 and back (MultiByteToWideChar, WideCharToMultiByte).
std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);

// The error number that the layers above give to strerror for a system error
// (ERROR_FILE_NOT_FOUND -> ENOENT, ERROR_SHARING_VIOLATION -> EBUSY, ...); EIO
// for one without a closer match.
int errno_for(DWORD error);
// The same for GetLastError(), which it also puts into errno.
int last_errno();

// A path as CreateFileW wants it: "/" as "\", trailing separators gone (a
// volume GUID path without its last "\" names the volume device rather than its
// root folder), and a drive ("E:", "E:\") as its device "\\.\E:".
std::wstring device_open_path(const std::string& path);

// A file path as the system takes it at any length: one of MAX_PATH (260)
// characters or more made absolute and given the "\\?\" form ("\\?\C:\...",
// "\\?\UNC\server\share\..."), which the system takes up to 32767 characters;
// a shorter one, or one already in a device or "\\?\" form, as it is.
std::wstring long_path_form(const std::wstring& path);

// CreateFileW with the usual flags (the path in its long form);
// INVALID_HANDLE_VALUE and errno set on failure.
HANDLE open_file(const std::wstring& path, DWORD access, DWORD share, DWORD flags = 0);

// The length of an open file (GetFileSizeEx) or of a disk or volume device
// (IOCTL_DISK_GET_LENGTH_INFO); none when neither answers.
bool handle_length(HANDLE handle, bool device, int64_t& length);

// ReadFile/WriteFile at an offset, all of size bytes: true when all moved.
bool read_at(HANDLE handle, int64_t offset, void* buffer, size_t size);
