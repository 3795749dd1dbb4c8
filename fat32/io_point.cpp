#include "fat32/io_point.h"

// The bare endpoint moves nothing and reports success.
int kr_io_point::write_sector(int64_t, const uint8_t*) {
    return 0;
}

int kr_io_point::read_sector(int64_t, uint8_t*) {
    return 0;
}

int64_t kr_io_point::medium_sectors() const {
    return -1;
}

int kr_io_point::sync_medium() {
    return 0;
}

int kr_io_point::read_sectors(int64_t, int64_t, uint8_t*) {
    return -2;
}

int kr_io_point::read_sectors_from_medium(int64_t first, int64_t count, uint8_t* buffer) {
    for (int64_t i = 0; i < count; ++i) {
        if (read_sector(first + i, buffer + i * kr_sector_size) != 0) {
            return -1;
        }
    }
    return 0;
}

int kr_io_point::write_sectors_to_medium(int64_t first, int64_t count, const uint8_t* buffer) {
    for (int64_t i = 0; i < count; ++i) {
        if (write_sector(first + i, buffer + i * kr_sector_size) != 0) {
            return -1;
        }
    }
    return sync_medium() == 0 ? 0 : -1;
}
