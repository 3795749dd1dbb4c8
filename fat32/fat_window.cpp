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

// A 64-bit fingerprint of a sector: any change of one 8-byte word changes it.
uint64_t sector_fingerprint(const uint8_t* sector) {
    uint64_t hash = 0xcbf29ce484222325;
    for (int i = 0; i < kr_sector_size; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, sector + i, 8);
        hash = (hash ^ word) * 0x100000001b3;
    }
    return hash;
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
        if (runs_) {
            print_stretch(index - ahead_start_, 1);
        }
    }
    dirty_ = false;
    return 0;
}

std::vector<fat_write_command> plan_fat_writes(const std::vector<bool>& changed,
                                               int64_t medium_first, int64_t gap_limit,
                                               int64_t align, int64_t size_limit) {
    std::vector<fat_write_command> plan;
    const auto n = static_cast<int64_t>(changed.size());
    const auto phase = [&](int64_t index) {
        const int64_t at = (medium_first + index) % align;
        return at < 0 ? at + align : at;
    };
    int64_t free_from = 0;  // the end of the last command
    for (int64_t i = 0; i < n;) {
        if (!changed[static_cast<size_t>(i)]) {
            ++i;
            continue;
        }
        const int64_t start = std::max(free_from, i - phase(i));
        int64_t last = i;
        for (int64_t j = i + 1; j < n && j - last - 1 <= gap_limit; ++j) {
            if (!changed[static_cast<size_t>(j)]) {
                continue;
            }
            if (j + 1 - start > size_limit) {
                break;
            }
            last = j;
        }
        int64_t end = last + 1;
        const int64_t past = phase(end);
        if (past != 0) {
            end = std::min({n, end + align - past, start + size_limit});
        }
        plan.push_back({start, end - start});
        free_from = end;
        i = end;
    }
    return plan;
}

std::vector<fat_copy_command> plan_fat_copy_writes(const std::vector<bool>& changed,
                                                   int64_t first_medium, int64_t second_medium,
                                                   int64_t gap_limit, int64_t align,
                                                   int64_t size_limit) {
    const std::vector<fat_write_command> first =
        plan_fat_writes(changed, first_medium, gap_limit, align, size_limit);
    const std::vector<fat_write_command> second =
        plan_fat_writes(changed, second_medium, gap_limit, align, size_limit);
    std::vector<fat_copy_command> plan;
    plan.reserve(first.size() + second.size());
    size_t next = 0;  // the second copy's next command
    for (size_t i = 0; i < first.size(); ++i) {
        plan.push_back({0, first[i]});
        // The second copy's commands that no later command of the first
        // copy reaches into.
        const int64_t reach = i + 1 < first.size() ? first[i + 1].first : INT64_MAX;
        while (next < second.size() && second[next].first + second[next].count <= reach) {
            plan.push_back({1, second[next++]});
        }
    }
    while (next < second.size()) {
        plan.push_back({1, second[next++]});
    }
    return plan;
}

void fat_window::print_stretch(int64_t first, int64_t count) {
    for (int64_t k = first; k < first + count; ++k) {
        const auto at = static_cast<size_t>(2 * k);
        medium_prints_[at] = sector_fingerprint(ahead_first_.data() + offset_of(k));
        medium_prints_[at + 1] = sector_fingerprint(ahead_second_.data() + offset_of(k));
    }
}

// The waiting sectors of the stretch by the write plan: the sectors changed
// in either copy, with the unchanged ones the plan joins to them.
int32_t fat_window::write_back_runs() {
    if (waiting_count_ == 0) {
        return 0;
    }
    if (other_writer_) {
        return fat_changed_under_task;
    }
    std::vector<bool> changed(static_cast<size_t>(ahead_count_), false);
    bool any = false;
    for (int64_t i = 0; i < ahead_count_; ++i) {
        changed[static_cast<size_t>(i)] = changed_[static_cast<size_t>(i)] != 0;
        any = any || changed[static_cast<size_t>(i)];
    }
    const int64_t medium_first = io_.endpoint->first_sector_on_medium() + fat_start_ + ahead_start_;
    const std::vector<fat_copy_command> plan =
        any ? plan_fat_copy_writes(changed, medium_first, medium_first + sectors_per_fat_,
                                   write_gap_sectors, write_align_sectors, write_command_sectors)
            : std::vector<fat_copy_command>{};
    // Every range of both copies is checked before the first write, unless
    // the second pass has just read and checked the stretch.
    if (!stretch_fresh()) {
        for (const fat_copy_command& command : plan) {
            if (const int32_t r = check_range(command.copy, command.range); r != 0) {
                return r;
            }
        }
    }
    if (!plan.empty()) {
        if (const int32_t r = prepare_fsinfo(); r != 0) {
            return r;
        }
    }
    for (const auto& [copy, range] : plan) {
        bool changes = false;
        for (int64_t k = range.first; k < range.first + range.count; ++k) {
            changes = changes || (changed_[static_cast<size_t>(k)] & (1 << copy)) != 0;
        }
        if (!changes) {
            continue;
        }
        const sector_buffer& meant = copy == 0 ? ahead_first_ : ahead_second_;
        if (io_.endpoint->write_sectors(fat_start_ + ahead_start_ + range.first +
                                            copy * sectors_per_fat_,
                                        range.count, meant.data() + offset_of(range.first)) != 0) {
            return window_write_failed;
        }
        for (int64_t k = range.first; k < range.first + range.count; ++k) {
            medium_prints_[static_cast<size_t>(2 * k + copy)] =
                sector_fingerprint(meant.data() + offset_of(k));
        }
    }
    waiting_.assign(waiting_.size(), false);
    changed_.assign(changed_.size(), 0);
    waiting_count_ = 0;
    read_by_second_pass_ = false;
    // The sector in the window is now as on the medium.
    if (valid_ && stretch_holds(cached_sector_)) {
        const size_t at = offset_of(cached_sector_ - fat_start_ - ahead_start_);
        std::memcpy(loaded_first_.data(), ahead_first_.data() + at, kr_sector_size);
        std::memcpy(loaded_second_.data(), ahead_second_.data() + at, kr_sector_size);
    }
    return 0;
}

// A sector found on the medium as this task left it or as it meant to write
// it (a command that failed part way) is no other writer's; the unchanged
// sectors of the range must be as read, since they are written too. Read
// again a read-ahead stretch at a time.
int32_t fat_window::check_range(int copy, const fat_write_command& range) {
    const sector_buffer& meant = copy == 0 ? ahead_first_ : ahead_second_;
    for (int64_t from = range.first; from < range.first + range.count; from += read_ahead_sectors) {
        const int64_t count = std::min(read_ahead_sectors, range.first + range.count - from);
        reread_.resize(offset_of(count));
        if (io_.endpoint->read_sectors(fat_start_ + ahead_start_ + from + copy * sectors_per_fat_,
                                       count, reread_.data()) != 0) {
            return window_write_failed;
        }
        for (int64_t k = 0; k < count; ++k) {
            const uint8_t* now = reread_.data() + offset_of(k);
            if (sector_fingerprint(now) !=
                    medium_prints_[static_cast<size_t>(2 * (from + k) + copy)] &&
                !same_sector(now, meant.data() + offset_of(from + k))) {
                report_other_writer(ahead_start_ + from + k);
                return fat_changed_under_task;
            }
        }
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
    // Which copies changed since the sector came into the window (from the
    // stretch: as the medium holds it, or as it waits).
    const int64_t index = cached_sector_ - fat_start_ - ahead_start_;
    changed_[static_cast<size_t>(index)] |=
        static_cast<uint8_t>((same_sector(first_.data(), loaded_first_.data()) ? 0 : 1) |
                             (same_sector(second_.data(), loaded_second_.data()) ? 0 : 2));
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
    fingerprint_pass(false);
    second_pass_ = false;
    second_sectors_ = {};
    fingerprints_ = {};
    fingerprinted_ = 0;
}

void fat_window::fingerprint_pass(bool on) {
    if (on) {
        fingerprints_.assign(static_cast<size_t>(2 * sectors_per_fat_), 0);
        fingerprinted_ = 0;
        // The pass reads from the FAT's first sector on.
        drop_stretch_unless_waiting();
    }
    fingerprinting_ = on;
}

void fat_window::fingerprint(int64_t first, int64_t count) {
    if (!fingerprinting_ || first > fingerprinted_) {
        return;
    }
    for (int64_t k = 0; k < count; ++k) {
        const auto at = static_cast<size_t>(2 * (first + k));
        fingerprints_[at] = sector_fingerprint(ahead_first_.data() + offset_of(k));
        fingerprints_[at + 1] = sector_fingerprint(ahead_second_.data() + offset_of(k));
    }
    fingerprinted_ = std::max(fingerprinted_, first + count);
}

void fat_window::second_pass(std::vector<int64_t> sectors) {
    // Only over a whole FAT fingerprinted by the reading pass, on an endpoint
    // that moves runs; elsewhere the stretches are read as usual.
    second_pass_ = fingerprinted_ == sectors_per_fat_ && io_.endpoint != nullptr &&
                   io_.endpoint->writes_runs();
    second_sectors_ = second_pass_ ? std::move(sectors) : std::vector<int64_t>{};
    // The reading pass's last stretch, and the sector the directory walk
    // left in the window, are not the second pass's read.
    drop_stretch_unless_waiting();
    if (second_pass_ && !dirty_) {
        valid_ = false;
    }
}

bool fat_window::stretch_fresh() const {
    return read_by_second_pass_ && !waited_ &&
           (io_.progress == nullptr || io_.progress->pauses() == pauses_at_read_);
}

int fat_window::read_planned(int64_t index) {
    const int64_t base = index - index % second_pass_sectors;
    const int64_t length = std::min(second_pass_sectors, sectors_per_fat_ - base);
    std::vector<bool> visited(static_cast<size_t>(length), false);
    for (auto it = std::lower_bound(second_sectors_.begin(), second_sectors_.end(), base);
         it != second_sectors_.end() && *it < base + length; ++it) {
        visited[static_cast<size_t>(*it - base)] = true;
    }
    visited[static_cast<size_t>(index - base)] = true;
    kr_io_point* endpoint = io_.endpoint;
    // The commands of both copies that overlap or touch, joined: the range
    // both copies are read over, so that each copy's commands lie within it.
    const int64_t medium_first = endpoint->first_sector_on_medium() + fat_start_ + base;
    std::vector<fat_write_command> commands;
    for (const fat_copy_command& command :
         plan_fat_copy_writes(visited, medium_first, medium_first + sectors_per_fat_,
                              write_gap_sectors, write_align_sectors, write_command_sectors)) {
        commands.push_back(command.range);
    }
    std::sort(commands.begin(), commands.end(),
              [](const fat_write_command& a, const fat_write_command& b) {
                  return a.first < b.first;
              });
    fat_write_command range;
    for (const fat_write_command& command : commands) {
        if (range.count > 0 && command.first <= range.first + range.count) {
            range.count = std::max(range.count, command.first + command.count - range.first);
        } else if (range.count > 0 && range.first + range.count > index - base) {
            break;
        } else {
            range = command;
        }
    }
    const int64_t first = base + range.first;
    const size_t bytes = offset_of(range.count);
    // Grown without holding the old and the new memory at once.
    for (sector_buffer* buffer : {&ahead_first_, &ahead_second_}) {
        if (buffer->capacity() < bytes) {
            sector_buffer{}.swap(*buffer);
        }
        buffer->resize(bytes);
    }
    ahead_count_ = 0;
    if (endpoint->read_sectors(fat_start_ + first, range.count, ahead_first_.data()) != 0 ||
        endpoint->read_sectors(fat_start_ + first + sectors_per_fat_, range.count,
                               ahead_second_.data()) != 0) {
        return 0;
    }
    for (int64_t k = 0; k < range.count; ++k) {
        const auto at = static_cast<size_t>(2 * (first + k));
        if (sector_fingerprint(ahead_first_.data() + offset_of(k)) != fingerprints_[at] ||
            sector_fingerprint(ahead_second_.data() + offset_of(k)) != fingerprints_[at + 1]) {
            report_other_writer(first + k);
            return -1;
        }
    }
    ahead_start_ = first;
    ahead_count_ = range.count;
    runs_ = true;
    medium_prints_.assign(fingerprints_.begin() + 2 * first,
                          fingerprints_.begin() + 2 * (first + range.count));
    waiting_.assign(static_cast<size_t>(range.count), false);
    changed_.assign(static_cast<size_t>(range.count), 0);
    waiting_count_ = 0;
    read_by_second_pass_ = true;
    waited_ = false;
    pauses_at_read_ = io_.progress != nullptr ? io_.progress->pauses() : 0;
    return 1;
}

// Fills both sectors from the read-ahead, reading the next stretch of both
// copies (in a second pass, the plan's range) when the sector is not held.
int fat_window::load_from_read_ahead(int64_t sector) {
    const int64_t index = sector - fat_start_;
    if (index < 0 || index >= sectors_per_fat_) {
        return 0;
    }
    if (!stretch_holds(sector) && second_pass_) {
        if (const int planned = read_planned(index); planned != 1) {
            return planned;
        }
    } else if (!stretch_holds(sector)) {
        // Stretches start on a multiple of their length from the FAT's start,
        // so that the commands of a plan fall on the same places in every run.
        const int64_t first = index - index % read_ahead_sectors;
        const int64_t count = std::min(read_ahead_sectors, sectors_per_fat_ - first);
        const size_t bytes = offset_of(count);
        ahead_first_.resize(bytes);
        ahead_second_.resize(bytes);
        ahead_count_ = 0;
        kr_io_point* endpoint = io_.endpoint;
        const int64_t at = fat_start_ + first;
        if (endpoint == nullptr || endpoint->read_sectors(at, count, ahead_first_.data()) != 0 ||
            endpoint->read_sectors(at + sectors_per_fat_, count, ahead_second_.data()) != 0) {
            return 0;
        }
        ahead_start_ = first;
        ahead_count_ = count;
        read_by_second_pass_ = false;
        fingerprint(first, count);
        runs_ = endpoint->writes_runs();
        if (runs_) {
            medium_prints_.resize(static_cast<size_t>(2 * count));
            print_stretch(0, count);
            waiting_.assign(static_cast<size_t>(count), false);
            changed_.assign(static_cast<size_t>(count), 0);
            waiting_count_ = 0;
        }
    }
    const size_t at = offset_of(index - ahead_start_);
    std::memcpy(first_.data(), ahead_first_.data() + at, kr_sector_size);
    std::memcpy(second_.data(), ahead_second_.data() + at, kr_sector_size);
    return 1;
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
    const int ahead = sequential_ ? load_from_read_ahead(sector) : 0;
    if (ahead < 0) {
        valid_ = false;
        return window_load_failed;
    }
    if (ahead > 0) {
        // Within a stretch that writes runs, what the sector held when it
        // came into the window: a change is noted against it when it goes
        // back to wait.
        loaded_first_ = first_;
        loaded_second_ = second_;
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
