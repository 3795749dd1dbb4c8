// One input of each fuzz target, run through the code it exercises. The fuzz
// targets and the regression tests share these, so a saved crash input is
// replayed exactly as the fuzzer ran it. Each returns false when a property
// that must hold for every input was broken; a crash or a sanitizer report is
// a failure of its own.
#pragma once

#include <cstddef>
#include <cstdint>

// A task text (UTF-8, invalid bytes allowed): split into words, every word
// quoted and split again (it must come back unchanged), then parsed and, when
// parsing succeeds, checked. No thread is started; the logs are silenced.
bool run_task_text_input(const uint8_t* data, size_t size);

// A FAT32 volume given as bytes, followed by a short script of operations.
// Layout: 32 bytes of script (four operations of eight bytes), then the boot
// sector, the FSInfo sector and the bytes of the FAT, copied into both FAT
// copies of an in-memory volume of bounded size. The volume is mounted and
// every operation is run: marking clusters or sectors good or bad, or listing
// the bad runs. Checked: a successful marking leaves every cluster of its
// range in the state asked for; listed runs are ordered, inside the range and
// hold only bad clusters; no write lands outside the FAT copies and the
// FSInfo sector; the two FAT copies are equal after a clean flush.
bool run_fat32_volume_input(const uint8_t* data, size_t size);

// Text read by the Linux platform layer: the bytes become the mountinfo file
// of a private procfs tree and the dev, uevent and size attributes of a block
// device in a private sysfs tree, which are then read back through the mount
// table, the block-device list and the attribute readers.
bool run_platform_text_input(const uint8_t* data, size_t size);

// Sizes of the volume input.
constexpr size_t fat32_script_bytes = 32;
constexpr size_t fat32_operation_bytes = 8;
// The in-memory volume holds at most this many sectors (1 MiB); sectors
// beyond it fail to read and write, as on a short device.
constexpr int64_t fat32_volume_sector_cap = 2048;
