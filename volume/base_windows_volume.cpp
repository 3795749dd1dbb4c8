/*
 * Implements the sector endpoint over a raw device or image. open_volume turns the id into a
 * device path, resolves the disk and partition records, creates the owned partition object
 * pointing back at this volume, opens the device with the access flags and mounts the partition.
 * Every transfer is offset by medium_start and bounded by medium_length once that is known.
 * Refusals are traced and kept in own_reasons, and reasons() adds the partition's own to them.
 * close_volume flushes and closes the partition, then syncs the device and reports a failed sync
 * through the partition's write_back_error.
 */
#include "volume/base_windows_volume.h"

#include <cstring>
#include <cwchar>
#include <limits>
#include <optional>
#include <utility>

#include "engine/debug_output.h"
#include "engine/refusal_texts.h"
#include "engine/wide_text.h"
#include "platform/drive_letters.h"
#include "volume/device_queries.h"

namespace {

// The largest sector whose byte offset still fits in int64_t. The bounds checks subtract the
// medium's start in sectors so that start plus offset cannot overflow.
constexpr int64_t last_addressable_sector = std::numeric_limits<int64_t>::max() / kr_sector_size;

// Positions the device for a transfer at the volume's sector (the volume
// starting `start` bytes into the device); the sentinel leaves it where it is.
bool seek_to(block_device& device, int64_t start, int64_t sector) {
    // The sentinel keeps the position where the last transfer ended, so sequential single-sector
    // transfers need no seek.
    if (sector == kr_current_position) {
        return true;
    }
    // Refuses negative sectors and any sector whose byte offset, added to start, would pass the
    // int64_t range.
    if (sector < 0 || sector > (last_addressable_sector - start / kr_sector_size)) {
        return false;
    }
    return device.seek(start + sector * kr_sector_size);
}

// "a (pid 1), b (pid 2)": every holder on one line, the value of one placeholder.
std::string holders_line(const std::vector<open_file_holder>& holders) {
    std::string line;
    for (const open_file_holder& holder : holders) {
        // The separator goes only between holders, so an empty list gives an empty string.
        line += (line.empty() ? "" : ", ") + describe_holder(holder);
    }
    return line;
}

// The reason of a refused device opening and the message its trace line
// gives; none for none.
std::pair<refusal_reason, const wchar_t*> device_refusal_reason(
    const device_open_failure& failure) {
    namespace tags = refusal_tags;
    // Each case pairs a refusal tag with the placeholder values it needs. The none case falls
    // through to an empty reason, and the caller skips it through recorded().
    switch (failure.refusal) {
        case device_refusal::mounted: {
            refusal_reason reason{tags::mounted, {}};
            // The mount path is added only when it is known, so this reason may carry no value.
            if (!failure.mount_path.empty()) {
                reason.values.push_back(failure.mount_path);
            }
            return {reason, L"Volume is mounted"};
        }
        case device_refusal::in_use:
            return {{tags::in_use, {}}, L"Volume is in use by another program"};
        case device_refusal::locked: {
            refusal_reason reason{tags::image_locked, {}};
            if (!failure.lock_holders.empty()) {
                reason.values.push_back(holders_line(failure.lock_holders));
            }
            return {reason, L"Image is locked by another program"};
        }
        case device_refusal::backing_locked:
            // Always three values: loop device, backing file, then the holders, or "another
            // program" when no holder was found.
            return {{tags::backing_file_locked,
                     {failure.loop_device, failure.backing_file,
                      failure.lock_holders.empty() ? std::string("another program")
                                                   : holders_line(failure.lock_holders)}},
                    L"The loop device's backing file is locked by another program"};
        case device_refusal::loop_attached:
            return {{tags::loop_attached, {}}, L"Image is attached to a loop device"};
        case device_refusal::open_for_writing: {
            refusal_reason reason{tags::open_for_writing, {}};
            // Each writer becomes a separate value rather than one joined line.
            for (const open_file_holder& writer : failure.writers) {
                reason.values.push_back(describe_holder(writer));
            }
            return {reason, L"Volume is open for writing by another program"};
        }
        case device_refusal::read_only: return {{tags::read_only, {}}, L"Volume is read-only"};
        case device_refusal::image_name:
            return {{image_refusal_tag(failure.image.kind),
                     image_name_refusal_values(failure.image)},
                    L"Image holds no such volume"};
        case device_refusal::length_unknown:
            return {{tags::length_unknown, {}}, L"Volume length cannot be read"};
        case device_refusal::none: break;
    }
    return {{}, nullptr};
}

}  // namespace

void kr_base_windows_volume::refuse(refusal_reason reason, const wchar_t* message) {
    // Tracing before recording keeps the trace lines in the order the refusals happen.
    trace_refusal(reason, message);
    own_reasons.traced(std::move(reason));
}

void kr_base_windows_volume::open_failed(const system_failure& error) {
    refusal_reason reason{refusal_tags::cannot_open, {}};
    // The system text is attached only when a call failed, so open_failed({}) after a failed mount
    // records cannot_open alone.
    if (error.failed()) {
        reason.system_error = error.text;
    }
    refuse(std::move(reason), L"Cant open windows volume");
}

refusal_record kr_base_windows_volume::reasons() const {
    // The volume's own reasons come first, followed by the partition's when a partition exists.
    refusal_record met = own_reasons;
    if (partition != nullptr) {
        met.take(partition->reasons);
    }
    return met;
}

const char* image_refusal_tag(image_name_refusal::kind_t kind) {
    switch (kind) {
        case image_name_refusal::partitioned: return refusal_tags::image_partitioned;
        case image_name_refusal::no_partition_table: return refusal_tags::image_without_table;
        case image_name_refusal::no_partition: return refusal_tags::image_without_partition;
        case image_name_refusal::not_fat32: return refusal_tags::image_partition_not_fat32;
        case image_name_refusal::extended: return refusal_tags::image_extended_partition;
        case image_name_refusal::large_sector_gpt: return refusal_tags::image_large_sector_table;
        case image_name_refusal::none: break;
    }
    // An empty tag for none or any unlisted kind.
    return "";
}

int32_t volume_device_path(const wchar_t* volume_id, std::wstring& device_path) {
    device_path.clear();
    if (volume_id == nullptr) {
        return volume_id_unusable;
    }
    const size_t length = std::wcslen(volume_id);
    // An id shorter than two characters cannot hold a drive letter and colon.
    if (length < 2) {
        return volume_id_unusable;
    }
    // The limit counts UTF-8 bytes rather than wide characters, so a non-ASCII id is refused at
    // fewer characters.
    const size_t bytes = to_utf8(volume_id).size();
    if (bytes > volume_id_limit) {
        debug_output(from_utf8("Volume id refused for its length (" + std::to_string(bytes) +
                               " bytes): " + system_failure_for(failure_cause::name_too_long).text +
                               "\n")
                         .c_str());
        return volume_id_unusable;
    }
    // Only the letter and colon are kept: "C:\dir" becomes "\\?\C:".
    if (starts_with_drive_letter(volume_id)) {
        device_path = L"\\\\?\\";
        device_path += volume_id[0];
        device_path += L':';
    } else {
        device_path = volume_id;
    }
    return 0;
}

kr_base_windows_volume::~kr_base_windows_volume() {
    // The partition is owned through a raw pointer; handle and medium release through their smart
    // pointers.
    delete partition;
}

bool kr_base_windows_volume::positioned_within_medium() const {
    // The offset is taken from the volume's first byte. With medium_start 1048576 and position
    // 1049088, the offset is 512, which is sector 1. An unknown length (below 0) only bounds the
    // start.
    const int64_t offset = handle->position() - medium_start;
    return offset >= 0 && (medium_length < 0 || offset / kr_sector_size < medium_length);
}

int kr_base_windows_volume::write_sector(int64_t sector, const uint8_t* buffer) {
    if (!handle || !seek_to(*handle, medium_start, sector)) {
        return -1;
    }
    // Never write past the end of the medium: an image file would grow, and a
    // partition's neighbour would be overwritten.
    if (!positioned_within_medium()) {
        return -1;
    }
    const int64_t moved = handle->write(buffer, kr_sector_size);
    if (moved == kr_sector_size) {
        return 0;
    }
    // A negative result or one above the sector size is a failure; 1 to 511 is returned as the
    // partial count.
    if (moved <= 0 || moved > kr_sector_size) {
        return -1;
    }
    return static_cast<int>(moved);
}

int kr_base_windows_volume::read_sector(int64_t sector, uint8_t* buffer) {
    if (!handle || !seek_to(*handle, medium_start, sector) || !positioned_within_medium()) {
        return -1;
    }
    // A short read fails as a whole, unlike write_sector, which reports partial counts.
    return handle->read(buffer, kr_sector_size) == kr_sector_size ? 0 : -1;
}

int kr_base_windows_volume::read_sectors(int64_t first, int64_t count, uint8_t* buffer) {
    // These checks keep first + count within the addressable sectors and the transfer's byte count
    // within int64_t. No position sentinel is accepted. With medium_length 100, first 98 passes
    // with count 2 and fails with count 3.
    const int64_t last = last_addressable_sector - medium_start / kr_sector_size;
    if (!handle || first < 0 || count <= 0 || count > last / 2 || first > last - count ||
        (medium_length >= 0 && first + count > medium_length) ||
        !handle->seek(medium_start + first * kr_sector_size)) {
        return -1;
    }
    const int64_t bytes = count * kr_sector_size;
    return handle->read(buffer, bytes) == bytes ? 0 : -1;
}

int kr_base_windows_volume::write_sectors(int64_t first, int64_t count, const uint8_t* buffer) {
    // As read_sectors: never past the end of the medium.
    const int64_t last = last_addressable_sector - medium_start / kr_sector_size;
    if (!handle || first < 0 || count <= 0 || count > last / 2 || first > last - count ||
        (medium_length >= 0 && first + count > medium_length) ||
        !handle->seek(medium_start + first * kr_sector_size)) {
        return -1;
    }
    const int64_t bytes = count * kr_sector_size;
    // All or nothing: a short write is -1 rather than a partial count.
    return handle->write(buffer, bytes) == bytes ? 0 : -1;
}

int kr_base_windows_volume::open_volume(const wchar_t* volume_id, int32_t media_relative) {
    std::wstring device_path;
    // Every path failure is reported as volume_id_unusable, whatever the helper returned.
    if (volume_device_path(volume_id, device_path) != 0) {
        return volume_id_unusable;
    }

    const int32_t resolved = resolve_physical_media(device_path.c_str(), disk_extent, nullptr);
    // The query has already traced this case, so the reason is only recorded, not traced again.
    if (resolved == media_query_unopened) {
        // Its trace is written; the trace's order is the query's own.
        own_reasons.traced({refusal_tags::unreadable, {}});
    }
    // An unresolved disk is fatal only for media-relative opens; otherwise it leaves a debug line
    // and the opening goes on.
    if (resolved < 0) {
        if (media_relative != 0) {
            refuse({refusal_tags::disk_unresolved, {}}, L"Cant resolve physical media");
            return volume_disk_unresolved;
        }
        debug_output(L"Cant resolve physical media\n");
    }

    // A missing partition record is not fatal either.
    if (read_partition_info(device_path.c_str(), partition_info) != 0) {
        debug_output(L"Cant resolve partition info\n");
    }

    // Replaces any partition from an earlier opening. endpoint lets the partition transfer its
    // sectors through this volume.
    delete partition;
    partition = new kr_volume_partition();
    partition->endpoint = this;

    device_open_failure failure;
    // dry_run_access wins over read_only_access when both are set.
    handle = open_device_for_task(to_utf8(device_path),
                                  dry_run_access     ? device_access::dry_run
                                  : read_only_access ? device_access::read_only
                                                     : device_access::read_write,
                                  failure);
    if (!handle) {
        // Any specific refusal is traced first, and open_failed then always adds cannot_open, so a
        // refused opening records two reasons.
        if (auto [reason, message] = device_refusal_reason(failure); reason.recorded()) {
            refuse(std::move(reason), message);
        }
        open_failed(failure.error);
        return volume_open_refused;
    }

    // A partition of an image lies at its entry's start; its length is the
    // entry's, cut at the end of the image.
    medium_start = handle->window().start;
    // The length stays -1 when it cannot be read. Bytes are cut to whole sectors, so 1000 bytes
    // give 1 sector.
    if (std::optional<int64_t> length = device_length(*handle); length) {
        medium_length = *length / kr_sector_size;
    }
    // Mounting comes after the bounds are set, so the mount's own reads are already limited to the
    // medium.
    const int32_t mounted = partition->mount();
    if (mounted != 0) {
        // A failed mount adds cannot_open without system text and returns the mount's code.
        open_failed({});
        return mounted;
    }
    return 0;
}

int kr_base_windows_volume::close_volume() {
    // A volume that never created a partition has nothing to write back.
    if (partition == nullptr) {
        return 0;
    }
    // Flushing before sync lets the partition's pending writes reach the device before they are
    // made durable.
    partition->flush();
    partition->close();
    if (handle) {
        const system_failure error = handle->sync();
        if (error.failed()) {
            refuse({refusal_tags::not_durable, {std::to_string(error.code)}},
                   L"Cant make volume writes durable");
            // An earlier write-back error is kept rather than replaced by the sync failure.
            if (partition->write_back_error == 0) {
                partition->write_back_error = volume_sync_failed;
            }
        }
    }
    return 0;
}
