#include "volume/base_windows_volume.h"

#include <cstring>
#include <cwchar>
#include <limits>
#include <optional>

#include "engine/debug_output.h"
#include "engine/refusal_texts.h"
#include "engine/wide_text.h"
#include "volume/device_queries.h"

namespace {

constexpr int64_t last_addressable_sector = std::numeric_limits<int64_t>::max() / kr_sector_size;

// Positions the device for a transfer at the volume's sector (the volume
// starting `start` bytes into the device); the sentinel leaves it where it is.
bool seek_to(block_device& device, int64_t start, int64_t sector) {
    if (sector == kr_current_position) {
        return true;
    }
    if (sector < 0 || sector > (last_addressable_sector - start / kr_sector_size)) {
        return false;
    }
    return device.seek(start + sector * kr_sector_size);
}

bool is_drive_letter(wchar_t ch) {
    return (ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z');
}

// "a (pid 1), b (pid 2)": every holder on one line, the value of one placeholder.
std::string holders_line(const std::vector<open_file_holder>& holders) {
    std::string line;
    for (const open_file_holder& holder : holders) {
        line += (line.empty() ? "" : ", ") + describe_holder(holder);
    }
    return line;
}

void debug_refusal(const device_open_failure& failure) {
    switch (failure.refusal) {
        case device_refusal::mounted:
            debug_output(L"{717EA22F-B3D2-4b1f-9A91-AC53A6CB0969}\n");
            debug_output(L"ERROR:Volume is mounted\n");
            if (!failure.mount_path.empty()) {
                debug_output(from_utf8(failure.mount_path + "\n").c_str());
            }
            break;
        case device_refusal::in_use:
            debug_output(L"{4894C447-2DAB-4a56-B994-FA4F014D34FE}\n");
            debug_output(L"ERROR:Volume is in use by another program\n");
            break;
        case device_refusal::locked:
            debug_output(L"{9EDCBBD4-70DF-4731-B37C-DFF5A12B8852}\n");
            debug_output(L"ERROR:Image is locked by another program\n");
            if (!failure.lock_holders.empty()) {
                debug_output(from_utf8(holders_line(failure.lock_holders) + "\n").c_str());
            }
            break;
        case device_refusal::backing_locked:
            debug_output(L"{00B219BF-FB3D-4E48-B663-296E3D8B13B4}\n");
            debug_output(L"ERROR:The loop device's backing file is locked by another program\n");
            debug_output(from_utf8(failure.loop_device + "\n").c_str());
            debug_output(from_utf8(failure.backing_file + "\n").c_str());
            debug_output(
                from_utf8((failure.lock_holders.empty() ? std::string("another program")
                                                        : holders_line(failure.lock_holders)) +
                          "\n")
                    .c_str());
            break;
        case device_refusal::loop_attached:
            debug_output(L"{6DEE022A-22AF-4f6d-A199-9B6956793329}\n");
            debug_output(L"ERROR:Image is attached to a loop device\n");
            break;
        case device_refusal::open_for_writing:
            debug_output(L"{A19E758C-6637-48D1-8A41-27CF7AC81F49}\n");
            debug_output(L"ERROR:Volume is open for writing by another program\n");
            for (const open_file_holder& writer : failure.writers) {
                debug_output(from_utf8(describe_holder(writer) + "\n").c_str());
            }
            break;
        case device_refusal::read_only:
            debug_output(L"{E3CD8399-271D-42A7-AEB6-60DD4CE7D08F}\n");
            debug_output(L"ERROR:Volume is read-only\n");
            break;
        case device_refusal::image_name:
            debug_output(
                from_utf8(std::string(image_refusal_tag(failure.image.kind)) + "\n").c_str());
            debug_output(L"ERROR:Image holds no such volume\n");
            for (const std::string& value : image_name_refusal_values(failure.image)) {
                debug_output(from_utf8(value + "\n").c_str());
            }
            break;
        case device_refusal::length_unknown:
            debug_output(L"{8C2F5A41-6B3D-4E97-A1C8-5D0E7F29B463}\n");
            debug_output(L"ERROR:Volume length cannot be read\n");
            break;
        case device_refusal::none:
            break;
    }
}

// The closing lines of every failed opening; the system's error text follows
// when a system call failed.
void debug_open_failed(const system_failure& error = {}) {
    debug_output(L"{A096DB7B-7B59-48e6-B7B4-2D92D555C4B8}\n");
    debug_output(L"ERROR:Cant open windows volume\n");
    if (error.failed()) {
        debug_output(from_utf8(error.text + "\n").c_str());
    }
}

}  // namespace

const char* image_refusal_tag(image_name_refusal::kind_t kind) {
    switch (kind) {
        case image_name_refusal::partitioned:
            return image_partitioned_tag;
        case image_name_refusal::no_partition_table:
            return image_without_table_tag;
        case image_name_refusal::no_partition:
            return image_without_partition_tag;
        case image_name_refusal::not_fat32:
            return image_partition_not_fat32_tag;
        case image_name_refusal::extended:
            return image_extended_partition_tag;
        case image_name_refusal::large_sector_gpt:
            return image_large_sector_table_tag;
        case image_name_refusal::none:
            break;
    }
    return "";
}

int32_t volume_device_path(const wchar_t* volume_id, std::wstring& device_path) {
    device_path.clear();
    if (volume_id == nullptr) {
        return volume_id_unusable;
    }
    const size_t length = std::wcslen(volume_id);
    if (length < 2) {
        return volume_id_unusable;
    }
    const size_t bytes = to_utf8(volume_id).size();
    if (bytes > volume_id_limit) {
        debug_output(from_utf8("Volume id refused for its length (" + std::to_string(bytes) +
                               " bytes): " + system_failure_for(failure_cause::name_too_long).text +
                               "\n")
                         .c_str());
        return volume_id_unusable;
    }
    if (volume_id[1] == L':' && is_drive_letter(volume_id[0])) {
        device_path = L"\\\\?\\";
        device_path += volume_id[0];
        device_path += L':';
    } else {
        device_path = volume_id;
    }
    return 0;
}

kr_base_windows_volume::~kr_base_windows_volume() {
    delete partition;
}

bool kr_base_windows_volume::positioned_within_medium() const {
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
    if (moved <= 0 || moved > kr_sector_size) {
        return -1;
    }
    return static_cast<int>(moved);
}

int kr_base_windows_volume::read_sector(int64_t sector, uint8_t* buffer) {
    if (!handle || !seek_to(*handle, medium_start, sector) || !positioned_within_medium()) {
        return -1;
    }
    return handle->read(buffer, kr_sector_size) == kr_sector_size ? 0 : -1;
}

int kr_base_windows_volume::read_sectors(int64_t first, int64_t count, uint8_t* buffer) {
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
    return handle->write(buffer, bytes) == bytes ? 0 : -1;
}

int kr_base_windows_volume::open_volume(const wchar_t* volume_id, int32_t media_relative) {
    std::wstring device_path;
    if (volume_device_path(volume_id, device_path) != 0) {
        return volume_id_unusable;
    }

    if (resolve_physical_media(device_path.c_str(), disk_extent, nullptr) < 0) {
        if (media_relative != 0) {
            debug_output(L"{2CB2C7FF-4A5A-4f96-ABA2-AD4A9B066FC1}\n");
            debug_output(L"ERROR:Cant resolve physical media\n");
            return volume_disk_unresolved;
        }
        debug_output(L"Cant resolve physical media\n");
    }

    if (read_partition_info(device_path.c_str(), partition_info) != 0) {
        debug_output(L"Cant resolve partition info\n");
    }

    delete partition;
    partition = new kr_volume_partition();
    partition->endpoint = this;

    device_open_failure failure;
    handle = open_device_for_task(
        to_utf8(device_path),
        read_only_access ? device_access::read_only : device_access::read_write, failure);
    if (!handle) {
        debug_refusal(failure);
        debug_open_failed(failure.error);
        return volume_open_refused;
    }

    // A partition of an image lies at its entry's start; its length is the
    // entry's, cut at the end of the image.
    medium_start = handle->window().start;
    if (std::optional<int64_t> length = device_length(*handle); length) {
        medium_length = *length / kr_sector_size;
    }
    const int32_t mounted = partition->mount();
    if (mounted != 0) {
        debug_open_failed();
        return mounted;
    }
    return 0;
}

int kr_base_windows_volume::close_volume() {
    if (partition == nullptr) {
        return 0;
    }
    partition->flush();
    partition->close();
    if (handle) {
        const system_failure error = handle->sync();
        if (error.failed()) {
            debug_output(L"{47075A67-6576-4581-829E-68B7F58154ED}\n");
            debug_output(L"ERROR:Cant make volume writes durable\n");
            debug_print_dec(error.code);
            if (partition->write_back_error == 0) {
                partition->write_back_error = volume_sync_failed;
            }
        }
    }
    return 0;
}
