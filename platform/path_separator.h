// The character that ends a root directory, a mount path or a volume name in
// the system's own spelling: "\" on Windows, "/" elsewhere.
#pragma once

#ifdef _WIN32
inline constexpr wchar_t path_separator = L'\\';
#else
inline constexpr wchar_t path_separator = L'/';
#endif
