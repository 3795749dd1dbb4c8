/*
 * Implements the dry run's sector endpoint: writes go into an ordered map keyed by sector number,
 * and every read consults that map as well as the wrapped volume endpoint. A single-sector read is
 * answered from the map alone when the map holds that sector. A range read goes to the volume
 * first, and the held sectors are then copied over the result, so the caller sees the bytes a real
 * run would have left on the medium.
 */
#include "volume/dry_run_endpoint.h"

#include <cstring>

bool dry_run_endpoint::writable(int64_t sector) const {
    const int64_t length = volume_.medium_sectors();
    // A negative medium length means the length is unknown, and then only negative sectors are
    // refused; with 1000 sectors, sector 999 is kept and sector 1000 is refused.
    return sector >= 0 && (length < 0 || sector < length);
}

void dry_run_endpoint::overlay(int64_t first, int64_t count, uint8_t* buffer) const {
    for (auto it = written_.lower_bound(first); it != written_.end() && it->first < first + count;
         ++it) {
        std::memcpy(buffer + (it->first - first) * kr_sector_size, it->second.data(),
                    kr_sector_size);
    }
}

int dry_run_endpoint::write_sector(int64_t sector, const uint8_t* buffer) {
    if (!writable(sector)) {
        return -1;
    }
    std::memcpy(written_[sector].data(), buffer, kr_sector_size);
    return 0;
}

int dry_run_endpoint::read_sector(int64_t sector, uint8_t* buffer) {
    if (const auto held = written_.find(sector); held != written_.end()) {
        std::memcpy(buffer, held->second.data(), kr_sector_size);
        return 0;
    }
    return volume_.read_sector(sector, buffer);
}

int dry_run_endpoint::read_sectors(int64_t first, int64_t count, uint8_t* buffer) {
    const int r = volume_.read_sectors(first, count, buffer);
    if (r == 0) {
        overlay(first, count, buffer);
    }
    return r;
}

int dry_run_endpoint::write_sectors(int64_t first, int64_t count, const uint8_t* buffer) {
    for (int64_t i = 0; i < count; ++i) {
        if (write_sector(first + i, buffer + i * kr_sector_size) != 0) {
            return -1;
        }
    }
    return 0;
}

int dry_run_endpoint::read_sectors_from_medium(int64_t first, int64_t count, uint8_t* buffer) {
    const int r = volume_.read_sectors_from_medium(first, count, buffer);
    if (r == 0) {
        overlay(first, count, buffer);
    }
    return r;
}

int dry_run_endpoint::write_sectors_to_medium(int64_t first, int64_t count, const uint8_t* buffer) {
    for (int64_t i = 0; i < count; ++i) {
        if (write_sector(first + i, buffer + i * kr_sector_size) != 0) {
            return -1;
        }
    }
    return 0;
}
