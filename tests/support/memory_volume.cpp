/*
 * An in-memory kr_io_point over a byte vector of whole sectors. Every transfer resolves its
 * sector, may consume a one-shot injected fault, copies one sector and updates the per-sector
 * counters and the current position. load() and save() move the bytes to and from files.
 * reset_counts() clears the counters without touching the data or fault settings.
 */
#include "tests/support/memory_volume.h"

#include <cstring>
#include <fstream>
#include <iterator>

memory_volume::memory_volume(int64_t sector_count)
    : data(static_cast<size_t>(sector_count) * kr_sector_size, 0) {
    resize_counters();
}

memory_volume::memory_volume(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
    // Pads up to a whole sector: 1000 bytes leave a rest of 488, get 24 zero bytes and become 2
    // sectors.
    size_t rest = data.size() % kr_sector_size;
    if (rest != 0) {
        data.resize(data.size() + (kr_sector_size - rest), 0);
    }
    resize_counters();
}

void memory_volume::resize_counters() {
    read_counts.assign(data.size() / kr_sector_size, 0);
    write_counts.assign(data.size() / kr_sector_size, 0);
}

bool memory_volume::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    *this = memory_volume(std::move(bytes));
    return true;
}

bool memory_volume::save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

bool memory_volume::resolve(int64_t& sector) const {
    // Resolves the current-position marker before the bounds check, so a position at or past the
    // end fails like any out-of-range sector.
    if (sector == kr_current_position) {
        sector = position;
    }
    return sector >= 0 && sector < sector_count();
}

int memory_volume::write_sector(int64_t sector, const uint8_t* buffer) {
    ++write_count;
    // The fault counts down before the bounds check. With n = 2 the first write proceeds and the
    // second fails. The counter then stays at 0, so the fault fires once, and write_count counts
    // the failed attempt too.
    if (fail_write_number != 0 && --fail_write_number == 0) {
        return -1;
    }
    if (!resolve(sector)) {
        return -1;
    }
    std::memcpy(sector_data(sector), buffer, kr_sector_size);
    ++write_counts[static_cast<size_t>(sector)];
    // Leaves the position just past this sector, so a following kr_current_position transfer takes
    // the next sector.
    position = sector + 1;
    return 0;
}

int memory_volume::read_sector(int64_t sector, uint8_t* buffer) {
    ++read_count;
    if (fail_read_number != 0 && --fail_read_number == 0) {
        return -1;
    }
    if (!resolve(sector)) {
        return -1;
    }
    std::memcpy(buffer, sector_data(sector), kr_sector_size);
    ++read_counts[static_cast<size_t>(sector)];
    position = sector + 1;
    return 0;
}

void memory_volume::fail_read_at(int64_t n) {
    fail_read_number = n;
}

void memory_volume::fail_write_at(int64_t n) {
    fail_write_number = n;
}

uint32_t memory_volume::reads_of(int64_t sector) const {
    return sector >= 0 && sector < sector_count() ? read_counts[static_cast<size_t>(sector)] : 0;
}

uint32_t memory_volume::writes_of(int64_t sector) const {
    return sector >= 0 && sector < sector_count() ? write_counts[static_cast<size_t>(sector)] : 0;
}

std::vector<int64_t> memory_volume::written_sectors() const {
    std::vector<int64_t> result;
    for (size_t i = 0; i < write_counts.size(); ++i) {
        if (write_counts[i] != 0) {
            result.push_back(static_cast<int64_t>(i));
        }
    }
    return result;
}

// Reallocates the per-sector counters to the current size, all zero.
void memory_volume::reset_counts() {
    resize_counters();
    read_count = 0;
    write_count = 0;
}
