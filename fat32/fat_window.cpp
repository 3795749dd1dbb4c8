// The FAT window: loading FAT sectors of both copies (from the read-ahead
// where it holds them) and writing them back once nobody else changed them.
#include "fat32/fat_window.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "engine/task_log.h"
#include "fat32/boot_sector.h"
#include "fat32/fsinfo_upkeep.h"

namespace {

constexpr uint32_t reserved_bits = 0xF0000000;

constexpr const wchar_t* other_writer_tag = L"{3F6C2A91-58D4-4E7B-B0A3-9D1E6C4F2875}";

bool same_sector(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, kr_sector_size) == 0;
}

}  // namespace

void fat_window::report_other_writer(int64_t fat_sector) {
    if (!other_writer_) {
        other_writer_ = true;
        tlog() << L";Error " << other_writer_tag << L"\n";
        std::wostream& log = tlog();
        if (fat_sector >= 0) {
            log << L";FAT sector " << fat_sector;
        } else {
            log << L";The FSInfo sector";
        }
        log << L" changed on the medium during the task: another program is writing this volume"
            << L"\n";
    }
}

// Once per task: the two copies of a sector about to be written disagree in
// more than bad marks, which only a checker can sort out.
void fat_window::note_copy_disagreement() {
    if (copies_differ_reported_) {
        return;
    }
    for (int64_t i = 0; i < fat_entries_per_sector; ++i) {
        const uint32_t a = load_le32(first_.data() + i * 4) & fat_value_mask;
        const uint32_t b = load_le32(second_.data() + i * 4) & fat_value_mask;
        if (a != b && (fat_entry_holds_data(a) || fat_entry_holds_data(b))) {
            copies_differ_reported_ = true;
            tlog() << L";Warning: the FAT copies differ in FAT sector "
                   << cached_sector_ - fat_start_
                   << L" by more than bad marks; check the volume with fsck.fat" << L"\n";
            return;
        }
    }
}

int32_t fat_window::write_back() {
    if (!valid_ || !dirty_) {
        return 0;
    }
    if (other_writer_) {
        return fat_changed_under_task;
    }
    // Another program may have written this sector since it was loaded; its
    // change must not be overwritten with what this task read before.
    const int64_t second = cached_sector_ + sectors_per_fat_;
    uint8_t now[kr_sector_size];
    if (io_.read_sector(cached_sector_, now) != 0) {
        return window_write_failed;
    }
    bool changed = !same_sector(now, loaded_first_.data());
    if (!changed) {
        if (io_.read_sector(second, now) != 0) {
            return window_write_failed;
        }
        changed = !same_sector(now, loaded_second_.data());
    }
    if (changed) {
        report_other_writer(cached_sector_ - fat_start_);
        return fat_changed_under_task;
    }
    if (!fsinfo_.prepared()) {
        const int32_t prepared = fsinfo_.prepare();
        if (prepared == fat_changed_under_task) {
            report_other_writer(-1);
            return prepared;
        }
        if (prepared != 0) {
            return window_write_failed;
        }
    }
    note_copy_disagreement();
    // First copy, then the second; each only where this task changed it.
    if (!same_sector(first_.data(), loaded_first_.data())) {
        if (io_.write_sector(cached_sector_, first_.data()) != 0) {
            return window_write_failed;
        }
        loaded_first_ = first_;
    }
    if (!same_sector(second_.data(), loaded_second_.data())) {
        if (io_.write_sector(second, second_.data()) != 0) {
            return window_write_failed;
        }
        loaded_second_ = second_;
    }
    // The read-ahead holds what is now on the medium.
    const int64_t index = cached_sector_ - fat_start_;
    if (index >= ahead_start_ && index < ahead_start_ + ahead_count_) {
        const auto at = static_cast<size_t>((index - ahead_start_) * kr_sector_size);
        std::memcpy(ahead_first_.data() + at, first_.data(), kr_sector_size);
        std::memcpy(ahead_second_.data() + at, second_.data(), kr_sector_size);
    }
    dirty_ = false;
    return 0;
}

void fat_window::start_read_ahead() {
    ahead_count_ = 0;
    sequential_ = true;
}

void fat_window::end_read_ahead() {
    sequential_ = false;
    ahead_count_ = 0;
}

// Fills both sectors from the read-ahead, reading the next stretch of both
// copies when the sector is not held; false when the endpoint cannot read a
// stretch (the caller then reads the one sector).
bool fat_window::load_from_read_ahead(int64_t sector) {
    const int64_t index = sector - fat_start_;
    if (index < 0 || index >= sectors_per_fat_) {
        return false;
    }
    if (index < ahead_start_ || index >= ahead_start_ + ahead_count_) {
        const int64_t count = std::min(read_ahead_sectors, sectors_per_fat_ - index);
        const auto bytes = static_cast<size_t>(count * kr_sector_size);
        ahead_first_.resize(bytes);
        ahead_second_.resize(bytes);
        ahead_count_ = 0;
        kr_io_point* endpoint = io_.endpoint;
        if (endpoint == nullptr || endpoint->read_sectors(sector, count, ahead_first_.data()) != 0 ||
            endpoint->read_sectors(sector + sectors_per_fat_, count, ahead_second_.data()) != 0) {
            return false;
        }
        ahead_start_ = index;
        ahead_count_ = count;
    }
    const auto at = static_cast<size_t>((index - ahead_start_) * kr_sector_size);
    std::memcpy(first_.data(), ahead_first_.data() + at, kr_sector_size);
    std::memcpy(second_.data(), ahead_second_.data() + at, kr_sector_size);
    return true;
}

int32_t fat_window::load(int64_t sector) {
    if (valid_ && cached_sector_ == sector) {
        return 0;
    }
    if (write_back() != 0) {
        return window_load_failed;
    }
    // Both copies side by side, so that each keeps its own entries.
    if (!(sequential_ && load_from_read_ahead(sector)) &&
        (io_.read_sector(sector, first_.data()) != 0 ||
         io_.read_sector(sector + sectors_per_fat_, second_.data()) != 0)) {
        valid_ = false;
        return window_load_failed;
    }
    loaded_first_ = first_;
    loaded_second_ = second_;
    cached_sector_ = sector;
    valid_ = true;
    dirty_ = false;
    return 0;
}

void fat_window::entries(int64_t cluster, uint32_t* first_copy, uint32_t* second_copy) const {
    const int64_t at = (cluster % fat_entries_per_sector) * 4;
    *first_copy = load_le32(first_.data() + at) & fat_value_mask;
    *second_copy = load_le32(second_.data() + at) & fat_value_mask;
}

void fat_window::set_entry(int64_t cluster, int copy, uint32_t value) {
    uint8_t* word =
        (copy == 0 ? first_.data() : second_.data()) + (cluster % fat_entries_per_sector) * 4;
    store_le32(word, (load_le32(word) & reserved_bits) | value);
    dirty_ = true;
}
