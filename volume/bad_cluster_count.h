// The number of clusters marked bad on a volume, counted read-only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/refusal_texts.h"

// Opens the volume (a device path or an image path, as a task names it) for
// reading only, shared with other readers, and counts the clusters marked bad
// in either FAT copy. 0 with count set; volume_open_refused or another open
// failure; fat_entry_unreadable; otherwise the mount's code. why: the reason
// the opening or the count traced (none when it traced none).
int32_t count_bad_clusters(const std::wstring& volume_id, int64_t& count, refusal_reason& why);
