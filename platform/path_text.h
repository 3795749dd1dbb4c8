// Small text helpers that the platform files share: path spelling and copying
// a name into a caller's character buffer.
#pragma once

#include <cstdint>
#include <cwchar>
#include <string>

// The path without its trailing "/" characters; "/" itself stays "/".
inline std::string strip_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

inline bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Copies text and its terminating zero into buffer (capacity length
// characters); false, leaving the buffer alone, when it does not fit.
inline bool copy_to_buffer(const std::wstring& text, wchar_t* buffer, uint32_t length) {
    if (buffer == nullptr || text.size() + 1 > length) {
        return false;
    }
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}
