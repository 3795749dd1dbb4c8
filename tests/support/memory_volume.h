// An in-memory sector endpoint for tests: a byte vector read and written in
// 512-byte sectors, with per-sector transfer counts and fault injection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fat32/io_point.h"

class memory_volume final : public kr_io_point {
public:
    memory_volume() = default;
    // A zero-filled volume of the given count of sectors.
    explicit memory_volume(int64_t sector_count);
    // Takes the bytes as they are; a partial last sector is padded with zeros.
    explicit memory_volume(std::vector<uint8_t> bytes);
    ~memory_volume() = default;

    // Replaces the contents with an image file's bytes; false when unreadable.
    bool load(const std::string& path);
    // Writes the contents to a file (created or truncated); false on failure.
    bool save(const std::string& path) const;

    // 0 on success, -1 when the sector lies outside the stored bytes or an
    // injected fault hits. -1 (kr_current_position) uses the current position,
    // which every successful transfer leaves just behind its sector.
    int write_sector(int64_t sector, const uint8_t* buffer) override;
    int read_sector(int64_t sector, uint8_t* buffer) override;
    // The medium length the volume claims; -1 (unknown) unless a test sets
    // medium_length, because synthetic volumes store only their metadata.
    int64_t medium_sectors() const override { return medium_length; }

    // Fails the n-th read / write counted from now (1 = the next one); 0 turns
    // it off. A failed write leaves the stored bytes untouched. Each fault hits once.
    void fail_read_at(int64_t n);
    void fail_write_at(int64_t n);

    // Transfers attempted (failed ones included) since construction or reset_counts.
    int64_t reads() const { return read_count; }
    int64_t writes() const { return write_count; }
    // Successful transfers of one sector since construction or reset_counts.
    uint32_t reads_of(int64_t sector) const;
    uint32_t writes_of(int64_t sector) const;
    // Sectors written successfully at least once, ascending.
    std::vector<int64_t> written_sectors() const;
    void reset_counts();

    int64_t sector_count() const { return static_cast<int64_t>(data.size() / kr_sector_size); }
    std::vector<uint8_t>& bytes() { return data; }
    const std::vector<uint8_t>& bytes() const { return data; }
    uint8_t* sector_data(int64_t sector) { return data.data() + sector * kr_sector_size; }

    int64_t position = 0;
    int64_t medium_length = -1;

private:
    void resize_counters();
    bool resolve(int64_t& sector) const;

    std::vector<uint8_t> data;
    std::vector<uint32_t> read_counts;
    std::vector<uint32_t> write_counts;
    int64_t read_count = 0;
    int64_t write_count = 0;
    int64_t fail_read_number = 0;
    int64_t fail_write_number = 0;
};
