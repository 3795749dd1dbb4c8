// Mounting a FAT32 partition: the boot sector's checks and the geometry, and
// the arithmetic between clusters, sectors and the numbers of the log lines.
#include "fat32/partition_fat32.h"

#include "engine/debug_output.h"

namespace {

// Debug output of a refused mount: tag line, message line, value line.
void report_dec(const wchar_t* tag, const wchar_t* message, int64_t value) {
    debug_output(tag);
    debug_output(message);
    debug_print_dec(static_cast<int32_t>(static_cast<uint32_t>(value)));
}

void report_hex(const wchar_t* tag, const wchar_t* message, uint32_t value) {
    debug_output(tag);
    debug_output(message);
    debug_print_hex(value);
}

struct field_check {
    bool passes;
    const wchar_t* tag;
    const wchar_t* message;
    int64_t value;
    bool hex;
    int32_t code;
};

}  // namespace

int32_t krPartitionFAT32::mount() {
    if (read_sector(0, image) != 0) {
        report_dec(L"{CC2DF118-77EB-4dc9-B89D-6C758742CFCC}\n", L"ERROR:ReadSector0\n", 0);
        return -100;
    }
    if (read_sector(1, scratch_.data()) != 0) {
        report_dec(L"{BC6E33D7-D0CD-4b9a-800C-39DC0C6DA758}\n", L"ERROR:ReadSector1\n", 1);
        return -101;
    }
    if (read_sector(2, scratch_.data() + 1024) != 0) {
        report_dec(L"{E1CAF374-21E1-49c4-AE7E-5C158918BBAB}\n", L"ERROR:ReadSector2\n", 2);
        return -102;
    }

    unpack_boot_sector();
    window_.place(reserved_sectors, sectors_per_fat);
    fsinfo_.place(fsinfosector, reserved_sectors);

    const int64_t spc = sectors_per_cluster;
    const field_check checks[] = {
        {signature == 0xAA55, L"{05FB7A3F-EDCD-4ad3-A0C1-B92E65EC0BCD}\n", L"ERROR:signature\n",
         signature, true, -26},
        {bytes_per_sector == 512, L"{8C631074-A711-48a2-8F36-F08EB4344676}\n",
         L"ERROR:bytes_per_sector\n", bytes_per_sector, false, -1},
        {spc <= 64, L"{8FD67956-54FA-4121-A0D2-AD976C5ECB47}\n", L"ERROR:sectors_per_cluster\n",
         spc, false, -2},
        {spc >= 1, L"{3438C1FA-29E7-4d43-B289-B51DE16C48D8}\n", L"ERROR:sectors_per_cluster\n", spc,
         false, -3},
        {(spc & (spc - 1)) == 0, L"{32CC81E4-357D-40ad-BCEE-E9ABAEE92F77}\n",
         L"ERROR:sectors_per_cluster\n", spc, false, -4},
        {reserved_sectors >= 6, L"{291458E2-0B87-4a22-A187-3A94DF54D909}\n",
         L"ERROR:reserved_sectors\n", reserved_sectors, false, -5},
        {number_of_fats == 2, L"{AB9942FB-F5C4-4296-8D52-3153A9B30F6D}\n",
         L"ERROR:number_of_fats\n", number_of_fats, false, -6},
        {sectors_on_small_volumes == 0, L"{D160B1E0-6A23-46cf-A30E-20A52E5D6E45}\n",
         L"ERROR:sectors_on_small_volumes\n", sectors_on_small_volumes, false, -7},
        {root_entries == 0, L"{5CA925DA-056A-4235-A1B3-7B21B3D327EE}\n", L"ERROR:root_entries\n",
         root_entries, false, -8},
        {media_descriptor == 0xF8, L"{B28BBACA-3D0B-456e-A404-CCBDB92098EB}\n",
         L"ERROR:media_descriptor\n", media_descriptor, false, -9},
        {sectors_per_fat_on_small_volumes == 0, L"{9F2B3FFD-44D6-4e1d-BE86-D394936149CE}\n",
         L"ERROR:sectors_per_fat_on_small_volumes\n", sectors_per_fat_on_small_volumes, false, -10},
        {sectors_per_track != 0, L"{8B26B7A6-E5EE-4499-B676-45A5291E533B}\n",
         L"ERROR:sectors_per_track\n", sectors_per_track, false, -11},
        {heads != 0, L"{B027E84C-0C5A-4daf-9E0C-FB087463D31C}\n", L"ERROR:heads\n", heads, false,
         -12},
        {sectors_on_large_volumes != 0, L"{3D9A96A5-63C5-4304-84AA-5933CBE30CD3}\n",
         L"ERROR:sectors_on_large_volumes\n", sectors_on_large_volumes, false, -13},
        {sectors_per_fat >= 512, L"{25885266-0D8B-4347-B2FE-A8FDDD3FA32A}\n",
         L"ERROR:sectors_per_fat\n", sectors_per_fat, false, -14},
        {fat_mirroring_disabled == 0, L"{0616EA1A-1325-4d12-9D40-1F881D9BD20B}\n",
         L"ERROR:fat_mirroring_disabled\n", fat_mirroring_disabled, false, -15},
        {version == 0, L"{2BEB3993-7BA4-45bb-BDE6-539092765DD9}\n", L"ERROR:version\n", version,
         false, -16},
        {root_dir_1st_cluster >= 2, L"{8BF43FCD-A757-4787-B033-FB9622D4C185}\n",
         L"ERROR:root_dir_1st_cluster le 2\n", root_dir_1st_cluster, false, -17},
        {fsinfosector != 0, L"{627AC5B9-9868-40e5-B332-FE9931F84804}\n", L"ERROR:fsinfosector\n",
         fsinfosector, false, -18},
        {backup_boot_sector != 0, L"{F7F0B2EB-26FC-4bf8-892B-D643C3D74D66}\n",
         L"ERROR:backup_boot_sector\n", backup_boot_sector, false, -19},
        {bios_drive != 0, L"{144D53DD-1EB4-4226-83F5-D6CE47B280B5}\n", L"ERROR:bios_drive\n",
         bios_drive, false, -21},
        {ext_boot_signature != 0, L"{9899D082-484D-4026-A5C2-6E5D7967BE11}\n",
         L"ERROR:ext_boot_signature\n", ext_boot_signature, false, -22},
        {volume_serial_number != 0, L"{4AD36986-96D7-4f9a-B277-C2151687DFB8}\n",
         L"ERROR:volume_serial_number\n", volume_serial_number, true, -23},
    };
    for (const field_check& check : checks) {
        if (!check.passes) {
            if (check.hex) {
                report_hex(check.tag, check.message, static_cast<uint32_t>(check.value));
            } else {
                report_dec(check.tag, check.message, check.value);
            }
            return check.code;
        }
    }

    static constexpr uint8_t fat32_name[8] = {'F', 'A', 'T', '3', '2', ' ', ' ', ' '};
    for (int i = 0; i < 8; ++i) {
        if (file_system[i] != fat32_name[i]) {
            debug_output(L"{B3EFAF6A-56DE-4619-9043-2DDB9F9C652B}\n");
            debug_output(L"ERROR:file_system\n");
            debug_print_hex(load_le32(file_system));
            debug_print_hex(load_le32(file_system + 4));
            return -27;
        }
    }

    const int64_t data_start = reserved_sectors + number_of_fats * sectors_per_fat;
    const int64_t clusters = (total_sectors - data_start) / sectors_per_cluster;
    if (clusters <= 65524) {
        report_dec(L"{66FAE078-B42A-4e64-B17A-7B3BFBD1FE78}\n",
                   L"ERROR:CountofClusters less or eq 65524\n", clusters);
        return -28;
    }
    if (clusters > fat32_max_clusters) {
        debug_output(L"{9B1F4E67-3C2A-4D8E-A5F0-71C6E2B9D034}\n");
        debug_output(L"ERROR:CountofClusters above 268435445\n");
        debug_print_dec64(clusters);
        return mount_too_many_clusters;
    }
    // Entries are addressed by cluster number alone: every cluster's entry
    // must lie inside the first FAT copy.
    if (sectors_per_fat * (kr_sector_size / 4) < clusters + 2) {
        report_dec(L"{ED6DDDD3-92CB-4bbb-A892-BC876E2A800A}\n",
                   L"ERROR:sectors_per_fat too small for clusters\n", sectors_per_fat);
        return mount_fat_too_small;
    }
    // A volume longer than its medium (an image cut short, a boot sector
    // claiming too much) would have its FAT copies or data read past the end.
    const int64_t medium = endpoint != nullptr ? endpoint->medium_sectors() : -1;
    if (medium >= 0 && total_sectors > medium) {
        debug_output(L"{5E3A8C21-7D4B-4F6A-9C1E-2B8D0F4A6E13}\n");
        debug_output(L"ERROR:total_sectors beyond end of medium\n");
        debug_print_dec64(total_sectors);
        debug_print_dec64(medium);
        return mount_beyond_medium;
    }
    first_data_sector = data_start;
    count_of_clusters = clusters;
    data_sectors = clusters * sectors_per_cluster;
    return 0;
}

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
