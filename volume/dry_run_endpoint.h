// The endpoint of a dry run. Reads go to the volume's endpoint; writes are
// kept in memory and never reach the medium, and a later read of a written
// sector answers what was written. The FAT engine so sees its own changes as
// on a real run (its check that nothing changed a FAT sector before it is
// written back included), walks the same way and writes the same lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

#include "fat32/io_point.h"

class dry_run_endpoint final : public kr_io_point {
public:
    explicit dry_run_endpoint(kr_io_point& volume) : volume_(volume) {}
    ~dry_run_endpoint() = default;
    dry_run_endpoint(const dry_run_endpoint&) = delete;
    dry_run_endpoint& operator=(const dry_run_endpoint&) = delete;

    // Kept in memory; -1, as the volume's endpoint answers, for a sector
    // outside the medium.
    int write_sector(int64_t sector, const uint8_t* buffer) override;
    int read_sector(int64_t sector, uint8_t* buffer) override;
    int64_t medium_sectors() const override { return volume_.medium_sectors(); }
    // Nothing reaches the medium, so nothing is made durable.
    int sync_medium() override { return 0; }
    int read_sectors(int64_t first, int64_t count, uint8_t* buffer) override;
    // Kept in memory sector by sector; runs where the volume's endpoint has them.
    int write_sectors(int64_t first, int64_t count, const uint8_t* buffer) override;
    bool writes_runs() const override { return volume_.writes_runs(); }
    int64_t first_sector_on_medium() const override { return volume_.first_sector_on_medium(); }
    int read_sectors_from_medium(int64_t first, int64_t count, uint8_t* buffer) override;
    int write_sectors_to_medium(int64_t first, int64_t count, const uint8_t* buffer) override;

    // How many distinct sectors a real run would have written.
    size_t sectors_held() const { return written_.size(); }

private:
    bool writable(int64_t sector) const;
    // Puts the held sectors among first..first+count-1 over what was read.
    void overlay(int64_t first, int64_t count, uint8_t* buffer) const;

    kr_io_point& volume_;
    std::map<int64_t, std::array<uint8_t, kr_sector_size>> written_;
};
