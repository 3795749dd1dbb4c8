// The shared MBR and GPT reader (the one the Windows build uses for IMAGE@N)
// against sfdisk's own reading of the same images: style, disk id, and every
// entry's number, start, size, type, boot flag, GUID and name. The images
// hold logical partitions in an extended one, a GPT with a gap in its entry
// array, a FAT volume and a blank image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "platform/partition_table.h"
#include "tests/support/fat_image.h"
#include "tests/support/json_reader.h"

using fat_image::quote;
using fat_image::run;

namespace {

struct table_case {
    const char* name;
    // sfdisk script; "mkfs": a FAT32 volume made by mkfs.fat; "": a blank image
    const char* script;
};

const table_case table_cases[] = {
    {"mbr_primary_and_logical",
     "label: dos\n"
     "IMG1 : start=2048, size=20480, type=c, bootable\n"
     "IMG2 : start=22528, size=30720, type=f\n"
     "IMG3 : start=53248, size=8192, type=83\n"
     "IMG5 : start=24576, size=4096, type=c\n"
     "IMG6 : start=30720, size=8192, type=7\n"
     "IMG7 : start=40960, size=2048, type=b\n"},
    {"mbr_slot_gaps",
     "label: dos\n"
     "IMG2 : start=4096, size=8192, type=b\n"
     "IMG4 : start=16384, size=16384, type=c\n"},
    {"gpt_named_entries_with_gap",
     "label: gpt\n"
     "IMG1 : start=2048, size=16384, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name=\"card\"\n"
     "IMG2 : start=18432, size=8192, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, name=\"Z\xc3\xbcrich\"\n"
     "IMG4 : start=40960, size=4096, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n"},
    // Both read the empty slots of mkfs.fat's boot sector as an MBR without entries.
    {"fat32_volume", "mkfs"},
    {"blank_image", ""},
};

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string hex_type(uint8_t type) {
    char text[4];
    std::snprintf(text, sizeof text, "%x", type);
    return text;
}

class partition_table_against_sfdisk : public ::testing::TestWithParam<table_case> {};

TEST_P(partition_table_against_sfdisk, gives_sfdisks_entries) {
    const table_case& c = GetParam();
    const std::string image = fat_image::temp_dir("partition_table") + "/disk.img";
    if (std::string(c.script) == "mkfs") {
        ASSERT_EQ(fat_image::make(image, 32 << 10).status, 0);
    } else if (c.script[0] == '\0') {
        ASSERT_EQ(run("truncate -s 32M " + quote(image)).status, 0);
    } else {
        ASSERT_EQ(run("truncate -s 32M " + quote(image)).status, 0);
        std::string script = c.script;
        for (size_t at; (at = script.find("IMG")) != std::string::npos;) {
            script.replace(at, 3, image);
        }
        const auto made = run("printf '%s' " + quote(script) + " | sfdisk -q " + quote(image));
        ASSERT_EQ(made.status, 0) << made.output;
    }
    std::ifstream file(image, std::ios::binary);
    const auto read = [&file](int64_t offset, uint8_t* buffer, size_t size) {
        file.clear();
        file.seekg(offset);
        file.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
        return static_cast<size_t>(file.gcount()) == size;
    };
    const partition_table table = read_partition_table(read, 32 << 20);

    const auto listed = run("sfdisk --json " + quote(image) + " 2>/dev/null");
    if (c.script[0] == '\0') {
        EXPECT_NE(listed.status, 0) << "sfdisk found a table: " << listed.output;  // blank
        EXPECT_EQ(table.style, partition_style::none);
        EXPECT_TRUE(table.entries.empty());
        return;
    }
    ASSERT_EQ(listed.status, 0);
    std::string error;
    const auto document = json_reader::parse(listed.output, error);
    ASSERT_TRUE(document) << error;
    const json_reader::value& theirs = (*document)["partitiontable"];
    const bool gpt = theirs["label"].text == "gpt";
    EXPECT_EQ(table.style, gpt ? partition_style::gpt : partition_style::mbr);
    EXPECT_EQ(upper(table.disk_id), upper(theirs["id"].text));
    EXPECT_EQ(static_cast<int64_t>(table.sector_size), theirs["sectorsize"].integer());
    const int64_t sector = theirs["sectorsize"].integer();

    // sfdisk leaves "partitions" out of a table without entries.
    const std::vector<json_reader::value> none;
    const auto& parts = theirs.has("partitions") ? theirs["partitions"].items : none;
    ASSERT_EQ(table.entries.size(), parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        const table_partition& ours = table.entries[i];
        const json_reader::value& part = parts[i];
        SCOPED_TRACE(part["node"].text);
        EXPECT_EQ(image + std::to_string(ours.number), part["node"].text);
        EXPECT_EQ(ours.start, part["start"].integer() * sector);
        EXPECT_EQ(ours.length, part["size"].integer() * sector);
        if (gpt) {
            EXPECT_EQ(upper(ours.gpt_type), part["type"].text);
            EXPECT_EQ(upper(ours.gpt_id), part["uuid"].text);
            EXPECT_EQ(ours.gpt_name, part.has("name") ? part["name"].text : "");
        } else {
            EXPECT_EQ(hex_type(ours.mbr_type), part["type"].text);
            EXPECT_EQ(ours.mbr_boot, part.has("bootable") && part["bootable"].flag);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(images, partition_table_against_sfdisk, ::testing::ValuesIn(table_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A FAT boot sector that names its size in each FAT type, as the contents of
// a partition are told apart.
TEST(partition_contents, fat_types_by_cluster_count) {
    struct fat_case {
        const char* options;
        int size_kib;
        const char* version;
    };
    for (const fat_case& c :
         {fat_case{"-F 32 -s 1 -S 512", 34000, "FAT32"}, fat_case{"-F 16", 20000, "FAT16"},
          fat_case{"-F 12", 4000, "FAT12"}}) {
        const std::string image = fat_image::temp_dir("partition_contents") + "/v.img";
        const auto made = run(std::string("mkfs.fat -C ") + c.options + " " + quote(image) + " " +
                              std::to_string(c.size_kib));
        ASSERT_EQ(made.status, 0) << made.output;
        const std::vector<uint8_t> sector = fat_image::read_bytes(image, 0, 512);
        const contents_guess guess = guess_contents(sector.data(), sector.size());
        EXPECT_EQ(guess.type, "vfat") << c.options;
        EXPECT_EQ(guess.version, c.version) << c.options;
    }
}

}  // namespace
