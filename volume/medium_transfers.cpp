// The volume's transfers to and from the medium itself, used to test the data
// clusters marked bad. Positions count from the volume's first sector, which
// lies medium_start bytes into the device (a partition of a disk image).
#include "platform/medium_file.h"
#include "volume/base_windows_volume.h"

#include <cstdint>

namespace {

constexpr int64_t largest_transfer = int64_t{1} << 30;

// Whether count sectors from first lie within the medium (when its length is
// known) and can be addressed in bytes behind the medium's start.
bool within_medium(int64_t first, int64_t count, const kr_base_windows_volume& volume) {
    if (first < 0 || count <= 0 || count > largest_transfer / kr_sector_size) {
        return false;
    }
    if (first > (INT64_MAX - volume.medium_start) / kr_sector_size - count) {
        return false;
    }
    return volume.medium_length < 0 || first + count <= volume.medium_length;
}

// The second handle to the medium itself, opened at the first transfer;
// none when the volume has no handle or the medium cannot be re-opened.
medium_file* medium_of(kr_base_windows_volume& volume) {
    if (!volume.medium && volume.handle->handle().valid()) {
        system_failure error;
        volume.medium = medium_file::reopen(*volume.handle, error);
    }
    return volume.medium.get();
}

}  // namespace

int kr_base_windows_volume::read_sectors_from_medium(int64_t first, int64_t count,
                                                     uint8_t* buffer) {
    if (!handle || !within_medium(first, count, *this)) {
        return -1;
    }
    medium_file* direct = medium_of(*this);
    if (direct == nullptr) {
        return kr_io_point::read_sectors_from_medium(first, count, buffer);
    }
    const int64_t offset = medium_start + first * kr_sector_size;
    return direct->read_at(offset, buffer, count * kr_sector_size).failed() ? -1 : 0;
}

int kr_base_windows_volume::write_sectors_to_medium(int64_t first, int64_t count,
                                                    const uint8_t* buffer) {
    if (!handle || !within_medium(first, count, *this)) {
        return -1;
    }
    medium_file* direct = medium_of(*this);
    if (direct == nullptr) {
        return kr_io_point::write_sectors_to_medium(first, count, buffer);
    }
    const int64_t offset = medium_start + first * kr_sector_size;
    return direct->write_at(offset, buffer, count * kr_sector_size).failed() ? -1 : 0;
}
