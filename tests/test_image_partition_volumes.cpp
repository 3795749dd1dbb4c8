// Volumes inside partitioned disk images ("IMAGE@N"): whole-disk images laid
// out by sfdisk (MBR and GPT) with a small FAT16 partition and a FAT32
// partition at an offset, filled by mkfs.fat --offset and mcopy -i IMAGE@@OFFSET.
// The tool lists each partition, frees the FAT32 partition's bad marks without
// touching a byte outside it, refuses what is not a FAT32 partition with one
// plain line, and holds a partition to its entry and to the image's end.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/command_line_split.h"
#include "engine/wide_text.h"
#include "platform/device_records.h"
#include "platform/sysfs.h"
#include "platform/volume_name.h"
#include "platform/volume_target.h"
#include "tests/support/byte_rule.h"
#include "tests/support/cli_runner.h"
#include "tests/support/fat_image.h"
#include "tests/support/lock_holder.h"
#include "tests/support/loop_device.h"
#include "volume/base_windows_volume.h"
#include "volume/catalogue_rows.h"
#include "volume/device_queries.h"
#include "volume/volume_catalogue.h"

namespace fs = std::filesystem;
using fat_image::quote;

namespace {

constexpr int64_t sector_bytes = 512;
// Partition 1: FAT16 at sector 2048; partition 2: FAT32 at sector 20480.
constexpr int64_t fat16_start = 2048;
constexpr int64_t fat16_sectors = 16384;
constexpr int64_t fat32_start = 20480;
constexpr int64_t fat32_sectors = 131072;
constexpr int64_t fat32_offset = fat32_start * sector_bytes;
constexpr int64_t fat32_bytes = fat32_sectors * sector_bytes;

// Clusters of the FAT32 partition marked bad; the files lie well below them.
const std::vector<int64_t> bad_clusters = {1000, 1001, 1002, 5000, 60000};

struct stored_file {
    const char* name;
    std::vector<uint8_t> bytes;
};

const std::vector<stored_file>& stored_files() {
    static const std::vector<stored_file> files = {
        {"ONE.BIN", fat_image::pattern(10000, 1)},
        {"TWO.BIN", fat_image::pattern(300000, 2)},
        {"THREE.TXT", fat_image::pattern(777, 3)},
    };
    return files;
}

// mtools' name of the FAT32 partition of an image.
std::string mtools_name(const std::string& image) {
    return image + "@@" + std::to_string(fat32_offset);
}

// The FAT32 partition's boot-sector geometry.
fat_image::layout partition_layout(const std::string& image) {
    const std::vector<uint8_t> boot = fat_image::read_bytes(image, fat32_offset, sector_bytes);
    EXPECT_EQ(boot.size(), static_cast<size_t>(sector_bytes));
    return fat_image::decode_layout(boot.data());
}

// The byte offset in the image of a cluster's entry in a FAT copy of the FAT32 partition.
int64_t entry_offset(const fat_image::layout& geo, int copy, int64_t cluster) {
    return fat32_offset + (geo.reserved_sectors + copy * geo.sectors_per_fat) * sector_bytes +
           cluster * 4;
}

void mark_partition_bad(const std::string& image, const std::vector<int64_t>& clusters) {
    const fat_image::layout geo = partition_layout(image);
    const std::vector<uint8_t> bad = {0xF7, 0xFF, 0xFF, 0x0F};
    for (int copy = 0; copy < 2; ++copy) {
        for (int64_t cluster : clusters) {
            ASSERT_TRUE(fat_image::write_bytes(image, entry_offset(geo, copy, cluster), bad));
        }
    }
}

// The bytes of a cluster of the FAT32 partition, as offset and length in the image.
int64_t cluster_offset(const fat_image::layout& geo, int64_t cluster) {
    return fat32_offset +
           (geo.first_data_sector + (cluster - 2) * geo.sectors_per_cluster) * sector_bytes;
}

// An 80 MiB disk image in folder dir: the two partitions in a table of the
// label ("dos" or "gpt"), whose FAT32 entry holds entry_sectors; files in the
// FAT32 partition and its clusters in bad_clusters marked bad in both copies.
// The path is the image's real path.
std::string make_disk(const std::string& dir, const std::string& label,
                      int64_t entry_sectors = fat32_sectors) {
    const std::string image = fs::canonical(dir).string() + "/disk.img";
    const bool gpt = label == "gpt";
    const std::string table =
        "label: " + label + "\nstart=" + std::to_string(fat16_start) +
        ", size=" + std::to_string(fat16_sectors) +
        ", type=" + (gpt ? "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7" : "6") +
        "\nstart=" + std::to_string(fat32_start) + ", size=" + std::to_string(entry_sectors) +
        ", type=" + (gpt ? "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7" : "c") + "\n";
    const auto made = fat_image::run(
        "truncate -s 80M " + quote(image) + " && printf %s " + quote(table) + " | sfdisk -q " +
        quote(image) + " && mkfs.fat -F 16 -s 1 --offset " + std::to_string(fat16_start) + " " +
        quote(image) + " " + std::to_string(fat16_sectors / 2) +
        " && mkfs.fat -F 32 -s 1 --offset " + std::to_string(fat32_start) + " " + quote(image) +
        " " + std::to_string(fat32_sectors / 2));
    EXPECT_EQ(made.status, 0) << made.output;
    for (const stored_file& file : stored_files()) {
        const auto put = fat_image::put_file(mtools_name(image), file.name, file.bytes);
        EXPECT_EQ(put.status, 0) << put.output;
    }
    mark_partition_bad(image, bad_clusters);
    return image;
}

// A path as one word of a task text.
std::string task_word(const std::string& path) {
    return to_utf8(quote_for_split(from_utf8(path)));
}

// The line that starts with text, or empty.
std::string line_starting(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.rfind(text, 0) == 0) {
            return line;
        }
    }
    return {};
}

std::string last_line(const std::vector<std::string>& lines) {
    return lines.empty() ? std::string() : lines.back();
}

// ---- Listing and naming, for each table style --------------------------------

struct table_case {
    const char* name;
    const char* label;
    partition_style style;
};

const table_case table_cases[] = {
    {"mbr", "dos", partition_style::mbr},
    {"gpt", "gpt", partition_style::gpt},
};

auto table_case_name = [](const testing::TestParamInfo<table_case>& info) {
    return std::string(info.param.name);
};

class ImagePartitionNaming : public ::testing::TestWithParam<table_case> {
protected:
    void SetUp() override {
        dir = fat_image::temp_dir("partition-naming");
        image = make_disk(dir, GetParam().label);
    }
    std::string dir;
    std::string image;
};

TEST_P(ImagePartitionNaming, ListShowsEachPartitionWithItsFileSystemAndNotTheDisk) {
    const cli_runner::result r = cli_runner::run({"list", image}, dir);
    ASSERT_EQ(r.status, 0) << r.err_text;
    const std::string first = line_starting(r.out, image + "@1/");
    const std::string second = line_starting(r.out, image + "@2/");
    ASSERT_FALSE(first.empty()) << r.err_text;
    ASSERT_FALSE(second.empty()) << r.err_text;
    EXPECT_NE(first.find(" FAT "), std::string::npos) << first;
    EXPECT_NE(second.find(" FAT32 "), std::string::npos) << second;
    // The volume name column repeats the partition's name.
    EXPECT_EQ(second.substr(second.size() - (image.size() + 3)), image + "@2/") << second;
    EXPECT_TRUE(line_starting(r.out, image + "/").empty()) << "the disk itself is no row";
}

TEST_P(ImagePartitionNaming, PartitionRecordAndVolumeNameComeFromTheTable) {
    struct expected {
        uint32_t number;
        int64_t start;
        int64_t sectors;
    };
    for (const expected& e :
         {expected{1, fat16_start, fat16_sectors}, expected{2, fat32_start, fat32_sectors}}) {
        const std::string name = image + "@" + std::to_string(e.number);
        partition_info_record info;
        ASSERT_EQ(read_partition_info(from_utf8(name).c_str(), info), 0) << name;
        EXPECT_EQ(info.style, GetParam().style) << name;
        EXPECT_EQ(info.partition_number, e.number) << name;
        EXPECT_EQ(info.starting_offset, e.start * sector_bytes) << name;
        EXPECT_EQ(info.partition_length, e.sectors * sector_bytes) << name;

        std::wstring volume;
        ASSERT_TRUE(volume_name_for_mount_point(from_utf8(name), volume)) << name;
        EXPECT_EQ(to_utf8(volume), name + "/");
    }
    // Named through a relative path and a trailing "/", the name is the real one.
    const fs::path saved = fs::current_path();
    fs::current_path(dir);
    std::wstring volume;
    const bool named = volume_name_for_mount_point(L"./disk.img@2/", volume);
    fs::current_path(saved);
    ASSERT_TRUE(named);
    EXPECT_EQ(to_utf8(volume), image + "@2/");
}

INSTANTIATE_TEST_SUITE_P(Tables, ImagePartitionNaming, ::testing::ValuesIn(table_cases),
                         table_case_name);

// ---- Freeing the marks of the FAT32 partition ------------------------------------

struct unmark_case {
    const char* name;
    const char* label;
    // The tool's arguments for the partition's name.
    std::vector<std::string> (*args)(const std::string& partition);
    // unmark --verify=write writes the bad clusters (zeroes them) before freeing.
    bool writes_clusters;
};

const unmark_case unmark_cases[] = {
    {"mbr_unmark", "dos",
     [](const std::string& p) {
         return std::vector<std::string>{"unmark", p};
     },
     false},
    {"gpt_unmark", "gpt",
     [](const std::string& p) {
         return std::vector<std::string>{"unmark", p};
     },
     false},
    {"mbr_task_text", "dos",
     [](const std::string& p) {
         return std::vector<std::string>{"run", "--mark as good all on volume " + task_word(p)};
     },
     false},
    {"gpt_task_text", "gpt",
     [](const std::string& p) {
         return std::vector<std::string>{"run", "--mark as good all on volume " + task_word(p)};
     },
     false},
    {"mbr_verify_read", "dos",
     [](const std::string& p) {
         return std::vector<std::string>{"unmark", "--verify=read", p};
     },
     false},
    {"gpt_verify_write", "gpt",
     [](const std::string& p) {
         return std::vector<std::string>{"unmark", "--verify=write", p};
     },
     true},
};

class ImagePartitionUnmark : public ::testing::TestWithParam<unmark_case> {};

TEST_P(ImagePartitionUnmark, FreesTheMarksAndChangesNothingOutsideThePartition) {
    const unmark_case& c = GetParam();
    const std::string dir = fat_image::temp_dir("partition-unmark");
    const std::string image = make_disk(dir, c.label);
    const fat_image::layout geo = partition_layout(image);
    if (c.writes_clusters) {
        // Bytes the cluster test must overwrite where the partition puts the
        // cluster, and nowhere else.
        for (int64_t cluster : bad_clusters) {
            ASSERT_TRUE(fat_image::write_bytes(
                image, cluster_offset(geo, cluster),
                std::vector<uint8_t>(static_cast<size_t>(geo.sectors_per_cluster * sector_bytes),
                                     0x5A)));
        }
    }
    std::vector<uint8_t> before = fat_image::read_all(image);
    ASSERT_EQ(before.size(), size_t{80} << 20);

    const cli_runner::result r = cli_runner::run(c.args(image + "@2"), dir);
    ASSERT_EQ(r.status, 0) << r.err_text;
    const std::vector<uint8_t> after = fat_image::read_all(image);
    ASSERT_EQ(after.size(), before.size());

    // Outside the partition, not one byte changed.
    const auto outside_equal = [&](size_t from, size_t to) {
        return std::equal(before.begin() + static_cast<std::ptrdiff_t>(from),
                          before.begin() + static_cast<std::ptrdiff_t>(to),
                          after.begin() + static_cast<std::ptrdiff_t>(from));
    };
    EXPECT_TRUE(outside_equal(0, static_cast<size_t>(fat32_offset)));
    EXPECT_TRUE(outside_equal(static_cast<size_t>(fat32_offset + fat32_bytes), after.size()));

    if (c.writes_clusters) {
        // The tested clusters end zeroed; with that, the byte rule judges the rest.
        for (int64_t cluster : bad_clusters) {
            const auto at = static_cast<size_t>(cluster_offset(geo, cluster));
            const auto size = static_cast<size_t>(geo.sectors_per_cluster * sector_bytes);
            for (size_t i = at; i < at + size; ++i) {
                ASSERT_EQ(after[i], 0) << "cluster " << cluster << " byte " << i - at;
                before[i] = 0;
            }
        }
    }
    const uint8_t* part_before = before.data() + fat32_offset;
    const uint8_t* part_after = after.data() + fat32_offset;
    const auto size = static_cast<size_t>(fat32_bytes);
    EXPECT_EQ(byte_rule::violations(part_before, size, part_after, size,
                                    byte_rule::mode::mark_good),
              std::vector<std::string>{});
    // The changed entries are exactly the marks, in both copies.
    std::vector<std::pair<int, int64_t>> changed;
    for (const byte_rule::entry_change& change :
         byte_rule::fat_entry_changes(part_before, part_after, size)) {
        changed.emplace_back(change.copy, change.cluster);
    }
    std::vector<std::pair<int, int64_t>> marks;
    for (int copy = 0; copy < 2; ++copy) {
        for (int64_t cluster : bad_clusters) {
            marks.emplace_back(copy, cluster);
        }
    }
    EXPECT_EQ(changed, marks);

    for (const stored_file& file : stored_files()) {
        EXPECT_EQ(fat_image::get_file(mtools_name(image), file.name), file.bytes) << file.name;
    }
    const std::string partition = dir + "/partition.img";
    const auto cut = fat_image::run(
        "dd status=none if=" + quote(image) + " of=" + quote(partition) +
        " bs=512 skip=" + std::to_string(fat32_start) + " count=" + std::to_string(fat32_sectors));
    ASSERT_EQ(cut.status, 0) << cut.output;
    const auto checked = fat_image::fsck(partition);
    EXPECT_EQ(checked.status, 0) << checked.output;
}

INSTANTIATE_TEST_SUITE_P(Ways, ImagePartitionUnmark, ::testing::ValuesIn(unmark_cases),
                         [](const testing::TestParamInfo<unmark_case>& info) {
                             return std::string(info.param.name);
                         });

// ---- Names that hold no FAT32 volume ----------------------------------------------

struct refusal_case {
    const char* name;
    // The tool's arguments and the line that must close standard error, for
    // the disk and the image without a table.
    std::vector<std::string> (*args)(const std::string& disk, const std::string& plain);
    std::string (*line)(const std::string& disk, const std::string& plain);
};

// One disk and one image without a table for every row; none of them changes.
class ImagePartitionRefusals : public ::testing::TestWithParam<refusal_case> {
protected:
    static void SetUpTestSuite() {
        dir_ = fat_image::temp_dir("partition-refusals");
        disk_ = make_disk(dir_, "dos");
        plain_ = fs::canonical(dir_).string() + "/plain.img";
        const auto made = fat_image::make(plain_, 40000);
        ASSERT_EQ(made.status, 0) << made.output;
    }
    static std::string dir_;
    static std::string disk_;
    static std::string plain_;
};
std::string ImagePartitionRefusals::dir_;
std::string ImagePartitionRefusals::disk_;
std::string ImagePartitionRefusals::plain_;

std::string whole_disk_line(const std::string& disk, const std::string&) {
    return "quorvane-cli: " + disk + " holds a partition table; name a partition: " + disk +
           "@2 (FAT32)";
}
std::string missing_partition_line(const std::string& disk, const std::string&) {
    return "quorvane-cli: " + disk +
           " has no partition 3; its partition table lists partitions 1, 2";
}
std::string fat16_line(const std::string& disk, const std::string&) {
    return "quorvane-cli: " + disk + "@1 holds FAT16, not FAT32; this program works only on FAT32";
}
std::string no_table_line(const std::string&, const std::string& plain) {
    return "quorvane-cli: " + plain + " holds no partition table, so " + plain +
           "@1 names no partition; name the image itself";
}

std::vector<std::string> task_on(const std::string& volume) {
    return {"run", "--mark as good all on volume " + task_word(volume)};
}

const refusal_case refusal_cases[] = {
    {"whole_disk_unmark",
     [](const std::string& d, const std::string&) {
         return std::vector<std::string>{"unmark", d};
     },
     whole_disk_line},
    {"whole_disk_bad_runs",
     [](const std::string& d, const std::string&) {
         return std::vector<std::string>{"bad-runs", d};
     },
     whole_disk_line},
    {"whole_disk_info",
     [](const std::string& d, const std::string&) {
         return std::vector<std::string>{"info", d};
     },
     whole_disk_line},
    {"whole_disk_task_text", [](const std::string& d, const std::string&) { return task_on(d); },
     whole_disk_line},
    {"whole_disk_backup",
     [](const std::string& d, const std::string&) {
         return std::vector<std::string>{"backup", d, "-"};
     },
     whole_disk_line},
    {"missing_partition_unmark",
     [](const std::string& d, const std::string&) {
         return std::vector<std::string>{"unmark", d + "@3"};
     },
     missing_partition_line},
    {"missing_partition_task_text",
     [](const std::string& d, const std::string&) { return task_on(d + "@3"); },
     missing_partition_line},
    {"fat16_partition_unmark",
     [](const std::string& d, const std::string&) {
         return std::vector<std::string>{"unmark", d + "@1"};
     },
     fat16_line},
    {"fat16_partition_task_text",
     [](const std::string& d, const std::string&) { return task_on(d + "@1"); }, fat16_line},
    {"no_table_unmark",
     [](const std::string&, const std::string& p) {
         return std::vector<std::string>{"unmark", p + "@1"};
     },
     no_table_line},
    {"no_table_task_text",
     [](const std::string&, const std::string& p) { return task_on(p + "@1"); }, no_table_line},
};

TEST_P(ImagePartitionRefusals, OnePlainLineExitThreeAndNothingChanged) {
    const refusal_case& c = GetParam();
    const std::vector<uint8_t> disk_before = fat_image::read_all(disk_);
    const std::vector<uint8_t> plain_before = fat_image::read_all(plain_);
    const cli_runner::result r = cli_runner::run(c.args(disk_, plain_), dir_);
    EXPECT_EQ(r.status, 3) << r.err_text;
    EXPECT_EQ(last_line(r.err), c.line(disk_, plain_)) << r.err_text;
    EXPECT_TRUE(fat_image::read_all(disk_) == disk_before);
    EXPECT_TRUE(fat_image::read_all(plain_) == plain_before);
}

INSTANTIATE_TEST_SUITE_P(Names, ImagePartitionRefusals, ::testing::ValuesIn(refusal_cases),
                         [](const testing::TestParamInfo<refusal_case>& info) {
                             return std::string(info.param.name);
                         });

// ---- Holders of the image keep its partitions from a task -------------------------

struct holder_case {
    const char* name;
    // Holds the image until the result is dropped; sets why_not when it cannot.
    std::shared_ptr<void> (*hold)(const std::string& image, std::string& why_not);
    const char* line;  // HOLDER: how the refusal names this process
};

const holder_case holder_cases[] = {
    {"another_task_holds_the_lock",
     [](const std::string& image, std::string& why_not) {
         const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
         if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
             why_not = "the image cannot be locked here";
         }
         return std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
     },
     "quorvane-cli: HOLDER holds the image's lock (another task may be running on it)"},
    {"a_loop_device_is_attached",
     [](const std::string& image, std::string& why_not) {
         auto loop = std::make_shared<loop_device>(image);
         if (loop->device().empty()) {
             why_not = loop->error();
         }
         return std::shared_ptr<void>(loop);
     },
     "quorvane-cli: the image is attached to a loop device; work on the device, or detach it "
     "(losetup -d) first"},
};

class ImagePartitionHolders : public ::testing::TestWithParam<holder_case> {};

TEST_P(ImagePartitionHolders, RefuseThePartitionAsTheyRefuseTheImage) {
    const holder_case& c = GetParam();
    const std::string dir = fat_image::temp_dir("partition-holders");
    const std::string image = make_disk(dir, "dos");
    const std::vector<uint8_t> before = fat_image::read_all(image);
    {
        std::string why_not;
        const std::shared_ptr<void> held = c.hold(image, why_not);
        if (!why_not.empty()) {
            GTEST_SKIP() << why_not;
        }
        const cli_runner::result r = cli_runner::run({"unmark", image + "@2"}, dir);
        EXPECT_EQ(r.status, 3) << r.err_text;
        // The test itself holds the lock, and the refusal names it.
        std::string line = c.line;
        if (const size_t at = line.find("HOLDER"); at != std::string::npos) {
            line.replace(at, 6, this_process_as_holder());
        }
        EXPECT_EQ(last_line(r.err), line) << r.err_text;
    }
    EXPECT_TRUE(fat_image::read_all(image) == before);
}

INSTANTIATE_TEST_SUITE_P(Holders, ImagePartitionHolders, ::testing::ValuesIn(holder_cases),
                         [](const testing::TestParamInfo<holder_case>& info) {
                             return std::string(info.param.name);
                         });

// ---- A partition held to its entry and to the image's end ----------------------

struct medium_case {
    const char* name;
    int64_t entry_sectors;  // the FAT32 partition's entry
    int64_t image_bytes;    // the image cut to this length afterwards; 0: left whole
    int64_t held_sectors;   // what the partition then holds
};

const medium_case medium_cases[] = {
    // A rescue copy that stopped inside the partition: the entry reaches past the end.
    {"image_cut_inside_the_partition", fat32_sectors, fat32_offset + 40000 * sector_bytes, 40000},
    // An entry shorter than the file system made in it.
    {"entry_shorter_than_the_file_system", 100000, 0, 100000},
};

class ImagePartitionMediumLength : public ::testing::TestWithParam<medium_case> {};

TEST_P(ImagePartitionMediumLength, RefusedBeforeAnythingIsWritten) {
    const medium_case& c = GetParam();
    const std::string dir = fat_image::temp_dir("partition-length");
    const std::string image = make_disk(dir, "dos", c.entry_sectors);
    const int64_t claimed = partition_layout(image).total_sectors;
    ASSERT_GT(claimed, c.held_sectors);
    if (c.image_bytes != 0) {
        fs::resize_file(image, static_cast<uintmax_t>(c.image_bytes));
    }
    const std::vector<uint8_t> before = fat_image::read_all(image);
    const cli_runner::result r = cli_runner::run({"unmark", image + "@2"}, dir);
    EXPECT_EQ(r.status, 3) << r.err_text;
    EXPECT_EQ(last_line(r.err),
              "quorvane-cli: the image is shorter than its boot sector says: the boot sector "
              "gives " +
                  std::to_string(claimed) + " sectors, the image or device holds " +
                  std::to_string(c.held_sectors))
        << r.err_text;
    EXPECT_TRUE(fat_image::read_all(image) == before);
}

INSTANTIATE_TEST_SUITE_P(Entries, ImagePartitionMediumLength, ::testing::ValuesIn(medium_cases),
                         [](const testing::TestParamInfo<medium_case>& info) {
                             return std::string(info.param.name);
                         });

// ---- The endpoint over a partition ---------------------------------------------------

TEST(ImagePartitionEndpoint, TransfersStartAtThePartitionAndStopAtItsEnd) {
    const std::string dir = fat_image::temp_dir("partition-endpoint");
    const std::string image = make_disk(dir, "gpt");
    kr_base_windows_volume volume;
    ASSERT_EQ(volume.open_volume(from_utf8(image + "@2").c_str(), 0), 0);
    EXPECT_EQ(volume.medium_sectors(), fat32_sectors);
    EXPECT_EQ(volume.partition_info.partition_number, 2u);
    EXPECT_EQ(volume.partition_info.starting_offset, fat32_offset);

    const auto image_sector = [&](int64_t sector) {
        return fat_image::read_bytes(image, fat32_offset + sector * sector_bytes, sector_bytes);
    };
    std::vector<uint8_t> got(sector_bytes);
    for (int64_t sector : {int64_t{0}, int64_t{1}, fat32_sectors - 1}) {
        ASSERT_EQ(volume.read_sector(sector, got.data()), 0) << sector;
        EXPECT_EQ(got, image_sector(sector)) << sector;
        ASSERT_EQ(volume.read_sectors_from_medium(sector, 1, got.data()), 0) << sector;
        EXPECT_EQ(got, image_sector(sector)) << sector;
    }
    // The first sector after the partition belongs to nobody the volume may touch.
    const std::vector<uint8_t> after_partition = image_sector(fat32_sectors);
    const std::vector<uint8_t> ones(sector_bytes, 0xEE);
    EXPECT_EQ(volume.read_sector(fat32_sectors, got.data()), -1);
    EXPECT_EQ(volume.read_sectors(fat32_sectors - 1, 2, got.data()), -1);
    EXPECT_EQ(volume.read_sectors_from_medium(fat32_sectors, 1, got.data()), -1);
    EXPECT_EQ(volume.write_sector(fat32_sectors, ones.data()), -1);
    EXPECT_EQ(volume.write_sectors_to_medium(fat32_sectors - 1, 2, ones.data()), -1);
    // The position after the partition's last sector is past its end as well.
    ASSERT_EQ(volume.read_sector(fat32_sectors - 1, got.data()), 0);
    EXPECT_EQ(volume.write_sector(kr_current_position, ones.data()), -1);
    volume.close_volume();
    EXPECT_EQ(image_sector(fat32_sectors), after_partition);
}

// ---- The catalogue that the wizard and list share -------------------------------------

class ImagePartitionCatalogue : public ::testing::Test {
protected:
    // No block devices and no mounts: only the images given are candidates.
    void SetUp() override {
        empty_ = fat_image::temp_dir("partition-catalogue-root");
        saved_sysfs_ = sysfs_root();
        saved_procfs_ = procfs_root();
        set_sysfs_root(empty_);
        set_procfs_root(empty_);
        dir_ = fat_image::temp_dir("partition-catalogue");
        disk_ = make_disk(dir_, "dos");
    }
    void TearDown() override {
        set_catalogue_images({});
        set_catalogue_takes_read_only(false);
        set_sysfs_root(saved_sysfs_);
        set_procfs_root(saved_procfs_);
    }

    std::vector<catalogue_row> rows_for(const std::vector<std::string>& images) {
        std::vector<std::wstring> wide;
        for (const std::string& image : images) {
            wide.push_back(from_utf8(image));
        }
        set_catalogue_images(wide);
        set_catalogue_takes_read_only(true);
        volume_catalogue[0].limit = volume_catalogue_capacity;
        volume_catalogue[0].count = 0;
        list_volumes(volume_catalogue);
        return catalogue_rows(volume_catalogue);
    }

    std::string empty_;
    std::string saved_sysfs_;
    std::string saved_procfs_;
    std::string dir_;
    std::string disk_;
};

TEST_F(ImagePartitionCatalogue, APartitionedImageGivesOneRowPerPartition) {
    const std::vector<catalogue_row> rows = rows_for({disk_});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(to_utf8(rows[0].volume_name), disk_ + "@1/");
    EXPECT_EQ(to_utf8(rows[0].root_directory), disk_ + "@1/");
    EXPECT_EQ(rows[0].file_system, L"FAT");
    EXPECT_EQ(to_utf8(rows[1].volume_name), disk_ + "@2/");
    EXPECT_EQ(rows[1].file_system, L"FAT32");
    // The entry behind the row has the partition's size.
    EXPECT_EQ(volume_catalogue[rows[1].index].volume_length, fat32_bytes);
}

TEST_F(ImagePartitionCatalogue, APartitionGivenByNameIsItsOwnRow) {
    const std::vector<catalogue_row> rows = rows_for({disk_ + "@2"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(to_utf8(rows[0].volume_name), disk_ + "@2/");
    EXPECT_EQ(rows[0].file_system, L"FAT32");
}

TEST_F(ImagePartitionCatalogue, AFileWhoseNameEndsInAtNumberIsThatFile) {
    // Beside disk.img, a whole FAT32 image named disk.img@2 with marks of its own.
    const std::string file = disk_ + "@2";
    ASSERT_EQ(fat_image::make(file, 40000).status, 0);
    ASSERT_TRUE(fat_image::mark_bad(file, {300, 301}));

    const volume_target target = volume_named_by(from_utf8(file));
    EXPECT_EQ(target.kind, volume_target::image);
    EXPECT_EQ(target.path, file);
    EXPECT_EQ(target.image_partition, 0u);

    const std::vector<catalogue_row> rows = rows_for({file});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(to_utf8(rows[0].volume_name), file + "/");
    EXPECT_EQ(volume_catalogue[rows[0].index].volume_length,
              static_cast<int64_t>(fs::file_size(file)));

    // The tool lists the file's two marks, not the partition's five.
    const cli_runner::result r = cli_runner::run({"bad-runs", file}, dir_);
    EXPECT_EQ(r.status, 0) << r.err_text;
    EXPECT_TRUE(cli_runner::has_line(r.out, ";2 bad clusters in all")) << r.err_text;
}

}  // namespace
