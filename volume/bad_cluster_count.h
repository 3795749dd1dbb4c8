// The number of clusters marked bad on a volume, counted read-only.
#pragma once

#include <cstdint>
#include <string>

// Opens the volume (a device path or an image path, as a task names it) for
// reading only, shared with other readers, and counts the clusters marked bad
// in either FAT copy. 0 with count set; -1 the volume cannot be opened or is
// refused (the debug output says why); -3 an entry cannot be read; otherwise
// the mount's code.
int32_t count_bad_clusters(const std::wstring& volume_id, int64_t& count);
