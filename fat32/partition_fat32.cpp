// Mounting a FAT32 partition: the boot sector's checks and the geometry, and
// the arithmetic between clusters, sectors and the numbers of the log lines.
#include "fat32/partition_fat32.h"

#include <string>

#include "engine/refusal_texts.h"

namespace {

// A field's value as the trace of a refused mount writes it: its low 32 bits
// as a signed decimal.
std::string dec_value(int64_t value) {
    // The cast to uint32_t keeps the low 32 bits, and int32_t reads them as signed. So 0xFFFFFFFF
    // prints as "-1", and 4294967296 prints as "0".
    return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(value)));
}

// One row per boot-sector test. Every condition is computed when the table is built, before any
// row is reported.
struct field_check {
    bool passes;
    const char* tag;
    const wchar_t* message;
    int64_t value;
    bool hex;
    int32_t code;
};

}  // namespace

// The reason is moved into reasons only after trace_refusal has used it.
void krPartitionFAT32::refuse_mount(refusal_reason reason, const wchar_t* message) {
    trace_refusal(reason, message);
    reasons.traced(std::move(reason));
}

// Each failure returns its own negative code. Sectors 0 to 2 are read first, and the first
// unreadable one returns -100, -101 or -102.
int32_t krPartitionFAT32::mount() {
    if (read_sector(0, image) != 0) {
        refuse_mount({refusal_tags::sector0_unreadable, {"0"}}, L"ReadSector0");
        return -100;
    }
    if (read_sector(1, scratch_.data()) != 0) {
        refuse_mount({refusal_tags::sector1_unreadable, {"1"}}, L"ReadSector1");
        return -101;
    }
    if (read_sector(2, scratch_.data() + 1024) != 0) {
        refuse_mount({refusal_tags::sector2_unreadable, {"2"}}, L"ReadSector2");
        return -102;
    }

    // Both place calls only store numbers. They touch no medium, so they can run before the fields
    // are checked.
    unpack_boot_sector();
    window_.place(reserved_sectors, sectors_per_fat);
    fsinfo_.place(fsinfosector, reserved_sectors);

    // Rows are tested in table order. A zero spc passes the power-of-two row, since 0 & -1 is 0,
    // but the row before it already refuses it with -3. For the power-of-two test, 8 & 7 = 0
    // passes, while 6 & 5 = 4 fails with -4.
    const int64_t spc = sectors_per_cluster;
    const field_check checks[] = {
        {signature == 0xAA55, refusal_tags::boot_signature, L"signature", signature, true, -26},
        {bytes_per_sector == 512, refusal_tags::bytes_per_sector, L"bytes_per_sector",
         bytes_per_sector, false, -1},
        {spc <= 64, refusal_tags::cluster_too_large, L"sectors_per_cluster", spc, false, -2},
        {spc >= 1, refusal_tags::cluster_of_no_sectors, L"sectors_per_cluster", spc, false, -3},
        {(spc & (spc - 1)) == 0, refusal_tags::cluster_not_power_of_two, L"sectors_per_cluster",
         spc, false, -4},
        {reserved_sectors >= 6, refusal_tags::reserved_sectors, L"reserved_sectors",
         reserved_sectors, false, -5},
        {number_of_fats == 2, refusal_tags::number_of_fats, L"number_of_fats", number_of_fats,
         false, -6},
        {sectors_on_small_volumes == 0, refusal_tags::small_sector_count,
         L"sectors_on_small_volumes", sectors_on_small_volumes, false, -7},
        {root_entries == 0, refusal_tags::root_entries, L"root_entries", root_entries, false, -8},
        {media_descriptor == 0xF8, refusal_tags::media_descriptor, L"media_descriptor",
         media_descriptor, false, -9},
        {sectors_per_fat_on_small_volumes == 0, refusal_tags::small_fat_size,
         L"sectors_per_fat_on_small_volumes", sectors_per_fat_on_small_volumes, false, -10},
        {sectors_per_track != 0, refusal_tags::sectors_per_track, L"sectors_per_track",
         sectors_per_track, false, -11},
        {heads != 0, refusal_tags::heads, L"heads", heads, false, -12},
        {sectors_on_large_volumes != 0, refusal_tags::large_sector_count,
         L"sectors_on_large_volumes", sectors_on_large_volumes, false, -13},
        {sectors_per_fat >= 512, refusal_tags::sectors_per_fat, L"sectors_per_fat", sectors_per_fat,
         false, -14},
        {fat_mirroring_disabled == 0, refusal_tags::fat_not_mirrored, L"fat_mirroring_disabled",
         fat_mirroring_disabled, false, -15},
        {version == 0, refusal_tags::version, L"version", version, false, -16},
        {root_dir_1st_cluster >= 2, refusal_tags::root_cluster, L"root_dir_1st_cluster le 2",
         root_dir_1st_cluster, false, -17},
        {fsinfosector != 0, refusal_tags::fsinfo_sector, L"fsinfosector", fsinfosector, false, -18},
        {backup_boot_sector != 0, refusal_tags::backup_boot_sector, L"backup_boot_sector",
         backup_boot_sector, false, -19},
        {bios_drive != 0, refusal_tags::bios_drive, L"bios_drive", bios_drive, false, -21},
        {ext_boot_signature != 0, refusal_tags::ext_boot_signature, L"ext_boot_signature",
         ext_boot_signature, false, -22},
        {volume_serial_number != 0, refusal_tags::serial_number, L"volume_serial_number",
         volume_serial_number, true, -23},
    };
    // The first failing row decides the trace and the return code. Hex rows show the low 32 bits
    // through trace_hex, and the rest go through dec_value. For example, bytes_per_sector 4096
    // returns -1 with the trace value "4096".
    for (const field_check& check : checks) {
        if (!check.passes) {
            refuse_mount({check.tag,
                          {check.hex ? trace_hex(static_cast<uint32_t>(check.value))
                                     : dec_value(check.value)}},
                         check.message);
            return check.code;
        }
    }

    // All 8 bytes must match, including the three trailing spaces. On a mismatch the trace holds
    // both 4-byte halves of the name in hex.
    static constexpr uint8_t fat32_name[8] = {'F', 'A', 'T', '3', '2', ' ', ' ', ' '};
    for (int i = 0; i < 8; ++i) {
        if (file_system[i] != fat32_name[i]) {
            refuse_mount({refusal_tags::file_system_name,
                          {trace_hex(load_le32(file_system)),
                           trace_hex(load_le32(file_system + 4))}},
                         L"file_system");
            return -27;
        }
    }

    // Example: 32 reserved sectors and 2 FATs of 8000 sectors put the data at sector 16032. The
    // division drops trailing sectors that do not fill a whole cluster.
    const int64_t data_start = reserved_sectors + number_of_fats * sectors_per_fat;
    const int64_t clusters = (total_sectors - data_start) / sectors_per_cluster;
    if (clusters <= 65524) {
        refuse_mount({refusal_tags::too_few_clusters, {dec_value(clusters)}},
                     L"CountofClusters less or eq 65524");
        return -28;
    }
    // This count is printed with std::to_string, not dec_value, so a large count appears in full
    // rather than as its low 32 bits.
    if (clusters > fat32_max_clusters) {
        refuse_mount({refusal_tags::too_many_clusters, {std::to_string(clusters)}},
                     L"CountofClusters above 268435445");
        return mount_too_many_clusters;
    }
    // Entries are addressed by cluster number alone: every cluster's entry
    // must lie inside the first FAT copy.
    if (sectors_per_fat * (kr_sector_size / 4) < clusters + 2) {
        // Each FAT sector holds 128 entries. A FAT of 512 sectors covers 65536 entries, enough for
        // at most 65534 clusters, because entries 0 and 1 are not clusters.
        refuse_mount({refusal_tags::fat_too_small, {dec_value(sectors_per_fat)}},
                     L"sectors_per_fat too small for clusters");
        return mount_fat_too_small;
    }
    // A volume longer than its medium (an image cut short, a boot sector
    // claiming too much) would have its FAT copies or data read past the end.
    const int64_t medium = endpoint != nullptr ? endpoint->medium_sectors() : -1;
    // A medium of -1 (a null endpoint, or one that cannot tell its size) skips this check.
    if (medium >= 0 && total_sectors > medium) {
        refuse_mount({refusal_tags::beyond_medium,
                      {std::to_string(total_sectors), std::to_string(medium)}},
                     L"total_sectors beyond end of medium");
        return mount_beyond_medium;
    }
    // The geometry is stored only after every check has passed, so a refused mount leaves these
    // fields unchanged.
    first_data_sector = data_start;
    count_of_clusters = clusters;
    data_sectors = clusters * sectors_per_cluster;
    return 0;
}

// Example with the data at sector 16032 and 8 sectors per cluster: sector 16050 gives index
// (16050-16032)/8 = 2, which is cluster 4.
int32_t krPartitionFAT32::sector_to_cluster(int64_t sector, int64_t* cluster) {
    if (sector < first_data_sector) {
        return sector_before_data;
    }
    if (sector >= first_data_sector + data_sectors) {
        return sector_after_data;
    }
    int64_t index = (sector - first_data_sector) / sectors_per_cluster;
    if (index >= count_of_clusters) {
        return sector_past_clusters;
    }
    *cluster = index + 2;
    return 0;
}

// Valid clusters are 2 to count_of_clusters+1. Example: cluster 4 with the data at 16032 and 8
// sectors per cluster starts at 16032 + 2*8 = 16048.
int32_t krPartitionFAT32::cluster_to_sector(int64_t cluster, int64_t* sector) {
    if (cluster >= count_of_clusters + 2) {
        return cluster_past_last;
    }
    if (cluster < 2) {
        return cluster_before_first;
    }
    *sector = first_data_sector + (cluster - 2) * sectors_per_cluster;
    return 0;
}

// When unit is 2, log lines show sectors, matching unit_name. A cluster off the volume shows as
// -1. Cluster 4 above shows as sectors 16048 to 16055, the last one coming from display_last as
// first + spc - 1.
int64_t krPartitionFAT32::display_first(int64_t cluster) {
    if (unit != 2) {
        return cluster;
    }
    int64_t sector = -1;
    return cluster_to_sector(cluster, &sector) == 0 ? sector : -1;
}

int64_t krPartitionFAT32::display_last(int64_t cluster) {
    if (unit != 2) {
        return cluster;
    }
    int64_t sector = -1;
    return cluster_to_sector(cluster, &sector) == 0 ? sector + sectors_per_cluster - 1 : -1;
}

const wchar_t* krPartitionFAT32::unit_name() const {
    return unit == 2 ? L"sectors" : L"clusters";
}
