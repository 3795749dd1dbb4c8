// Drive letters: Windows names a drive by its letter and a colon ("C:");
// Linux has no drive letters, so there a word like "a:" is a file name.
#pragma once

#include <string_view>

#ifdef _WIN32
inline constexpr bool system_has_drive_letters = true;
#else
inline constexpr bool system_has_drive_letters = false;
#endif

// Whether word is a drive written as a task text's volume takes it: two
// characters, the second a colon. Never on a system without drive letters.
inline bool is_drive_word(std::wstring_view word) {
    return system_has_drive_letters && word.size() == 2 && word[1] == L':';
}

// Whether a volume id starts with a drive letter and a colon ("C:", "c:\"),
// which opens that drive's device. Never on a system without drive letters.
inline bool starts_with_drive_letter(std::wstring_view id) {
    if (!system_has_drive_letters || id.size() < 2 || id[1] != L':') {
        return false;
    }
    const wchar_t ch = id[0];
    return (ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z');
}
