// Files kept for the user on Windows: backups below %LOCALAPPDATA%, written
// through a temporary file made durable with FlushFileBuffers and put in place
// with MoveFileExW write-through.
#include "platform/state_files.h"

#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/windows/win32_support.h"

namespace {

// The system's own number of the last failed call.
int last_code() {
    return static_cast<int>(GetLastError());
}

std::wstring environment(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(got < size ? got : 0);
    return value;
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 2 && path.size() > 1 && path[1] == ':') {
        return path.substr(0, 3);
    }
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

int write_all(HANDLE handle, const std::string& contents) {
    size_t done = 0;
    while (done < contents.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(contents.size() - done, 1u << 30));
        DWORD moved = 0;
        if (!WriteFile(handle, contents.data() + done, chunk, &moved, nullptr)) {
            return last_code();
        }
        done += moved;
    }
    return 0;
}

}  // namespace

std::string backup_directory() {
    const std::wstring local = environment(L"LOCALAPPDATA");
    if (local.empty()) {
        return {};
    }
    return narrow(local) + "\\Quorvane\\backups";
}

std::string backup_directory_missing() {
    return "the environment variable LOCALAPPDATA (the local application data folder) is not "
           "set";
}

static int make_directories_code(const std::string& path) {
    if (path.empty()) {
        return ERROR_FILE_NOT_FOUND;
    }
    const std::wstring wide = long_path_form(widen(path));
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ERROR_DIRECTORY;
    }
    const std::string parent = parent_of(path);
    if (parent != path && !(parent.size() <= 3 && parent.size() >= 2 && parent[1] == ':') &&
        !(parent.size() == 1 && is_separator(parent[0]))) {
        if (const int error = make_directories_code(parent); error != 0) {
            return error;
        }
    }
    if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return last_code();
    }
    return 0;
}

// A name in the device namespace ("\\.\NUL", as the system makes of NUL, CON,
// COM1 or aux.txt, and "\\.\pipe\NAME"): a character device or a pipe is
// written through in place, as nothing can be renamed over it; anything else
// there is never written. 0, or why not.
static int write_device_in_place(const std::wstring& target, const std::string& contents) {
    const HANDLE handle =
        CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A device name that names no device here (COM7 on a computer
        // without that port, CON in a process without a console) is said as
        // such, not as a missing file or a bad handle.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                       error == ERROR_INVALID_HANDLE
                   ? ERROR_BAD_UNIT
                   : static_cast<int>(error);
    }
    const DWORD type = GetFileType(handle);
    int error = type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE ? write_all(handle, contents)
                                                                 : ERROR_ALREADY_EXISTS;
    if (!CloseHandle(handle) && error == 0) {
        error = last_code();
    }
    return error;
}

static bool in_device_namespace(const std::wstring& path) {
    return path.rfind(L"\\\\.\\", 0) == 0;
}

static int write_file_durably_code(const std::string& path, const std::string& contents,
                                   bool keep_existing) {
    const std::wstring plain = widen(path);
    if (in_device_namespace(plain) || in_device_namespace(widen(absolute_path(path)))) {
        return keep_existing ? ERROR_FILE_EXISTS : write_device_in_place(plain, contents);
    }
    const std::wstring target = long_path_form(plain);
    std::wstring temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // A file name holds at most 255 characters: a name too long to take the
    // temporary's ending is cut first, so that the temporary name fits
    // whenever the name itself does.
    constexpr size_t longest_name = 255;
    const size_t separator = target.find_last_of(L"\\/");
    const size_t name_at = separator == std::wstring::npos ? 0 : separator + 1;
    for (unsigned attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        const std::wstring ending = L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(GetTickCount64() + attempt);
        std::wstring stem = target;
        if (target.size() - name_at + ending.size() > longest_name) {
            stem.resize(name_at + longest_name - ending.size());
        }
        temporary = stem + ending;
        handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            return last_code();
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return ERROR_FILE_EXISTS;
    }
    int error = write_all(handle, contents);
    if (error == 0 && !FlushFileBuffers(handle)) {
        error = last_code();
    }
    if (!CloseHandle(handle) && error == 0) {
        error = last_code();
    }
    if (error == 0) {
        // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
        const DWORD flags =
            MOVEFILE_WRITE_THROUGH | (keep_existing ? 0 : MOVEFILE_REPLACE_EXISTING);
        if (!MoveFileExW(temporary.c_str(), target.c_str(), flags)) {
            error = last_code();
        }
    }
    if (error != 0) {
        DeleteFileW(temporary.c_str());
    }
    return error;
}

// The process id of a temporary file's name, "NAME.tmp-PID-TICKS", and its
// NAME; false when the name is no temporary file's.
static bool parse_temporary(const std::string& name, std::string& stands_for, DWORD& pid) {
    const size_t dash = name.rfind('-');
    const size_t at = dash == std::string::npos ? std::string::npos : name.rfind(".tmp-", dash);
    if (at == std::string::npos || at == 0) {
        return false;
    }
    const std::string digits_pid = name.substr(at + 5, dash - at - 5);
    const std::string digits_ticks = name.substr(dash + 1);
    const auto all_digits = [](const std::string& text) {
        return !text.empty() && text.size() <= 20 &&
               text.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!all_digits(digits_pid) || !all_digits(digits_ticks) || digits_pid.size() > 10) {
        return false;
    }
    const unsigned long long value = std::stoull(digits_pid);
    if (value > 0xFFFFFFFFull) {
        return false;
    }
    pid = static_cast<DWORD>(value);
    stands_for = name.substr(0, at);
    return true;
}

// Whether the process that wrote a temporary file is gone: its name carries
// its id, and a process that still runs (or whose state cannot be told) keeps
// its file.
static bool process_is_gone(DWORD pid) {
    if (pid == GetCurrentProcessId()) {
        return false;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
}

static std::vector<std::string> remove_interrupted_writes_in(
    const std::string& folder, const std::function<bool(std::string_view name)>& ours) {
    std::vector<std::string> removed;
    const std::wstring base = widen(folder);
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((base + L"\\*.tmp-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return removed;
    }
    do {
        const DWORD attributes = found.dwFileAttributes;
        if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            continue;
        }
        const std::string name = narrow(found.cFileName);
        std::string stands_for;
        DWORD pid = 0;
        if (parse_temporary(name, stands_for, pid) && ours(stands_for) && process_is_gone(pid) &&
            DeleteFileW((base + L"\\" + found.cFileName).c_str())) {
            removed.push_back(name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return removed;
}

static int read_whole_file_code(const std::string& path, std::string& contents, size_t limit) {
    contents.clear();
    HANDLE handle = open_file(widen(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_code();
    }
    char block[65536];
    int error = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle, block, sizeof block, &got, nullptr)) {
            error = last_code();
            break;
        }
        if (got == 0) {
            break;
        }
        if (contents.size() + got > limit) {
            error = ERROR_FILE_TOO_LARGE;
            break;
        }
        contents.append(block, got);
    }
    CloseHandle(handle);
    return error;
}

static int read_file_in_pieces_code(const std::string& path,
                                    const std::function<bool(std::string_view piece)>& give) {
    HANDLE handle = open_file(widen(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_code();
    }
    std::vector<char> block(65536);
    int error = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle, block.data(), static_cast<DWORD>(block.size()), &got, nullptr)) {
            // The writer of a pipe closing is its end, as on other systems.
            if (GetLastError() != ERROR_BROKEN_PIPE) {
                error = last_code();
            }
            break;
        }
        if (got == 0 || !give(std::string_view(block.data(), got))) {
            break;
        }
    }
    CloseHandle(handle);
    return error;
}

utc_time utc_now() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    char iso[32];
    char compact[32];
    std::snprintf(iso, sizeof iso, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    std::snprintf(compact, sizeof compact, "%04u%02u%02uT%02u%02u%02uZ", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    return {iso, compact};
}

std::string absolute_path(const std::string& path) {
    const std::wstring wide = widen(path);
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return path;
    }
    std::wstring full(size, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (got == 0 || got >= size) {
        return path;
    }
    full.resize(got);
    return narrow(full);
}

system_failure make_directories(const std::string& path) {
    return system_failure_of(make_directories_code(path));
}

system_failure write_file_durably(const std::string& path, const std::string& contents,
                                  bool keep_existing) {
    return system_failure_of(write_file_durably_code(path, contents, keep_existing));
}

system_failure read_whole_file(const std::string& path, std::string& contents, size_t limit) {
    return system_failure_of(read_whole_file_code(path, contents, limit));
}

system_failure read_file_in_pieces(const std::string& path,
                                   const std::function<bool(std::string_view piece)>& give) {
    return system_failure_of(read_file_in_pieces_code(path, give));
}

// A temporary file's name carries its writer's process id: another process
// tells a live write's file from a leftover without a lock on the folder.
system_failure write_own_file_durably(const std::string& path, const std::string& contents) {
    return system_failure_of(write_file_durably_code(path, contents, true));
}

std::vector<std::string> remove_interrupted_writes(
    const std::string& folder, const std::function<bool(std::string_view name)>& ours) {
    return remove_interrupted_writes_in(folder, ours);
}
