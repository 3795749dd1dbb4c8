// Conversions between the engine's wide texts, UTF-16 log lines and UTF-8.
#pragma once

#include <string>
#include <string_view>

std::string to_utf8(std::wstring_view text);
std::string utf16_to_utf8(std::u16string_view text);
// Invalid UTF-8 bytes become U+FFFD.
std::wstring from_utf8(std::string_view text);
