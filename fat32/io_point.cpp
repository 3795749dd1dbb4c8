// The bare sector endpoint's defaults, and the transfers of whole data
// clusters straight to and from the medium.
#include "fat32/io_point.h"

#include "fat32/fat_results.h"

// The bare endpoint moves nothing and reports success.
int kr_io_point::write_sector(int64_t, const uint8_t*) {
    return 0;
}

int kr_io_point::read_sector(int64_t, uint8_t*) {
    return 0;
}

// Mount takes a negative count as "size unknown" and skips its check for a volume longer than the
// medium, so this default never refuses a mount.
int64_t kr_io_point::medium_sectors() const {
    return -1;
}

int kr_io_point::sync_medium() {
    return 0;
}

int kr_io_point::read_sectors(int64_t, int64_t, uint8_t*) {
    return -2;
}

int kr_io_point::write_sectors(int64_t, int64_t, const uint8_t*) {
    return -2;
}

// Reports false to match the defaults of read_sectors and write_sectors above, which both return
// -2 and move no runs.
bool kr_io_point::writes_runs() const {
    return false;
}

int64_t kr_io_point::first_sector_on_medium() const {
    return 0;
}

// Sector i lands at byte i*512 of the buffer, so 8 sectors fill bytes 0..4095. The loop stops at
// the first failing sector, and the sectors before it stay in the buffer. A count of 0 reads
// nothing and returns 0.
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
    // One sync after all the writes makes them durable together. A failing write returns -1 before
    // any sync, so the earlier sectors may be written but not yet synced.
    return sync_medium() == 0 ? 0 : -1;
}

namespace {

// The first sector of a cluster: false when the volume has no such cluster.
bool cluster_start(const cluster_geometry& where, int64_t cluster, int64_t* sector) {
    // Valid clusters run from 2 to clusters+1. With 1000 clusters, 2..1001 pass, while 1002 and 1
    // are refused.
    if (cluster >= where.clusters + 2 || cluster < 2) {
        return false;
    }
    *sector = where.first_data_sector + (cluster - 2) * where.sectors_per_cluster;
    return true;
}

}  // namespace

int32_t read_cluster_from_medium(kr_io_point* endpoint, const cluster_geometry& where,
                                 int64_t cluster, uint8_t* buffer) {
    int64_t sector = 0;
    if (!cluster_start(where, cluster, &sector)) {
        return cluster_not_on_volume;
    }
    // The cluster's range is checked before the endpoint, so a cluster off the volume gives
    // cluster_not_on_volume even with no endpoint. A null endpoint gives cluster_transfer_failed.
    if (endpoint == nullptr ||
        endpoint->read_sectors_from_medium(sector, where.sectors_per_cluster, buffer) != 0) {
        return cluster_transfer_failed;
    }
    return 0;
}

int32_t write_cluster_to_medium(kr_io_point* endpoint, const cluster_geometry& where,
                                int64_t cluster, const uint8_t* buffer) {
    int64_t sector = 0;
    if (!cluster_start(where, cluster, &sector)) {
        return cluster_not_on_volume;
    }
    if (endpoint == nullptr ||
        endpoint->write_sectors_to_medium(sector, where.sectors_per_cluster, buffer) != 0) {
        return cluster_transfer_failed;
    }
    return 0;
}
