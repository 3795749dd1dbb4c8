// The longest path the system takes in one call, its terminator counted:
// PATH_MAX on Linux; on Windows 32767 characters, the limit of the "\\?\" form
// that the platform layer gives a long path.
#pragma once

#include <climits>
#include <cstddef>

#ifdef _WIN32
inline constexpr size_t system_path_limit = 32767;
#else
inline constexpr size_t system_path_limit = PATH_MAX;
#endif
