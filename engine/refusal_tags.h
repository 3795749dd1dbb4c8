// The tags of refusals and failures, each named once: the debug trace and the
// task log write them, and the sentence table (refusal_texts.cpp) is keyed by them.
#pragma once

namespace refusal_tags {

// Reading the boot region.
inline constexpr char sector0_unreadable[] = "{CC2DF118-77EB-4dc9-B89D-6C758742CFCC}";
inline constexpr char sector1_unreadable[] = "{BC6E33D7-D0CD-4b9a-800C-39DC0C6DA758}";
inline constexpr char sector2_unreadable[] = "{E1CAF374-21E1-49c4-AE7E-5C158918BBAB}";

// The boot sector's fields, in the order they are checked.
inline constexpr char boot_signature[] = "{05FB7A3F-EDCD-4ad3-A0C1-B92E65EC0BCD}";
inline constexpr char bytes_per_sector[] = "{8C631074-A711-48a2-8F36-F08EB4344676}";
inline constexpr char cluster_too_large[] = "{8FD67956-54FA-4121-A0D2-AD976C5ECB47}";
inline constexpr char cluster_of_no_sectors[] = "{3438C1FA-29E7-4d43-B289-B51DE16C48D8}";
inline constexpr char cluster_not_power_of_two[] = "{32CC81E4-357D-40ad-BCEE-E9ABAEE92F77}";
inline constexpr char reserved_sectors[] = "{291458E2-0B87-4a22-A187-3A94DF54D909}";
inline constexpr char number_of_fats[] = "{AB9942FB-F5C4-4296-8D52-3153A9B30F6D}";
inline constexpr char small_sector_count[] = "{D160B1E0-6A23-46cf-A30E-20A52E5D6E45}";
inline constexpr char root_entries[] = "{5CA925DA-056A-4235-A1B3-7B21B3D327EE}";
inline constexpr char media_descriptor[] = "{B28BBACA-3D0B-456e-A404-CCBDB92098EB}";
inline constexpr char small_fat_size[] = "{9F2B3FFD-44D6-4e1d-BE86-D394936149CE}";
inline constexpr char sectors_per_track[] = "{8B26B7A6-E5EE-4499-B676-45A5291E533B}";
inline constexpr char heads[] = "{B027E84C-0C5A-4daf-9E0C-FB087463D31C}";
inline constexpr char large_sector_count[] = "{3D9A96A5-63C5-4304-84AA-5933CBE30CD3}";
inline constexpr char sectors_per_fat[] = "{25885266-0D8B-4347-B2FE-A8FDDD3FA32A}";
inline constexpr char fat_not_mirrored[] = "{0616EA1A-1325-4d12-9D40-1F881D9BD20B}";
inline constexpr char version[] = "{2BEB3993-7BA4-45bb-BDE6-539092765DD9}";
inline constexpr char root_cluster[] = "{8BF43FCD-A757-4787-B033-FB9622D4C185}";
inline constexpr char fsinfo_sector[] = "{627AC5B9-9868-40e5-B332-FE9931F84804}";
inline constexpr char backup_boot_sector[] = "{F7F0B2EB-26FC-4bf8-892B-D643C3D74D66}";
inline constexpr char bios_drive[] = "{144D53DD-1EB4-4226-83F5-D6CE47B280B5}";
inline constexpr char ext_boot_signature[] = "{9899D082-484D-4026-A5C2-6E5D7967BE11}";
inline constexpr char serial_number[] = "{4AD36986-96D7-4f9a-B277-C2151687DFB8}";
inline constexpr char file_system_name[] = "{B3EFAF6A-56DE-4619-9043-2DDB9F9C652B}";

// The volume's size against its FAT and its medium.
inline constexpr char too_few_clusters[] = "{66FAE078-B42A-4e64-B17A-7B3BFBD1FE78}";
inline constexpr char too_many_clusters[] = "{9B1F4E67-3C2A-4D8E-A5F0-71C6E2B9D034}";
inline constexpr char fat_too_small[] = "{ED6DDDD3-92CB-4bbb-A892-BC876E2A800A}";
inline constexpr char beyond_medium[] = "{5E3A8C21-7D4B-4F6A-9C1E-2B8D0F4A6E13}";

// Opening the device or image.
inline constexpr char mounted[] = "{717EA22F-B3D2-4b1f-9A91-AC53A6CB0969}";
inline constexpr char in_use[] = "{4894C447-2DAB-4a56-B994-FA4F014D34FE}";
inline constexpr char image_locked[] = "{9EDCBBD4-70DF-4731-B37C-DFF5A12B8852}";
inline constexpr char backing_file_locked[] = "{00B219BF-FB3D-4E48-B663-296E3D8B13B4}";
inline constexpr char loop_attached[] = "{6DEE022A-22AF-4f6d-A199-9B6956793329}";
inline constexpr char open_for_writing[] = "{A19E758C-6637-48D1-8A41-27CF7AC81F49}";
inline constexpr char read_only[] = "{E3CD8399-271D-42A7-AEB6-60DD4CE7D08F}";
inline constexpr char length_unknown[] = "{8C2F5A41-6B3D-4E97-A1C8-5D0E7F29B463}";
inline constexpr char image_partitioned[] = "{7B0EB003-4D50-4E90-BAE5-4D70FAD564FC}";
inline constexpr char image_without_table[] = "{AD632A30-A8CE-451B-851C-4C976133C908}";
inline constexpr char image_without_partition[] = "{725C9DF7-E773-46A2-82DD-88AE59F8DE6A}";
inline constexpr char image_partition_not_fat32[] = "{A8CAE278-01FF-412D-9365-C6A7B9CA7FFA}";
inline constexpr char image_extended_partition[] = "{3C9E5A17-0B82-4D6F-A1E3-58F2C7B04D96}";
inline constexpr char image_large_sector_table[] = "{F14B8E03-6D29-47A5-9C1B-E0A73D5F2816}";
inline constexpr char disk_unresolved[] = "{2CB2C7FF-4A5A-4f96-ABA2-AD4A9B066FC1}";
// Closes every failed opening; it stands back for any other tag.
inline constexpr char cannot_open[] = "{A096DB7B-7B59-48e6-B7B4-2D92D555C4B8}";
inline constexpr char not_durable[] = "{47075A67-6576-4581-829E-68B7F58154ED}";

// Task-log errors.
inline constexpr char entry_transfer[] = "{CD792E29-96E0-4871-99C5-CF1A49D3721F}";
inline constexpr char foreign_write[] = "{3F6C2A91-58D4-4E7B-B0A3-9D1E6C4F2875}";
inline constexpr char write_back_failed[] = "{6B0F4C2E-93A1-4D57-8E2B-C41F07D9A3E5}";
inline constexpr char data_check_failed[] = "{0C2DDCBF-11A8-4250-9403-71617E6679AA}";
inline constexpr char cancelled[] = "{BB6B0867-B83B-47d2-B949-3F319F043370}";
inline constexpr char blocks_not_marked[] = "{9E41B7C3-2D58-4A06-B1F9-73C5E08A2D64}";
inline constexpr char marks_not_restored[] = "{44D5C9CE-BA69-4131-A295-3A4D117AAB06}";
inline constexpr char medium_changed[] = "{71654266-5E2F-4B9A-A308-1ADED50B5E49}";
inline constexpr char backup_failed[] = "{7D3E9B52-1C4A-4F8E-9A06-5B2C8E1F4D73}";
// Standard output could not take what the command wrote to it.
inline constexpr char output_lost[] = "{E3EB0C96-62A1-48CA-BBA0-1DF8C1C1DCE5}";
// A backup of other clusters than the volume's: the log line after it says
// which; it has no sentence of its own.
inline constexpr char backup_mismatch[] = "{2A8F6D14-B3C7-4E59-8D21-6F0E9C3B7A45}";

// Why a listing left a candidate out.
inline constexpr char catalogue_full[] = "{100C910B-5266-4f21-8068-804F1BD11FF4}";
inline constexpr char unrecognised[] = "{70CF18CC-2C49-4b54-B695-0EF5D7000EC4}";
inline constexpr char nothing_there[] = "{CA5B5C85-EAA0-48B0-A28A-7A5246898E21}";
inline constexpr char device_gone[] = "{9F230935-BE2B-49D6-BAA6-17FF5866DA1E}";
inline constexpr char optical_drive[] = "{BECBE9C1-CDCC-44FB-A093-970DC37BB817}";
inline constexpr char unreadable[] = "{E42A5DB6-3C61-4cfc-A5C7-B379164558D5}";
inline constexpr char not_examined[] = "{6607CB09-F3B1-440B-9A90-E930AAE4DD90}";
// Traced while a candidate is examined, without a sentence of their own: the
// skip they lead to is said as not_examined, or the volume is still listed.
inline constexpr char mount_paths_unread[] = "{56A2E222-3E78-4c2e-99D6-CC156F1D1118}";
inline constexpr char no_volume_guid[] = "{544A1212-84D4-4bee-81FE-F720EE010275}";
inline constexpr char media_unresolved[] = "{53CCFFA3-3E86-4357-89E1-59B56BF83451}";
inline constexpr char media_inaccessible[] = "{0DD90355-03B8-49b0-B3FE-FA4BE356A4E6}";
inline constexpr char root_path_unusable[] = "{317246FA-0A08-464b-8FDF-9DA8CE12330A}";
inline constexpr char root_path_too_long[] = "{9FA859AC-FE6C-4d08-8A2C-AFDC33DB8477}";

// Why a listed volume cannot be chosen, or a named one worked on.
inline constexpr char not_fat32_volume[] = "{B6E7E254-5CD6-4597-B57B-88AA44084FA1}";
inline constexpr char volume_not_fat32[] = "{6A0D4F92-E1B7-4358-8C6A-1F9B3E72D05C}";
inline constexpr char volume_unknown_file_system[] = "{B8E27C45-3A1D-4F60-9E84-C2D5071A6B3F}";

// A task's work refused.
inline constexpr char out_of_range[] = "{5B1E0C7A-94D2-4F3B-8A6E-2C7D9F1B3E48}";
inline constexpr char holds_data[] = "{C4A7E2D9-1F6B-4E83-9B52-7D0A3F8C6E15}";
inline constexpr char another_volume[] = "{8D5F2B60-3E9A-4C71-A0B4-6E1C7F92D38A}";
inline constexpr char no_command[] = "{E7D3B91F-5A2C-4C08-B6E4-93F1A0D2C57B}";

// The file a backup would be written to.
inline constexpr char backup_own_image[] = "{F8AFC162-E3AB-46A6-9A68-FF027928474B}";
inline constexpr char backup_disk_image[] = "{E46F72D2-0C6C-4466-81A0-CB9B35633AF0}";
inline constexpr char backup_loop_backing[] = "{21EC40E5-829A-4DD7-A00A-E014793489EE}";
inline constexpr char backup_own_device[] = "{25600098-0D91-4D7C-999C-4569A8BA338F}";
inline constexpr char backup_disk_device[] = "{5C8EEB52-DCAA-4186-B2E2-3BC14187D9AB}";
inline constexpr char backup_block_device[] = "{946C121C-5A84-481F-A8AF-EA61B92931E0}";
inline constexpr char backup_folder[] = "{9F4F4EF3-3BD4-4485-A160-5098D3F6F988}";
inline constexpr char backup_socket[] = "{FFA66080-C5CD-4722-8038-C07A6FE160BF}";
inline constexpr char backup_holds_volume[] = "{6B0E3D1A-7C42-4F85-9E1B-2A8D5C7F0E34}";
inline constexpr char backup_held_open[] = "{D29A7F4C-1E63-4B08-A5D7-8C3F0B6E1A92}";

}  // namespace refusal_tags
