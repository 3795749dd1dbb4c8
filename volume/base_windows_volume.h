// The endpoint over a raw volume (a block device or a disk image file):
// 512-byte sectors numbered from the volume's first sector, and the opening
// and closing of the volume for a task.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/refusal_texts.h"
#include "fat32/io_point.h"
#include "fat32/partition_fat32.h"
#include "platform/block_device.h"
#include "platform/device_records.h"
#include "platform/path_limits.h"

class medium_file;

// Longest volume id that open_volume accepts, in bytes of its UTF-8 form: the
// longest path the system accepts (the limit counts the terminator).
constexpr size_t volume_id_limit = system_path_limit - 1;

// Code a partition's write_back_error gets when the written sectors could not
// be made durable at close.
constexpr int32_t volume_sync_failed = -1;

// Failures of open_volume (and volume_device_path) besides the mount's codes.
constexpr int32_t volume_open_refused = -1;     // the device cannot be opened or is refused
constexpr int32_t volume_id_unusable = -2;      // absent, too short or too long
constexpr int32_t volume_disk_unresolved = -3;  // media_relative set and no disk found

// The refusal-text tag of a refusal of an image name (none: empty).
const char* image_refusal_tag(image_name_refusal::kind_t kind);

// Turns a volume id into the device path that open_volume opens: "X:" (and
// anything after the colon) becomes "\\?\X:" with the letter as given; any other
// id is the path itself. 0, or -2 for an absent id, one shorter than two
// characters or one longer than volume_id_limit (with a debug line saying so):
// volume_id_unusable.
int32_t volume_device_path(const wchar_t* volume_id, std::wstring& device_path);

// The partition object a volume creates and owns; final, so that it is
// destroyed through its own type.
class kr_volume_partition final : public krPartitionFAT32 {};

class kr_base_windows_volume final : public kr_io_point {
public:
    kr_base_windows_volume() = default;
    ~kr_base_windows_volume();
    kr_base_windows_volume(const kr_base_windows_volume&) = delete;
    kr_base_windows_volume& operator=(const kr_base_windows_volume&) = delete;

    // 0 when all 512 bytes were written; -1 when the seek or the write failed
    // or nothing was written; otherwise the count written (1 to 511).
    int write_sector(int64_t sector, const uint8_t* buffer) override;
    // 0 when 512 bytes were read, else -1.
    int read_sector(int64_t sector, uint8_t* buffer) override;
    // Whole sectors of the opened device, image or partition of an image (its
    // length at opening); -1 before the device is open or when its length
    // cannot be read. No transfer reaches past them.
    int64_t medium_sectors() const override { return medium_length; }
    int sync_medium() override { return handle ? handle->sync().code : 0; }
    // One transfer of count sectors: 0 when all arrived, else -1.
    int read_sectors(int64_t first, int64_t count, uint8_t* buffer) override;
    int write_sectors(int64_t first, int64_t count, const uint8_t* buffer) override;
    bool writes_runs() const override { return true; }
    int64_t first_sector_on_medium() const override { return medium_start / kr_sector_size; }
    // Through a second descriptor with O_DIRECT where the medium takes it
    // (see medium_file); within the medium's length only.
    int read_sectors_from_medium(int64_t first, int64_t count, uint8_t* buffer) override;
    int write_sectors_to_medium(int64_t first, int64_t count, const uint8_t* buffer) override;

    // Resolves the disk and partition record, creates the partition object
    // over this volume, opens the device (for reading and writing, or only for
    // reading with read_only_access) with exclusive access and mounts the
    // partition. 0; volume_id_unusable; volume_disk_unresolved when
    // media_relative is set and the disk cannot be resolved; volume_open_refused
    // when the device cannot be opened or is refused; else the mount's code.
    int open_volume(const wchar_t* volume_id, int32_t media_relative);
    // Writes back what the partition still holds and makes it durable. Always 0;
    // a failure shows in partition->write_back_error.
    int close_volume();

    // Set before open_volume by a task that only reads (a listing): the
    // volume is opened read-only and shared with other readers.
    bool read_only_access = false;
    // Set with read_only_access by a dry run of a marking: it is refused
    // where the opening for the marking would be.
    bool dry_run_access = false;
    disk_extent_record disk_extent{};
    partition_info_record partition_info{};
    // Owned; used by the runner through its krVirtualPartition base.
    kr_volume_partition* partition = nullptr;
    // Open after a successful device open.
    std::unique_ptr<block_device> handle;
    // Where sector 0 lies in the device, in bytes: a partition's start for
    // "IMAGE@N", else 0. Every transfer adds it.
    int64_t medium_start = 0;
    int64_t medium_length = -1;
    // Opened at the first transfer to or from the medium itself.
    std::shared_ptr<medium_file> medium;

    // Why the opening, the mount or the closing refused or failed, and then
    // what the partition met while the volume was open.
    refusal_record reasons() const;

private:
    // Traces a refusal or failure of the opening or closing and records it.
    void refuse(refusal_reason reason, const wchar_t* message);
    // The closing lines of every failed opening; the system's error text
    // follows when a system call failed (error not 0).
    void open_failed(const system_failure& error);

    refusal_record own_reasons;
    // Whether the device's position lies within the volume's sectors.
    bool positioned_within_medium() const;
};
