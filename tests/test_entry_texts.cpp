// The texts shown for a catalogue entry: serial number, physical location,
// size text and the information lines.
#include <gtest/gtest.h>

#include "tests/support/fake_system_tree.h"
#include "volume/entry_texts.h"
#include "volume/volume_catalogue.h"

namespace {

struct serial_case {
    uint32_t serial;
    const wchar_t* text;
};

TEST(EntryTexts, SerialTextHasFourUpperCaseDigitsEachSideWithLeadingZeros) {
    const serial_case cases[] = {
        {0x0001ABCD, L"0001-ABCD"}, {0x00000000, L"0000-0000"}, {0xFFFFFFFF, L"FFFF-FFFF"},
        {0x1234abcd, L"1234-ABCD"}, {0xA0000001, L"A000-0001"}, {0x000F00F0, L"000F-00F0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serial_text(c.serial), c.text) << std::hex << c.serial;
    }
}

struct size_case {
    int64_t bytes;
    const wchar_t* text;
};

TEST(EntryTexts, SizeTextRoundsToTwoDecimalsAndAddsTerabytesAboveOneFifth) {
    const size_case cases[] = {
        {8589934592LL, L"8589934592 bytes (8388608 kB, 8192 MB, 8.00 GB)"},
        {1099511627776LL, L"1099511627776 bytes (1073741824 kB, 1048576 MB, 1024.00 GB, 1.00 TB)"},
        // M = 209715: T just below 0.2, no TB part.
        {209715LL * 1048576, L"219902115840 bytes (214748160 kB, 209715 MB, 204.80 GB)"},
        // M = 209716: T just above 0.2.
        {209716LL * 1048576, L"219903164416 bytes (214749184 kB, 209716 MB, 204.80 GB, 0.20 TB)"},
        // 300 GiB: T = 0.29296875.
        {300LL * 1073741824, L"322122547200 bytes (314572800 kB, 307200 MB, 300.00 GB, 0.29 TB)"},
        // Remainders below a kilobyte and a megabyte are cut, not rounded.
        {1048575, L"1048575 bytes (1023 kB, 0 MB, 0.00 GB)"},
        {0, L"0 bytes (0 kB, 0 MB, 0.00 GB)"},
        // M = 128: G = 0.125 exactly, a tie that rounds away from zero.
        {128LL * 1048576, L"134217728 bytes (131072 kB, 128 MB, 0.13 GB)"},
        // M = 393216: T = 0.375 exactly, also a tie.
        {393216LL * 1048576, L"412316860416 bytes (402653184 kB, 393216 MB, 384.00 GB, 0.38 TB)"},
        // M = 5: G = 0.0048828125 rounds to 0.00.
        {5LL * 1048576, L"5242880 bytes (5120 kB, 5 MB, 0.00 GB)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(size_text(c.bytes, L'.'), c.text) << c.bytes;
    }
}

TEST(EntryTexts, SizeTextUsesTheGivenDecimalSeparator) {
    EXPECT_EQ(size_text(1099511627776LL, L','),
              L"1099511627776 bytes (1073741824 kB, 1048576 MB, 1024,00 GB, 1,00 TB)");
}

struct fixed_case {
    double value;
    const wchar_t* text;
};

TEST(EntryTexts, FixedNotationRoundsHalfAwayFromZeroAfterFifteenDigits) {
    const fixed_case cases[] = {
        {0.125, L"0.13"}, {0.124, L"0.12"},   {2.675, L"2.68"},  // 2.675 is 2.67499999... in binary
        {0.005, L"0.01"}, {0.0049, L"0.00"},  {999.995, L"1000.00"}, {1024.0, L"1024.00"},
        {0.0, L"0.00"},   {-0.125, L"-0.13"}, {-0.001, L"0.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fixed_two_decimals(c.value, L'.'), c.text) << c.value;
    }
}

// A sysfs tree in which the whole disk 8:16 is "sdb".
class LocationText : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.file("sys/dev/block/8:16/uevent", "MAJOR=8\nMINOR=16\nDEVNAME=sdb\nDEVTYPE=disk\n");
    }

    fake_system_tree tree_{"entry-texts"};
};

TEST_F(LocationText, ShowsTheWholeDiskPathWhenResolvedElseUnknown) {
    const int32_t sdb = (8 << 20) | 16;
    struct location_case {
        int32_t drive_number;
        uint32_t resolved;
        const wchar_t* text;
    } cases[] = {
        {sdb, 1, L"/dev/sdb"},
        {sdb, 0, L"Unknown"},
        {-1, 0, L"Unknown"},
        {(8 << 20) | 32, 1, L"Unknown"},  // a disk sysfs does not know (any more)
    };
    for (const auto& c : cases) {
        EXPECT_EQ(location_text(c.drive_number, c.resolved), c.text)
            << c.drive_number << " " << c.resolved;
    }
}

TEST_F(LocationText, InformationLinesForResolvedAndUnresolvedDisks) {
    RT_P_INFO entry;
    entry.root_directory = L"/media/my card/";
    entry.label = L"MYCARD";
    entry.file_system = L"FAT32";
    entry.serial_number = 0x0001ABCD;
    entry.volume_name = L"/dev/sdb1/";
    entry.drive_number = (8 << 20) | 16;
    entry.drive_resolved = 1;
    entry.disk_extent.extent_length = 8589934592LL;
    entry.volume_length = 8589934592LL;
    fill_entry_texts(entry);

    const std::vector<std::wstring> resolved = {
        L"Root directory: /media/my card/",
        L"Label: MYCARD",
        L"File system: FAT32",
        L"Serial number: 0001-ABCD",
        L"Mount point: /dev/sdb1/",
        L"Storage device: /dev/sdb",
        L"Partition size: 8589934592 bytes",
        L"Volume size: " + size_text(8589934592LL),
    };
    EXPECT_EQ(information_lines(entry), resolved);

    entry.drive_resolved = 0;
    entry.drive_number = -1;
    fill_entry_texts(entry);
    std::vector<std::wstring> unresolved(resolved.begin(), resolved.begin() + 5);
    unresolved.push_back(L"Storage device: Not resolved");
    unresolved.push_back(resolved.back());
    EXPECT_EQ(information_lines(entry), unresolved);

    // A device whose length the system does not tell (0): unknown, not "0 bytes".
    entry.volume_length = 0;
    unresolved.back() = L"Volume size: unknown";
    EXPECT_EQ(information_lines(entry), unresolved);
}

}  // namespace
