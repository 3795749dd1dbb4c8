// The names of partitions inside a disk image ("IMAGE@N") and the values of
// their refusals: plain text work that every system does the same way.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/image_partitions.h"

namespace {

// Only the vfat file system at version FAT32 counts; other FAT versions do not.
bool holds_fat32(const image_partition_entry& entry) {
    return entry.file_system == "vfat" && entry.version == "FAT32";
}

}  // namespace

std::optional<image_partition_name> split_image_partition_name(const std::string& name) {
    const size_t at = name.rfind('@');
    // The last @ splits, so an image path holding @ keeps it. Refused: no @, @ first, nothing
    // after it, or more than three characters after it.
    if (at == std::string::npos || at == 0 || at + 1 == name.size() || name.size() - at > 4) {
        return std::nullopt;
    }
    uint32_t number = 0;
    for (size_t i = at + 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return std::nullopt;
        }
        // Three digits at most, so the number cannot overflow before the range check.
        number = number * 10 + static_cast<uint32_t>(name[i] - '0');
    }
    // A leading zero is refused, so each partition has one spelling: image@01 is not image@1.
    if (name[at + 1] == '0' || number < 1 || number > max_image_partition) {
        return std::nullopt;
    }
    return image_partition_name{name.substr(0, at), number};
}

std::string join_image_partition_name(const std::string& image, uint32_t number) {
    return image + "@" + std::to_string(number);
}

// The texts that fill each kind's message, the image or the partition name first; kind none gives
// an empty list.
std::vector<std::string> image_name_refusal_values(const image_name_refusal& refusal) {
    switch (refusal.kind) {
        case image_name_refusal::partitioned: {
            std::string names;
            for (const image_partition_entry& entry : refusal.entries) {
                // Only FAT32 partitions are offered: with entries 1 (FAT32) and 2 (ext4), disk.img
                // gives "name a partition: disk.img@1 (FAT32)".
                if (holds_fat32(entry)) {
                    names += (names.empty() ? "" : ", ") +
                             join_image_partition_name(refusal.image, entry.number) + " (FAT32)";
                }
            }
            return {refusal.image,
                    names.empty() ? "no partition holds FAT32" : "name a partition: " + names};
        }
        case image_name_refusal::no_partition_table:
            // A number was given for an image without a table; the values are the image and the
            // name that was used.
            return {refusal.image, join_image_partition_name(refusal.image, refusal.number)};
        case image_name_refusal::no_partition: {
            std::string numbers;
            for (const image_partition_entry& entry : refusal.entries) {
                numbers += (numbers.empty() ? "" : ", ") + std::to_string(entry.number);
            }
            const size_t count = refusal.entries.size();
            // Example: disk.img@5 on a table holding 1 and 2 gives disk.img, 5 and "partitions 1,
            // 2".
            return {refusal.image, std::to_string(refusal.number),
                    count == 0 ? "no partition"
                               : (count == 1 ? "partition " : "partitions ") + numbers};
        }
        case image_name_refusal::not_fat32: {
            // This kind holds only the named entry; for vfat the version (such as FAT16) is shown,
            // else the file system.
            const image_partition_entry& entry = refusal.entries.front();
            return {join_image_partition_name(refusal.image, refusal.number),
                    entry.file_system == "vfat" && !entry.version.empty() ? entry.version
                                                                          : entry.file_system};
        }
        case image_name_refusal::extended: {
            std::string names;
            // Entry 0 is the extended container itself, so the logical partitions start at index
            // 1.
            for (size_t i = 1; i < refusal.entries.size(); ++i) {
                names += (names.empty() ? "" : ", ") +
                         join_image_partition_name(refusal.image, refusal.entries[i].number);
            }
            return {join_image_partition_name(refusal.image, refusal.number),
                    names.empty() ? "it holds none" : "name one of those: " + names};
        }
        case image_name_refusal::large_sector_gpt: return {refusal.image};
        case image_name_refusal::none: break;
    }
    return {};
}

image_name_refusal image_name_refusal_of(native_handle fd, const std::string& image,
                                         uint32_t number) {
    image_name_refusal refusal;
    refusal.image = image;
    refusal.number = number;
    // The length bounds each entry's content probe.
    const int64_t length = image_file_length(fd);
    if (number == 0) {
        // A whole image is refused when a GPT lies at 4096 but not at 512 and byte 0 holds no FAT,
        // or when it is partitioned; otherwise kind stays none and the whole image is used.
        if (image_has_large_sector_gpt(fd) && !image_holds_fat_at_start(fd)) {
            refusal.kind = image_name_refusal::large_sector_gpt;
        } else if (image_is_partitioned(fd)) {
            refusal.kind = image_name_refusal::partitioned;
            refusal.entries = read_image_partitions(fd, length);
        }
        return refusal;
    }
    // For a named partition, a large-sector GPT is refused even when byte 0 holds FAT.
    if (image_has_large_sector_gpt(fd)) {
        refusal.kind = image_name_refusal::large_sector_gpt;
        return refusal;
    }
    if (!image_has_partition_table(fd)) {
        refusal.kind = image_name_refusal::no_partition_table;
        return refusal;
    }
    // The table is read once: the named entry, or all of them for the sentence.
    std::vector<image_partition_entry> entries = read_image_partitions(fd, length);
    const auto named = std::find_if(entries.begin(), entries.end(),
                                    [number](const auto& entry) { return entry.number == number; });
    if (named == entries.end()) {
        refusal.kind = image_name_refusal::no_partition;
        // All entries are kept, so the message can list the numbers that do exist.
        refusal.entries = std::move(entries);
        return refusal;
    }
    if (named->extended) {
        // The named entry first, then the logical partitions it holds.
        refusal.kind = image_name_refusal::extended;
        const image_partition_entry container = *named;
        refusal.entries = {container};
        for (const image_partition_entry& entry : entries) {
            // Logical partitions are the non-extended entries that start within the container: for
            // a container at start 1000 of length 500, starts 1000 to 1499.
            if (!entry.extended && entry.start >= container.start &&
                entry.start < container.start + container.length) {
                refusal.entries.push_back(entry);
            }
        }
        return refusal;
    }
    // An unknown (empty) file system is let through; the named entry stays in entries either way,
    // and fit_image_window reads the window from it.
    if (!named->file_system.empty() && !holds_fat32(*named)) {
        refusal.kind = image_name_refusal::not_fat32;
    }
    refusal.entries = {*named};
    return refusal;
}
