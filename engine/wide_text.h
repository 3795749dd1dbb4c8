// Conversions between the engine's wide texts, UTF-16 log lines and UTF-8.
#pragma once

#include <string>
#include <string_view>

std::string to_utf8(std::wstring_view text);
std::string utf16_to_utf8(std::u16string_view text);
// Invalid UTF-8 bytes become U+FFFD.
std::wstring from_utf8(std::string_view text);

// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view text);
// The text as a user may read it on a terminal: control characters become
// "\n", "\r", "\t" or "\xNN" (ESC is "\x1B"), and, in the narrow form,
// bytes that are not valid UTF-8 become "\xNN"; everything else stays.
std::wstring escaped_controls(std::wstring_view text);
std::string escaped_bytes(std::string_view text);
