// The label a FAT volume keeps in its root directory, which is where the
// system reads a mounted volume's label from (a label set by the system
// itself is written there only; the boot sector may still say NO NAME).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <windows.h>

// The raw bytes of the root directory's volume-label entry (trailing blanks
// removed) of the FAT volume whose boot sector is given and which starts
// `start` bytes into the file or device; nothing when there is no such entry
// or the directory cannot be read.
std::optional<std::string> fat_root_label(HANDLE handle, int64_t start, const uint8_t* boot,
                                          bool fat32);
