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
// Layout: 32 bytes of script (four operations of eight bytes), 64 bytes of
// damage, then the boot sector, the FSInfo sector and the bytes of the FAT,
// copied into both FAT copies of an in-memory volume of bounded size. The
// damage block chooses the medium's length (unknown, near total_sectors, a
// given count of sectors, or the stored sectors; the volume may store more
// than the medium claims), FAT entries of copy 2 that differ from copy 1
// (copy 2 may also start blank), and a small directory tree in the data
// region: entries in the root directory's first cluster and in one
// subdirectory's, naming files and directories by first cluster. The volume
// is mounted and every operation is run: marking clusters or sectors good or
// bad, listing the bad runs, or queries. Checked:
// - a boot sector that claims more sectors than the medium holds is refused;
//   a refused volume is not written;
// - each marking changes only what the byte rule of its direction allows
//   (tests/support/byte_rule.h), listings and queries change nothing, and
//   the whole run nothing but entries between free and bad and the FSInfo
//   free count; nothing is written at or past the medium's end;
// - equal copies stay equal; marking bad touches no cluster that holds data
//   in either copy; a marking bad that succeeded leaves its range bad in
//   both copies;
// - after a marking good that succeeded, the root directory's first
//   cluster, every cluster an entry of either copy links to and the first
//   clusters named by the written directory entries keep their bad marks,
//   and no other cluster of the range stays bad in either copy;
// - listed runs are ordered, inside the range and exactly the clusters bad
//   in either copy; with both copies stored the flush is clean.
bool run_fat32_volume_input(const uint8_t* data, size_t size);

// Text read by the Linux platform layer: the bytes become the mountinfo file
// of a private procfs tree and the dev, uevent and size attributes of a block
// device in a private sysfs tree, which are then read back through the mount
// table, the block-device list and the attribute readers.
bool run_platform_text_input(const uint8_t* data, size_t size);

// Sizes of the volume input.
constexpr size_t fat32_script_bytes = 32;
constexpr size_t fat32_operation_bytes = 8;
constexpr size_t fat32_damage_bytes = 64;
// The in-memory volume holds at most this many sectors (1 MiB); sectors
// beyond it fail to read and write, as on a short device.
constexpr int64_t fat32_volume_sector_cap = 2048;
