// The FAT32 boot sector: unpacking volume sector 0 into its fields with
// little-endian reads at their offsets.
#include "fat32/boot_sector.h"

#include <cstring>

void kr_boot_sector_FAT32::unpack_boot_sector() {
    namespace at = boot_offset;
    // image holds the raw sector. Each field is read from its boot_offset position: single bytes
    // directly, wider numbers through load_le16 or load_le32, and byte arrays by memcpy of their
    // full declared size.
    const uint8_t* s = image;

    std::memcpy(jump, s + at::jump, sizeof jump);
    std::memcpy(oem_name, s + at::oem_name, sizeof oem_name);
    bytes_per_sector = load_le16(s + at::bytes_per_sector);
    sectors_per_cluster = s[at::sectors_per_cluster];
    reserved_sectors = load_le16(s + at::reserved_sectors);
    number_of_fats = s[at::number_of_fats];
    root_entries = load_le16(s + at::root_entries);
    sectors_on_small_volumes = load_le16(s + at::sectors_on_small_volumes);
    media_descriptor = s[at::media_descriptor];
    sectors_per_fat_on_small_volumes = load_le16(s + at::sectors_per_fat_on_small_volumes);
    sectors_per_track = load_le16(s + at::sectors_per_track);
    heads = load_le16(s + at::heads);
    hidden_sectors = load_le32(s + at::hidden_sectors);
    sectors_on_large_volumes = load_le32(s + at::sectors_on_large_volumes);
    sectors_per_fat = load_le32(s + at::sectors_per_fat);
    ext_flags = load_le16(s + at::ext_flags);
    // fat_mirroring_disabled receives the whole ext_flags word, not a single bit of it, so after
    // unpacking it always equals ext_flags.
    fat_mirroring_disabled = load_le16(s + at::ext_flags);
    version = load_le16(s + at::version);
    root_dir_1st_cluster = load_le32(s + at::root_dir_1st_cluster);
    fsinfosector = load_le16(s + at::fsinfosector);
    backup_boot_sector = load_le16(s + at::backup_boot_sector);
    std::memcpy(reserved, s + at::reserved, sizeof reserved);
    bios_drive = s[at::bios_drive];
    reserved_byte = s[at::reserved_byte];
    ext_boot_signature = s[at::ext_boot_signature];
    volume_serial_number = load_le32(s + at::volume_serial_number);
    std::memcpy(volume_label, s + at::volume_label, sizeof volume_label);
    std::memcpy(file_system, s + at::file_system, sizeof file_system);
    signature = load_le16(s + at::signature);

    // total_sectors takes only the 32-bit count; sectors_on_small_volumes stays in its own field.
    // The fields set by mount (count_of_clusters, data_sectors, first_data_sector) are left
    // unchanged here.
    total_sectors = sectors_on_large_volumes;
}
