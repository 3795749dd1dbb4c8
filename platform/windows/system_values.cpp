// The platform's values on Windows: HANDLEs, GetLastError with its
// FormatMessageW text, device identities.
#include <windows.h>

#include <cstdio>

#include "platform/device_identity.h"
#include "platform/owned_handle.h"
#include "platform/system_failure.h"
#include "platform/windows/win32_support.h"

// INVALID_HANDLE_VALUE marks an owned_handle that holds nothing.
owned_handle::native_type owned_handle::none() {
    return INVALID_HANDLE_VALUE;
}

// Both INVALID_HANDLE_VALUE and null count as empty, since some Win32 calls fail with one and some
// with the other; anything else is closed before the new handle is taken.
void owned_handle::reset(native_type native) noexcept {
    if (native_ != INVALID_HANDLE_VALUE && native_ != nullptr) {
        CloseHandle(native_);
    }
    native_ = native;
}

// Code 0 means no failure and yields an empty record. Because of FORMAT_MESSAGE_ALLOCATE_BUFFER,
// the system allocates the text and writes its pointer into `message`, hence the cast of its
// address; LocalFree releases it.
system_failure system_failure_of(int code) {
    if (code == 0) {
        return {};
    }
    wchar_t* message = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message),
                       0, nullptr);
    std::wstring text = length > 0 && message != nullptr ? std::wstring(message, length) : L"";
    if (message != nullptr) {
        LocalFree(message);
    }
    // The system's texts end in ".\r\n"; a sentence of ours follows them on the same line.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    // A code the system has no text for still gets a message, e.g. 12345 gives "Error 12345".
    if (text.empty()) {
        char fallback[32];
        std::snprintf(fallback, sizeof fallback, "Error %d", code);
        return {code, fallback};
    }
    return {code, narrow(text)};
}

system_failure last_system_failure() {
    return system_failure_of(static_cast<int>(GetLastError()));
}

// Two codes each stand for exists and not_found; every other code is other.
failure_cause cause_of(const system_failure& failure) {
    switch (static_cast<DWORD>(failure.code)) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return failure_cause::exists;
        case ERROR_FILENAME_EXCED_RANGE: return failure_cause::name_too_long;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return failure_cause::not_found;
        default: return failure_cause::other;
    }
}

// One representative code per cause, so cause_of gives the same cause back; other uses
// ERROR_IO_DEVICE, which cause_of also maps to other.
system_failure system_failure_for(failure_cause cause) {
    switch (cause) {
        case failure_cause::exists: return system_failure_of(ERROR_FILE_EXISTS);
        case failure_cause::name_too_long: return system_failure_of(ERROR_FILENAME_EXCED_RANGE);
        case failure_cause::not_found: return system_failure_of(ERROR_FILE_NOT_FOUND);
        case failure_cause::other: break;
    }
    return system_failure_of(ERROR_IO_DEVICE);
}

// Lower-case hex without leading zeros, e.g. 255 gives "ff"; 16 digits at most fit the 32 bytes.
std::string device_identity::text() const {
    if (!known_) {
        return "none";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value_));
    return text;
}
