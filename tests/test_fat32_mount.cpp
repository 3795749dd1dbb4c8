// Mounting a FAT32 volume: boot-sector checks with their debug lines, the
// geometry, cluster/sector arithmetic, unit dispatch and progress ownership.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fat32/partition_fat32.h"
#include "tests/support/fat_image.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_volume.h"
#include "tests/support/row_name.h"
#include "tests/support/synthetic_fat32.h"

namespace {

using bytes_t = std::vector<uint8_t>;
using edit_fn = std::function<void(bytes_t&)>;

// Edits are closures so each mount case can list boot-sector changes that are applied in order to
// the freshly built image; offset and value are captured by copy, so the edit outlives this call.
edit_fn set8(int offset, uint8_t value) {
    return [=](bytes_t& b) { b[static_cast<size_t>(offset)] = value; };
}
edit_fn set16(int offset, uint16_t value) {
    return [=](bytes_t& b) { synthetic::put16(b, offset, value); };
}
// Writes through the same helper the tests below use to plant fields, so the value lands in the
// byte order mount reads back.
edit_fn set32(int offset, uint32_t value) {
    return [=](bytes_t& b) { synthetic::put32(b, offset, value); };
}
// Copies strlen(text) bytes and no terminator, so an 8-character string such as "FAT16   "
// overwrites exactly the 8-byte field.
edit_fn set_text(int offset, const char* text) {
    return [=](bytes_t& b) { std::memcpy(b.data() + offset, text, std::strlen(text)); };
}

// One row of the parameterized mount table: the image is built from geometry, then the edits run,
// then mount's return and debug lines are compared.
struct mount_case {
    const char* name;
    synthetic_geometry geometry;
    std::vector<edit_fn> edits;
    // 0 means the mount is accepted; some codes are shared by two rows that trip the same check
    // with different values, for example -15 for ext_flags 0x0080 and 0x0001.
    int32_t code;
    // Empty on success; otherwise the check's tag string, its message, then the refused value or
    // values as mount prints them.
    std::vector<std::string> debug;
    // Sectors the medium holds; -1: the endpoint cannot tell.
    int64_t medium = -1;
};

synthetic_geometry base_geometry() {
    return synthetic_geometry{};
}

// spf is stored as given; the rows that pass 512 put the FAT-size check at its boundary.
synthetic_geometry with_clusters(int64_t clusters, int64_t spf = 0) {
    synthetic_geometry g;
    g.count_of_clusters = clusters;
    g.sectors_per_fat = spf;
    return g;
}

synthetic_geometry with_spc(int64_t spc) {
    synthetic_geometry g;
    g.sectors_per_cluster = spc;
    return g;
}

// reserved_sectors_6_passes mounts with this helper: 6 is accepted, where setting 5 in the default
// image is refused with -5.
synthetic_geometry with_reserved(int64_t reserved) {
    synthetic_geometry g;
    g.reserved_sectors = reserved;
    g.fsinfo_sector = 1;
    return g;
}

namespace at = boot_offset;

// The function-local static builds the table once, and ValuesIn reads it when the suite is
// instantiated. Cluster counts in the edited rows are (total - 32 - 2 * 512) / 1 with the default
// one sector per cluster: 100 gives -956, 0xFFFFFFFF gives 4294966239, and 1056 + 0x0FFFFFF5 gives
// 268435445, the largest count accepted by that check.
const std::vector<mount_case>& mount_cases() {
    static const std::vector<mount_case> cases = {
        {"valid", base_geometry(), {}, 0, {}},
        {"signature_swapped",
         base_geometry(),
         {set16(at::signature, 0x55AA)},
         -26,
         {"{05FB7A3F-EDCD-4ad3-A0C1-B92E65EC0BCD}", "ERROR:signature", "0x000055AA"}},
        {"signature_checked_before_all_else",
         base_geometry(),
         {set16(at::signature, 0), set16(at::bytes_per_sector, 4096)},
         -26,
         {"{05FB7A3F-EDCD-4ad3-A0C1-B92E65EC0BCD}", "ERROR:signature", "0x00000000"}},
        {"bytes_per_sector",
         base_geometry(),
         {set16(at::bytes_per_sector, 4096)},
         -1,
         {"{8C631074-A711-48a2-8F36-F08EB4344676}", "ERROR:bytes_per_sector", "4096"}},
        {"sectors_per_cluster_128",
         base_geometry(),
         {set8(at::sectors_per_cluster, 128)},
         -2,
         {"{8FD67956-54FA-4121-A0D2-AD976C5ECB47}", "ERROR:sectors_per_cluster", "128"}},
        {"sectors_per_cluster_0",
         base_geometry(),
         {set8(at::sectors_per_cluster, 0)},
         -3,
         {"{3438C1FA-29E7-4d43-B289-B51DE16C48D8}", "ERROR:sectors_per_cluster", "0"}},
        {"sectors_per_cluster_3",
         base_geometry(),
         {set8(at::sectors_per_cluster, 3)},
         -4,
         {"{32CC81E4-357D-40ad-BCEE-E9ABAEE92F77}", "ERROR:sectors_per_cluster", "3"}},
        {"sectors_per_cluster_64_passes", with_spc(64), {}, 0, {}},
        {"reserved_sectors_5",
         base_geometry(),
         {set16(at::reserved_sectors, 5)},
         -5,
         {"{291458E2-0B87-4a22-A187-3A94DF54D909}", "ERROR:reserved_sectors", "5"}},
        {"reserved_sectors_6_passes", with_reserved(6), {}, 0, {}},
        {"number_of_fats",
         base_geometry(),
         {set8(at::number_of_fats, 1)},
         -6,
         {"{AB9942FB-F5C4-4296-8D52-3153A9B30F6D}", "ERROR:number_of_fats", "1"}},
        {"sectors_on_small_volumes",
         base_geometry(),
         {set16(at::sectors_on_small_volumes, 40000)},
         -7,
         {"{D160B1E0-6A23-46cf-A30E-20A52E5D6E45}", "ERROR:sectors_on_small_volumes", "40000"}},
        {"root_entries",
         base_geometry(),
         {set16(at::root_entries, 512)},
         -8,
         {"{5CA925DA-056A-4235-A1B3-7B21B3D327EE}", "ERROR:root_entries", "512"}},
        {"media_descriptor",
         base_geometry(),
         {set8(at::media_descriptor, 0xF0)},
         -9,
         {"{B28BBACA-3D0B-456e-A404-CCBDB92098EB}", "ERROR:media_descriptor", "240"}},
        {"sectors_per_fat_on_small_volumes",
         base_geometry(),
         {set16(at::sectors_per_fat_on_small_volumes, 9)},
         -10,
         {"{9F2B3FFD-44D6-4e1d-BE86-D394936149CE}", "ERROR:sectors_per_fat_on_small_volumes", "9"}},
        {"sectors_per_track",
         base_geometry(),
         {set16(at::sectors_per_track, 0)},
         -11,
         {"{8B26B7A6-E5EE-4499-B676-45A5291E533B}", "ERROR:sectors_per_track", "0"}},
        {"heads",
         base_geometry(),
         {set16(at::heads, 0)},
         -12,
         {"{B027E84C-0C5A-4daf-9E0C-FB087463D31C}", "ERROR:heads", "0"}},
        {"sectors_on_large_volumes",
         base_geometry(),
         {set32(at::sectors_on_large_volumes, 0)},
         -13,
         {"{3D9A96A5-63C5-4304-84AA-5933CBE30CD3}", "ERROR:sectors_on_large_volumes", "0"}},
        {"sectors_per_fat",
         base_geometry(),
         {set32(at::sectors_per_fat, 511)},
         -14,
         {"{25885266-0D8B-4347-B2FE-A8FDDD3FA32A}", "ERROR:sectors_per_fat", "511"}},
        {"one_active_fat",
         base_geometry(),
         {set16(at::ext_flags, 0x0080)},
         -15,
         {"{0616EA1A-1325-4d12-9D40-1F881D9BD20B}", "ERROR:fat_mirroring_disabled", "128"}},
        {"active_fat_1",
         base_geometry(),
         {set16(at::ext_flags, 0x0001)},
         -15,
         {"{0616EA1A-1325-4d12-9D40-1F881D9BD20B}", "ERROR:fat_mirroring_disabled", "1"}},
        {"version",
         base_geometry(),
         {set16(at::version, 0x0100)},
         -16,
         {"{2BEB3993-7BA4-45bb-BDE6-539092765DD9}", "ERROR:version", "256"}},
        {"root_cluster_1",
         base_geometry(),
         {set32(at::root_dir_1st_cluster, 1)},
         -17,
         {"{8BF43FCD-A757-4787-B033-FB9622D4C185}", "ERROR:root_dir_1st_cluster le 2", "1"}},
        {"root_cluster_0",
         base_geometry(),
         {set32(at::root_dir_1st_cluster, 0)},
         -17,
         {"{8BF43FCD-A757-4787-B033-FB9622D4C185}", "ERROR:root_dir_1st_cluster le 2", "0"}},
        {"fsinfosector",
         base_geometry(),
         {set16(at::fsinfosector, 0)},
         -18,
         {"{627AC5B9-9868-40e5-B332-FE9931F84804}", "ERROR:fsinfosector", "0"}},
        {"backup_boot_sector",
         base_geometry(),
         {set16(at::backup_boot_sector, 0)},
         -19,
         {"{F7F0B2EB-26FC-4bf8-892B-D643C3D74D66}", "ERROR:backup_boot_sector", "0"}},
        {"bios_drive",
         base_geometry(),
         {set8(at::bios_drive, 0)},
         -21,
         {"{144D53DD-1EB4-4226-83F5-D6CE47B280B5}", "ERROR:bios_drive", "0"}},
        {"ext_boot_signature",
         base_geometry(),
         {set8(at::ext_boot_signature, 0)},
         -22,
         {"{9899D082-484D-4026-A5C2-6E5D7967BE11}", "ERROR:ext_boot_signature", "0"}},
        {"volume_serial_number",
         base_geometry(),
         {set32(at::volume_serial_number, 0)},
         -23,
         {"{4AD36986-96D7-4f9a-B277-C2151687DFB8}", "ERROR:volume_serial_number", "0x00000000"}},
        {"file_system_fat16",
         base_geometry(),
         {set_text(at::file_system, "FAT16   ")},
         -27,
         {"{B3EFAF6A-56DE-4619-9043-2DDB9F9C652B}", "ERROR:file_system", "0x31544146",
          "0x20202036"}},
        {"file_system_lower_case",
         base_geometry(),
         {set_text(at::file_system, "fat32   ")},
         -27,
         {"{B3EFAF6A-56DE-4619-9043-2DDB9F9C652B}", "ERROR:file_system", "0x33746166",
          "0x20202032"}},
        {"clusters_65525_pass", with_clusters(65525), {}, 0, {}},
        {"clusters_65524",
         with_clusters(65524),
         {},
         -28,
         {"{66FAE078-B42A-4e64-B17A-7B3BFBD1FE78}", "ERROR:CountofClusters less or eq 65524",
          "65524"}},
        // 100 sectors in all, the data region would start at 32 + 2 * 512.
        {"negative_cluster_count",
         base_geometry(),
         {set32(at::sectors_on_large_volumes, 100)},
         -28,
         {"{66FAE078-B42A-4e64-B17A-7B3BFBD1FE78}", "ERROR:CountofClusters less or eq 65524",
          "-956"}},
        // 512 FAT sectors hold 65536 entries: enough for 65534 clusters, not 65535.
        {"fat_copy_just_large_enough", with_clusters(65534, 512), {}, 0, {}},
        {"fat_copy_too_small",
         with_clusters(65535, 512),
         {},
         -29,
         {"{ED6DDDD3-92CB-4bbb-A892-BC876E2A800A}", "ERROR:sectors_per_fat too small for clusters",
          "512"}},
        // The base volume: 32 reserved sectors, two FATs of 512, 65525 clusters.
        {"medium_holds_exactly_the_volume", base_geometry(), {}, 0, {}, 66581},
        {"medium_one_sector_short",
         base_geometry(),
         {},
         -30,
         {"{5E3A8C21-7D4B-4F6A-9C1E-2B8D0F4A6E13}", "ERROR:total_sectors beyond end of medium",
          "66581", "66580"},
         66580},
        {"medium_ends_inside_the_second_fat",
         base_geometry(),
         {},
         -30,
         {"{5E3A8C21-7D4B-4F6A-9C1E-2B8D0F4A6E13}", "ERROR:total_sectors beyond end of medium",
          "66581", "800"},
         800},
        // The largest cluster count FAT32 can number passes this check (and then
        // fails the FAT size check); one more is refused on its own.
        {"clusters_at_the_fat32_maximum",
         base_geometry(),
         {set32(at::sectors_on_large_volumes, 32 + 1024 + 0x0FFFFFF5)},
         -29,
         {"{ED6DDDD3-92CB-4bbb-A892-BC876E2A800A}", "ERROR:sectors_per_fat too small for clusters",
          "512"}},
        {"clusters_above_the_fat32_maximum",
         base_geometry(),
         {set32(at::sectors_on_large_volumes, 32 + 1024 + 0x0FFFFFF6)},
         -31,
         {"{9B1F4E67-3C2A-4D8E-A5F0-71C6E2B9D034}", "ERROR:CountofClusters above 268435445",
          "268435446"}},
        {"clusters_past_32_bits_of_sectors",
         base_geometry(),
         {set32(at::sectors_on_large_volumes, 0xFFFFFFFF)},
         -31,
         {"{9B1F4E67-3C2A-4D8E-A5F0-71C6E2B9D034}", "ERROR:CountofClusters above 268435445",
          "4294966239"}},
    };
    return cases;
}

class MountCase : public ::testing::TestWithParam<mount_case> {};

// Every row runs the full mount: build, edit, mount against an in-memory volume, then check the
// code, the debug lines, an empty task log and zero writes.
TEST_P(MountCase, ResultAndDebugLines) {
    const mount_case& c = GetParam();
    bytes_t bytes = synthetic::build(c.geometry);
    for (const edit_fn& edit : c.edits) {
        edit(bytes);
    }
    memory_volume volume(bytes);
    // Set before mount so the check of total_sectors against the medium sees it; in every row that
    // leaves -1, the check adds no error.
    volume.medium_length = c.medium;
    krPartitionFAT32 partition;
    partition.endpoint = &volume;
    // Created just before mount(), so the expected lists hold mount's lines alone.
    log_capture capture;
    EXPECT_EQ(partition.mount(), c.code);
    EXPECT_EQ(capture.debug_lines(), c.debug);
    EXPECT_TRUE(capture.lines().empty()) << "mount writes nothing to the task log";
    EXPECT_EQ(volume.writes(), 0);
    if (c.code == 0) {
        // The FAT size comes from the builder rather than from c.geometry.sectors_per_fat, because
        // rows such as with_clusters(65525) leave that field at 0.
        const int64_t spf = synthetic::fat_sectors_for(c.geometry);
        // For the base volume this is 32 + 2 * 512 = 1056.
        EXPECT_EQ(partition.first_data_sector, c.geometry.reserved_sectors + 2 * spf);
        EXPECT_EQ(partition.count_of_clusters, c.geometry.count_of_clusters);
        // For the base volume this is 65525 clusters of 1 sector each, so 65525 sectors.
        EXPECT_EQ(partition.data_sectors,
                  c.geometry.count_of_clusters * c.geometry.sectors_per_cluster);
    } else {
        // A refused mount must leave the geometry fields at their initial zero, so no caller can
        // use half-parsed values.
        EXPECT_EQ(partition.count_of_clusters, 0) << "no geometry is stored by a refused mount";
        EXPECT_EQ(partition.first_data_sector, 0);
    }
}

// Each row becomes one test instance under the BootSector prefix, and row_name() supplies the
// instance names.
INSTANTIATE_TEST_SUITE_P(BootSector, MountCase, ::testing::ValuesIn(mount_cases()), row_name());

// failing_read counts reads from 1; the table shows read n failing as sector n - 1, so mount reads
// sectors 0, 1 and 2 in that order.
struct read_failure_case {
    int64_t failing_read;
    int32_t code;
    std::vector<std::string> debug;
};

TEST(Mount, ReadFailuresStopBeforeAnyFieldIsExamined) {
    const std::vector<read_failure_case> cases = {
        {1, -100, {"{CC2DF118-77EB-4dc9-B89D-6C758742CFCC}", "ERROR:ReadSector0", "0"}},
        {2, -101, {"{BC6E33D7-D0CD-4b9a-800C-39DC0C6DA758}", "ERROR:ReadSector1", "1"}},
        {3, -102, {"{E1CAF374-21E1-49c4-AE7E-5C158918BBAB}", "ERROR:ReadSector2", "2"}},
    };
    for (const auto& c : cases) {
        // A broken signature would fail the checks: the read failure must come first.
        bytes_t bytes = synthetic::build(base_geometry());
        synthetic::put16(bytes, at::signature, 0x1234);
        memory_volume volume(bytes);
        // Only the read with this index fails; the reads before it succeed, so the failure shows
        // up at sector failing_read - 1.
        volume.fail_read_at(c.failing_read);
        krPartitionFAT32 partition;
        partition.endpoint = &volume;
        log_capture capture;
        EXPECT_EQ(partition.mount(), c.code) << "read " << c.failing_read;
        EXPECT_EQ(capture.debug_lines(), c.debug) << "read " << c.failing_read;
    }
}

// Each planted value has distinct bytes in every position, so reading in the wrong byte order
// would show: 0x01020304 read big-endian would give 0x04030201.
TEST(Mount, UnpacksFieldsLittleEndianAtTheirOffsets) {
    bytes_t bytes = synthetic::build(base_geometry());
    synthetic::put32(bytes, at::hidden_sectors, 0x01020304);
    synthetic::put16(bytes, at::sectors_per_track, 0x0A0B);
    synthetic::put16(bytes, at::heads, 0x0C0D);
    synthetic::put32(bytes, at::volume_serial_number, 0xDEADBEEF);
    memory_volume volume(bytes);
    krPartitionFAT32 partition;
    partition.endpoint = &volume;
    log_capture capture;
    ASSERT_EQ(partition.mount(), 0);
    EXPECT_EQ(partition.hidden_sectors, 0x01020304);
    EXPECT_EQ(partition.sectors_per_track, 0x0A0B);
    EXPECT_EQ(partition.heads, 0x0C0D);
    EXPECT_EQ(partition.volume_serial_number, 0xDEADBEEFu);
    // These three are the builder's defaults: root directory at cluster 2, FSInfo at sector 1,
    // backup boot sector at 6.
    EXPECT_EQ(partition.root_dir_1st_cluster, 2);
    EXPECT_EQ(partition.fsinfosector, 1);
    EXPECT_EQ(partition.backup_boot_sector, 6);
    // With sectors_on_small_volumes left at 0 (a nonzero value such as 40000 is refused),
    // total_sectors comes from the 32-bit field.
    EXPECT_EQ(partition.total_sectors, partition.sectors_on_large_volumes);
    // mount keeps a copy of the first 512 bytes, the boot sector, in image.
    EXPECT_EQ(std::memcmp(partition.image, bytes.data(), 512), 0);
    EXPECT_EQ(std::memcmp(partition.file_system, "FAT32   ", 8), 0);
}

// Geometry of images made by mkfs.fat, against the cluster count fsck.fat reports.
TEST(Mount, ImagesMadeByMkfs) {
#ifdef _WIN32
    GTEST_SKIP() << "mkfs.fat and fsck.fat run on the Linux side only";
#endif
    // The size passed to make scales with spc, so both images are built with the same
    // size-to-cluster ratio.
    for (int spc : {1, 2}) {
        std::string dir = fat_image::temp_dir("mount");
        std::string image = dir + "/v.img";
        auto made = fat_image::make(image, 34000 * spc, spc);
        ASSERT_EQ(made.status, 0) << made.output;
        auto checked = fat_image::fsck(image);
        // fsck.fat ends with "<image>: N files, used/total clusters".
        const size_t word = checked.output.rfind(" clusters");
        const size_t slash = checked.output.rfind('/', word);
        // Checked before substr, because an npos position would make the substring and stoll
        // meaningless.
        ASSERT_TRUE(word != std::string::npos && slash != std::string::npos) << checked.output;
        const long long total = std::stoll(checked.output.substr(slash + 1, word - slash - 1));
        memory_volume volume;
        ASSERT_TRUE(volume.load(image));
        krPartitionFAT32 partition;
        partition.endpoint = &volume;
        log_capture capture;
        ASSERT_EQ(partition.mount(), 0) << ::testing::PrintToString(capture.debug_lines());
        EXPECT_EQ(partition.count_of_clusters, total) << "spc " << spc;
        EXPECT_EQ(partition.sectors_per_cluster, spc);
        EXPECT_EQ(partition.data_sectors, partition.count_of_clusters * spc);
        // The data region must fit inside the image file mkfs.fat wrote.
        EXPECT_LE(partition.first_data_sector + partition.data_sectors, volume.sector_count());
    }
}

// Four sectors per cluster make cluster and sector numbers differ by more than an offset, so the
// conversions below can tell them apart; an ASSERT failure in SetUp stops the test before its body
// runs.
class Geometry : public ::testing::Test {
protected:
    void SetUp() override {
        geometry.sectors_per_cluster = 4;
        // The volume is replaced before endpoint is taken, so the partition points at the member
        // that holds the built image.
        volume = memory_volume(synthetic::build(geometry));
        partition.endpoint = &volume;
        ASSERT_EQ(partition.mount(), 0);
    }
    synthetic_geometry geometry;
    memory_volume volume;
    krPartitionFAT32 partition;
    log_capture capture;
};

// sector_to_cluster computes cluster = 2 + (sector - fds) / 4: fds + 3 gives 2, fds + 4 gives 3,
// end - 1 gives count + 1. Below the data region it returns -1, at or past its end -2, and on
// failure the output keeps the -7 sentinel.
TEST_F(Geometry, SectorToCluster) {
    const int64_t fds = partition.first_data_sector;
    const int64_t end = fds + partition.data_sectors;
    struct row {
        int64_t sector;
        int32_t result;
        int64_t cluster;
    };
    const row rows[] = {
        {fds, 0, 2},       {fds + 3, 0, 2},
        {fds + 4, 0, 3},   {end - 1, 0, partition.count_of_clusters + 1},
        {fds - 1, -1, -7}, {0, -1, -7},
        {end, -2, -7},     {end + 100, -2, -7},
    };
    for (const row& r : rows) {
        int64_t cluster = -7;
        EXPECT_EQ(partition.sector_to_cluster(r.sector, &cluster), r.result) << r.sector;
        EXPECT_EQ(cluster, r.cluster) << r.sector;
    }
}

// cluster_to_sector computes fds + (cluster - 2) * 4, so cluster 3 gives fds + 4. Past count + 1
// it returns -1 and below 2 it returns -2, the reverse of sector_to_cluster's codes.
TEST_F(Geometry, ClusterToSector) {
    const int64_t fds = partition.first_data_sector;
    const int64_t n = partition.count_of_clusters;
    struct row {
        int64_t cluster;
        int32_t result;
        int64_t sector;
    };
    const row rows[] = {
        {2, 0, fds},     {3, 0, fds + 4}, {n + 1, 0, fds + (n - 1) * 4},
        {n + 2, -1, -7}, {1, -2, -7},     {-5, -2, -7},
    };
    for (const row& r : rows) {
        int64_t sector = -7;
        EXPECT_EQ(partition.cluster_to_sector(r.cluster, &sector), r.result) << r.cluster;
        EXPECT_EQ(sector, r.sector) << r.cluster;
    }
}

// In unit 0 cluster numbers pass through unchanged; in unit 2 cluster 5 spans sectors fds + (5 -
// 2) * 4 = fds + 12 through fds + 15, and clusters outside 2 to count + 1 give -1.
TEST_F(Geometry, DisplayNumbersFollowTheUnit) {
    const int64_t fds = partition.first_data_sector;
    EXPECT_EQ(partition.display_first(5), 5);
    EXPECT_EQ(partition.display_last(5), 5);
    EXPECT_STREQ(partition.unit_name(), L"clusters");
    partition.unit = 2;
    EXPECT_EQ(partition.display_first(5), fds + 12);
    EXPECT_EQ(partition.display_last(5), fds + 15);
    EXPECT_EQ(partition.display_first(1), -1);
    EXPECT_EQ(partition.display_last(partition.count_of_clusters + 2), -1);
    EXPECT_STREQ(partition.unit_name(), L"sectors");
}

// attach_progress(nullptr) installs the partition's plain progress object; units 1 and 2 are the
// ones used elsewhere, and 0, 3 and -1 must be refused.
TEST_F(Geometry, UnknownUnitMarksNothing) {
    const int32_t bad = 1;
    partition.attach_progress(nullptr);
    // Cluster 10's entry is set to 0 so that any marking would change it; reset_counts then keeps
    // this setup out of the read and write tallies.
    synthetic::put32(volume.bytes(), synthetic::entry_offset(geometry, 0, 10), 0);
    volume.reset_counts();
    for (int32_t unit : {0, 3, -1}) {
        EXPECT_EQ(partition.mark_items(unit, 10, &bad, 10), -1) << unit;
        EXPECT_EQ(partition.unit, 0);
    }
    // flush after a refused mark must find nothing pending to write.
    partition.flush();
    EXPECT_EQ(volume.reads(), 0);
    EXPECT_EQ(volume.writes(), 0);
    EXPECT_TRUE(capture.lines().empty());
}

// Kind 0 is the cluster count, 1 total sectors, 2 data sectors, 3 bad clusters, 4 bad sectors and
// 8 sectors per cluster; 5 and 9 are refused. The bad count is 7: clusters 7, 8, 9 and 300 in both
// copies, 400 with its top bits set, the last cluster, and 500 in the second copy only. That gives
// 28 bad sectors at 4 sectors per cluster.
TEST_F(Geometry, GetInfo) {
    for (int64_t cluster : {7, 8, 9, 300}) {
        for (int copy = 0; copy < 2; ++copy) {
            synthetic::put32(volume.bytes(), synthetic::entry_offset(geometry, copy, cluster),
                             0x0FFFFFF7);
        }
    }
    // The top four bits are not part of the value; the last cluster counts; a
    // mark in the second copy alone counts.
    synthetic::put32(volume.bytes(), synthetic::entry_offset(geometry, 0, 400), 0xFFFFFFF7);
    for (int copy = 0; copy < 2; ++copy) {
        synthetic::put32(volume.bytes(),
                         synthetic::entry_offset(geometry, copy, partition.count_of_clusters + 1),
                         0x0FFFFFF7);
    }
    synthetic::put32(volume.bytes(), synthetic::entry_offset(geometry, 1, 500), 0x0FFFFFF7);
    struct row {
        int32_t kind;
        int32_t result;
        int64_t value;
    };
    const row rows[] = {
        {0, 0, partition.count_of_clusters},
        {1, 0, partition.total_sectors},
        {2, 0, partition.data_sectors},
        {3, 0, 7},
        {4, 0, 28},
        {8, 0, 4},
        {5, -1, -7},
        {9, -1, -7},
    };
    for (const row& r : rows) {
        int64_t value = -7;
        EXPECT_EQ(partition.get_info(r.kind, &value), r.result) << r.kind;
        EXPECT_EQ(value, r.value) << r.kind;
    }
    // An entry that cannot be read leaves the count unknown, not smaller.
    volume.fail_read_at(1);
    int64_t value = -7;
    EXPECT_EQ(partition.get_info(3, &value), -2);
}

// A progress object that is not the partition's own: it counts its releases.
struct owned_elsewhere : Tprocessbase {
    // guard starts at 0, and the Progress test reads it after the partition is destroyed.
    owned_elsewhere() { guard = 0; }
};

// nullptr installs a default object that the partition owns. Attaching an outside object replaces
// and releases that default, and attaching the same object again keeps it. The partition's
// destructor leaves the outside object alone, so its guard stays 0.
TEST(Progress, PlainObjectOwnedTaskObjectLeftAlone) {
    owned_elsewhere task_progress;
    {
        krPartitionFAT32 partition;
        partition.attach_progress(nullptr);
        ASSERT_NE(partition.progress, nullptr);
        EXPECT_EQ(partition.progress->is_default(), 1);
        partition.attach_progress(
            &task_progress);  // the plain one is released (ASan sees a leak otherwise)
        EXPECT_EQ(partition.progress, &task_progress);
        partition.attach_progress(&task_progress);
        EXPECT_EQ(partition.progress, &task_progress);
    }
    // Still usable: the partition did not delete it.
    EXPECT_EQ(task_progress.guard, 0u);
    // A call on the object after the partition is gone must still return 0.
    EXPECT_EQ(task_progress.set_position(3), 0);
}

}  // namespace
