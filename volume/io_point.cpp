#include "volume/io_point.h"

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
