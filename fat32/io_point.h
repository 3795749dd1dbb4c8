// A sector endpoint: 512-byte sectors addressed from the start of the volume,
// and the transfers of whole data clusters straight to and from the medium.
#pragma once

#include <cstdint>

#include "engine/cluster_runs.h"

constexpr int kr_sector_size = 512;
// A sector number with all bits set transfers at the endpoint's current position.
constexpr int64_t kr_current_position = -1;

class kr_io_point {
public:
    virtual int write_sector(int64_t sector, const uint8_t* buffer);
    virtual int read_sector(int64_t sector, uint8_t* buffer);
    // How many whole sectors the medium holds; -1 when the endpoint cannot tell.
    virtual int64_t medium_sectors() const;
    // Makes the sectors written so far durable: 0, or the system's error number.
    virtual int sync_medium();
    // Reads count consecutive sectors in one transfer where the endpoint can:
    // 0 when all were read, -1 on failure, -2 when the endpoint offers only
    // single-sector transfers (the default).
    virtual int read_sectors(int64_t first, int64_t count, uint8_t* buffer);
    // Writes count consecutive sectors in one transfer where the endpoint can:
    // 0 when all were written, -1 on failure (the first ones may have been),
    // -2 when the endpoint offers only single-sector transfers (the default).
    virtual int write_sectors(int64_t first, int64_t count, const uint8_t* buffer);
    // Whether read_sectors and write_sectors both move runs in one transfer.
    virtual bool writes_runs() const;
    // The medium's sector (of 512 bytes) where the volume's sector 0 lies, so
    // that transfers can be aligned to the medium: 0 unless the volume is a
    // partition of a larger medium.
    virtual int64_t first_sector_on_medium() const;
    // Transfers that must reach the medium itself, for testing data clusters:
    // the read bypasses any cache in between where the medium allows it, and
    // the written sectors are durable before the call returns. 0, or -1 when
    // any sector failed. The defaults go sector by sector through
    // read_sector and write_sector (and sync_medium).
    virtual int read_sectors_from_medium(int64_t first, int64_t count, uint8_t* buffer);
    virtual int write_sectors_to_medium(int64_t first, int64_t count, const uint8_t* buffer);

protected:
    ~kr_io_point() = default;
};

// A data cluster's sectors straight from and to the medium (the endpoint's
// medium transfers): 0; cluster_transfer_failed; cluster_not_on_volume.
int32_t read_cluster_from_medium(kr_io_point* endpoint, const cluster_geometry& where,
                                 int64_t cluster, uint8_t* buffer);
int32_t write_cluster_to_medium(kr_io_point* endpoint, const cluster_geometry& where,
                                int64_t cluster, const uint8_t* buffer);
