// The FAT window: loading FAT sectors of both copies (from the read-ahead
// where it holds them) and writing them back once nobody else changed them.
#include "fat32/fat_window.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

#include "engine/refusal_texts.h"
#include "engine/task_log.h"
#include "fat32/boot_sector.h"
#include "fat32/fsinfo_upkeep.h"

namespace {

constexpr uint32_t reserved_bits = 0xF0000000;

bool same_sector(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, kr_sector_size) == 0;
}

size_t offset_of(int64_t sectors) {
    return static_cast<size_t>(sectors * kr_sector_size);
}

}  // namespace

void fat_window::report_other_writer(int64_t fat_sector) {
    if (!other_writer_) {
        other_writer_ = true;
        refusal_reason reason{refusal_tags::foreign_write,
                              {(fat_sector >= 0 ? "FAT sector " + std::to_string(fat_sector)
                                                : std::string("The FSInfo sector")) +
                               " changed on the medium during the task: another program is "
                               "writing this volume"}};
        write_logged_refusal(reason);
        io_.reasons.logged(std::move(reason));
    }
}

// Once per task: the two copies of a sector about to be written disagree in
// more than bad marks, which only a checker can sort out.
void fat_window::note_copy_disagreement(const uint8_t* first, const uint8_t* second,
                                        int64_t fat_sector) {
    if (copies_differ_reported_ || same_sector(first, second)) {
        return;
    }
    for (int64_t i = 0; i < fat_entries_per_sector; ++i) {
        const uint32_t a = load_le32(first + i * 4) & fat_value_mask;
        const uint32_t b = load_le32(second + i * 4) & fat_value_mask;
        if (a != b && (fat_entry_holds_data(a) || fat_entry_holds_data(b))) {
            copies_differ_reported_ = true;
            tlog() << L";Warning: the FAT copies differ in FAT sector " << fat_sector
                   << L" by more than bad marks; check the volume with fsck.fat" << L"\n";
            return;
        }
    }
}

int32_t fat_window::prepare_fsinfo() {
    if (fsinfo_.prepared()) {
        return 0;
    }
    const int32_t prepared = fsinfo_.prepare();
    if (prepared == fat_changed_under_task) {
        report_other_writer(-1);
        return prepared;
    }
    return prepared == 0 ? 0 : window_write_failed;
}

int32_t fat_window::write_back() {
    if (writes_runs() && valid_ && stretch_holds(cached_sector_)) {
        stash();
    }
    if (const int32_t r = write_back_runs(); r != 0) {
        return r;
    }
    return write_back_sector();
}

int32_t fat_window::write_back_waiting() {
    if (!writes_runs()) {
        return 0;
    }
    const int32_t r = write_back();
    return r == fat_changed_under_task ? r : 0;
}

int32_t fat_window::write_back_sector() {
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
    if (const int32_t r = prepare_fsinfo(); r != 0) {
        return r;
    }
    note_copy_disagreement(first_.data(), second_.data(), cached_sector_ - fat_start_);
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
    if (stretch_holds(cached_sector_)) {
        const size_t at = offset_of(index - ahead_start_);
        std::memcpy(ahead_first_.data() + at, first_.data(), kr_sector_size);
        std::memcpy(ahead_second_.data() + at, second_.data(), kr_sector_size);
        if (runs_ && medium_apart_) {
            std::memcpy(medium_first_.data() + at, first_.data(), kr_sector_size);
            std::memcpy(medium_second_.data() + at, second_.data(), kr_sector_size);
        }
    }
    dirty_ = false;
    return 0;
}

// Each run of waiting sectors, in order: its sectors of both copies checked
// against a re-read, then the sectors of the first copy that changed, then
// those of the second, adjacent ones in one transfer. A sector found on the
// medium as this task left it or as it meant to write it (a transfer that
// failed part way) is no other writer's.
int32_t fat_window::write_back_runs() {
    if (waiting_count_ == 0) {
        return 0;
    }
    if (other_writer_) {
        return fat_changed_under_task;
    }
    kr_io_point* endpoint = io_.endpoint;
    // The re-read: the span from the first waiting sector to the last, one
    // transfer per copy, reads every run once (far fewer calls than a read per
    // run where the runs are many and short); where a copy's span cannot be
    // read, each run of it is read on its own.
    int64_t span_first = 0;
    while (!waiting_[static_cast<size_t>(span_first)]) {
        ++span_first;
    }
    int64_t span_end = ahead_count_;
    while (!waiting_[static_cast<size_t>(span_end - 1)]) {
        --span_end;
    }
    const int64_t span = span_end - span_first;
    std::array<bool, 2> span_read{};
    for (int copy = 0; copy < 2; ++copy) {
        std::vector<uint8_t>& now = reread_[static_cast<size_t>(copy)];
        now.resize(offset_of(span));
        span_read[static_cast<size_t>(copy)] =
            endpoint->read_sectors(fat_start_ + ahead_start_ + span_first + copy * sectors_per_fat_,
                                   span, now.data()) == 0;
    }
    for (int64_t i = span_first; i < span_end;) {
        if (!waiting_[static_cast<size_t>(i)]) {
            ++i;
            continue;
        }
        int64_t end = i + 1;
        while (end < span_end && waiting_[static_cast<size_t>(end)]) {
            ++end;
        }
        const int64_t count = end - i;
        const int64_t sector = fat_start_ + ahead_start_ + i;
        for (int copy = 0; copy < 2; ++copy) {
            const std::vector<uint8_t>& medium = copy == 0 ? medium_first_ : medium_second_;
            const std::vector<uint8_t>& meant = copy == 0 ? ahead_first_ : ahead_second_;
            std::vector<uint8_t>& now = reread_[static_cast<size_t>(copy)];
            const uint8_t* seen = now.data() + offset_of(i - span_first);
            if (!span_read[static_cast<size_t>(copy)]) {
                if (endpoint->read_sectors(sector + copy * sectors_per_fat_, count, now.data()) !=
                    0) {
                    return window_write_failed;
                }
                seen = now.data();
            }
            for (int64_t k = 0; k < count; ++k) {
                if (!same_sector(seen + offset_of(k), medium.data() + offset_of(i + k)) &&
                    !same_sector(seen + offset_of(k), meant.data() + offset_of(i + k))) {
                    report_other_writer(ahead_start_ + i + k);
                    return fat_changed_under_task;
                }
            }
        }
        if (const int32_t r = prepare_fsinfo(); r != 0) {
            return r;
        }
        for (int copy = 0; copy < 2; ++copy) {
            std::vector<uint8_t>& medium = copy == 0 ? medium_first_ : medium_second_;
            const std::vector<uint8_t>& meant = copy == 0 ? ahead_first_ : ahead_second_;
            // Only the sectors this task changed, adjacent ones together.
            for (int64_t k = i; k < end;) {
                if (same_sector(meant.data() + offset_of(k), medium.data() + offset_of(k))) {
                    ++k;
                    continue;
                }
                int64_t stop = k + 1;
                while (stop < end && !same_sector(meant.data() + offset_of(stop),
                                                  medium.data() + offset_of(stop))) {
                    ++stop;
                }
                if (endpoint->write_sectors(fat_start_ + ahead_start_ + k + copy * sectors_per_fat_,
                                            stop - k, meant.data() + offset_of(k)) != 0) {
                    return window_write_failed;
                }
                std::memcpy(medium.data() + offset_of(k), meant.data() + offset_of(k),
                            offset_of(stop - k));
                k = stop;
            }
        }
        for (int64_t k = i; k < end; ++k) {
            waiting_[static_cast<size_t>(k)] = false;
        }
        waiting_count_ -= count;
        i = end;
    }
    // The sector in the window is now as on the medium.
    if (valid_ && stretch_holds(cached_sector_)) {
        const size_t at = offset_of(cached_sector_ - fat_start_ - ahead_start_);
        std::memcpy(loaded_first_.data(), medium_first_.data() + at, kr_sector_size);
        std::memcpy(loaded_second_.data(), medium_second_.data() + at, kr_sector_size);
    }
    return 0;
}

void fat_window::stash() {
    if (!dirty_) {
        return;
    }
    // Where a sector written at once would note it, so the lines keep their order.
    if (!other_writer_) {
        note_copy_disagreement(first_.data(), second_.data(), cached_sector_ - fat_start_);
    }
    // The stretch as read is kept apart from the time a first sector waits.
    if (!medium_apart_) {
        medium_first_ = ahead_first_;
        medium_second_ = ahead_second_;
        medium_apart_ = true;
    }
    const int64_t index = cached_sector_ - fat_start_ - ahead_start_;
    std::memcpy(ahead_first_.data() + offset_of(index), first_.data(), kr_sector_size);
    std::memcpy(ahead_second_.data() + offset_of(index), second_.data(), kr_sector_size);
    if (!waiting_[static_cast<size_t>(index)]) {
        waiting_[static_cast<size_t>(index)] = true;
        ++waiting_count_;
    }
    dirty_ = false;
}

void fat_window::drop_stretch_unless_waiting() {
    if (waiting_count_ == 0 &&
        !(writes_runs() && valid_ && dirty_ && stretch_holds(cached_sector_))) {
        ahead_count_ = 0;
    }
}

void fat_window::start_read_ahead() {
    drop_stretch_unless_waiting();
    sequential_ = true;
}

void fat_window::end_read_ahead() {
    sequential_ = false;
    drop_stretch_unless_waiting();
}

// Fills both sectors from the read-ahead, reading the next stretch of both
// copies when the sector is not held; false when the endpoint cannot read a
// stretch (the caller then reads the one sector).
bool fat_window::load_from_read_ahead(int64_t sector) {
    const int64_t index = sector - fat_start_;
    if (index < 0 || index >= sectors_per_fat_) {
        return false;
    }
    if (!stretch_holds(sector)) {
        const int64_t count = std::min(read_ahead_sectors, sectors_per_fat_ - index);
        const size_t bytes = offset_of(count);
        ahead_first_.resize(bytes);
        ahead_second_.resize(bytes);
        ahead_count_ = 0;
        kr_io_point* endpoint = io_.endpoint;
        if (endpoint == nullptr ||
            endpoint->read_sectors(sector, count, ahead_first_.data()) != 0 ||
            endpoint->read_sectors(sector + sectors_per_fat_, count, ahead_second_.data()) != 0) {
            return false;
        }
        ahead_start_ = index;
        ahead_count_ = count;
        runs_ = endpoint->writes_runs();
        if (runs_) {
            medium_apart_ = false;
            waiting_.assign(static_cast<size_t>(count), false);
            waiting_count_ = 0;
        }
    }
    const size_t at = offset_of(index - ahead_start_);
    std::memcpy(first_.data(), ahead_first_.data() + at, kr_sector_size);
    std::memcpy(second_.data(), ahead_second_.data() + at, kr_sector_size);
    return true;
}

int32_t fat_window::load(int64_t sector) {
    if (valid_ && cached_sector_ == sector) {
        return 0;
    }
    // Within a stretch that writes runs, a changed sector waits there;
    // anywhere else the window is written back before it moves.
    if (sequential_ && writes_runs() && valid_ && stretch_holds(cached_sector_) &&
        stretch_holds(sector)) {
        stash();
    } else if (write_back() != 0) {
        return window_load_failed;
    }
    // Both copies side by side, so that each keeps its own entries.
    if (sequential_ && load_from_read_ahead(sector)) {
        if (writes_runs()) {
            const size_t at = offset_of(sector - fat_start_ - ahead_start_);
            const std::vector<uint8_t>& medium_first = medium_apart_ ? medium_first_ : ahead_first_;
            const std::vector<uint8_t>& medium_second =
                medium_apart_ ? medium_second_ : ahead_second_;
            std::memcpy(loaded_first_.data(), medium_first.data() + at, kr_sector_size);
            std::memcpy(loaded_second_.data(), medium_second.data() + at, kr_sector_size);
        } else {
            loaded_first_ = first_;
            loaded_second_ = second_;
        }
    } else if (io_.read_sector(sector, first_.data()) != 0 ||
               io_.read_sector(sector + sectors_per_fat_, second_.data()) != 0) {
        valid_ = false;
        return window_load_failed;
    } else {
        loaded_first_ = first_;
        loaded_second_ = second_;
    }
    cached_sector_ = sector;
    valid_ = true;
    dirty_ = false;
    return 0;
}

int32_t fat_window::peek(int64_t sector, const uint8_t** first_copy, const uint8_t** second_copy) {
    // The read-ahead holds the task's view of its sectors (those waiting
    // included); only the window's own sector may be newer.
    if (sequential_ && stretch_holds(sector) && !(valid_ && cached_sector_ == sector)) {
        const size_t at = offset_of(sector - fat_start_ - ahead_start_);
        *first_copy = ahead_first_.data() + at;
        *second_copy = ahead_second_.data() + at;
        return 0;
    }
    if (const int32_t r = load(sector); r != 0) {
        return r;
    }
    *first_copy = first_.data();
    *second_copy = second_.data();
    return 0;
}

void fat_window::set_entry(int64_t cluster, int copy, uint32_t value) {
    uint8_t* word =
        (copy == 0 ? first_.data() : second_.data()) + (cluster % fat_entries_per_sector) * 4;
    store_le32(word, (load_le32(word) & reserved_bits) | value);
    dirty_ = true;
}
