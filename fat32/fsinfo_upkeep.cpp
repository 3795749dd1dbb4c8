// The FSInfo upkeep: reading, checking and rewriting the free-cluster count
// of the FSInfo sector around the FAT writes of a task.
#include "fat32/fsinfo_upkeep.h"

#include <cstring>

#include "fat32/boot_sector.h"

namespace {

// FSInfo sector: three signatures and the free-cluster count.
constexpr int lead_signature_at = 0;
constexpr int struct_signature_at = 484;
constexpr int free_count_at = 488;
constexpr int trail_signature_at = 508;
constexpr uint32_t lead_signature = 0x41615252;
constexpr uint32_t struct_signature = 0x61417272;
constexpr uint32_t trail_signature = 0xAA550000;
constexpr uint32_t free_count_unknown = 0xFFFFFFFF;

bool same_sector(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, kr_sector_size) == 0;
}

// A sector with the three FSInfo signatures; any other is left alone.
bool signatures_valid(const uint8_t* info) {
    return load_le32(info + lead_signature_at) == lead_signature &&
           load_le32(info + struct_signature_at) == struct_signature &&
           load_le32(info + trail_signature_at) == trail_signature;
}

}  // namespace

bool fsinfo_upkeep::usable() const {
    // The FSInfo sector lies among the reserved sectors, never on the boot
    // sector or the FAT; one outside that place is left alone.
    return sector_ != 0 && sector_ < reserved_sectors_;
}

void fsinfo_upkeep::remember() {
    seen_valid_ = usable() && io_.read_sector(sector_, seen_.data()) == 0;
}

// So that an interrupted task never leaves a count that looks valid but is not.
int32_t fsinfo_upkeep::prepare() {
    if (!usable()) {
        prepared_ = true;
        return 0;
    }
    uint8_t info[kr_sector_size];
    if (io_.read_sector(sector_, info) != 0) {
        return fsinfo_update_failed;
    }
    if (seen_valid_ && !same_sector(info, seen_.data())) {
        return fat_changed_under_task;
    }
    if (!signatures_valid(info)) {
        prepared_ = true;
        return 0;
    }
    if (load_le32(info + free_count_at) != free_count_unknown) {
        store_le32(info + free_count_at, free_count_unknown);
        if (io_.write_sector(sector_, info) != 0 || io_.endpoint->sync_medium() != 0) {
            return fsinfo_update_failed;
        }
    }
    std::memcpy(written_.data(), info, kr_sector_size);
    tracked_ = true;
    prepared_ = true;
    return 0;
}

int32_t fsinfo_upkeep::write_exact_count() {
    const auto exact = static_cast<uint32_t>(exact_free_count_);
    // Without FAT writes, a count that was right when the walk began is left
    // as it is, unread.
    if (!tracked_ && load_le32(seen_.data() + free_count_at) == exact) {
        exact_free_count_ = -1;
        return 0;
    }
    uint8_t info[kr_sector_size];
    if (io_.read_sector(sector_, info) != 0) {
        return fsinfo_update_failed;
    }
    // After FAT writes the sector is the one this task wrote; without them,
    // the one the walk found at its start.
    if (!same_sector(info, tracked_ ? written_.data() : seen_.data())) {
        return fat_changed_under_task;
    }
    if (signatures_valid(info) && load_le32(info + free_count_at) != exact) {
        store_le32(info + free_count_at, exact);
        if (io_.write_sector(sector_, info) != 0) {
            return fsinfo_update_failed;
        }
        std::memcpy(written_.data(), info, kr_sector_size);
    }
    exact_free_count_ = -1;
    return 0;
}
