// Backups and block lists read line by line: line ends of every kind, a
// byte-order mark, lines longer than the limit, control bytes in a refused
// line, serial numbers in either case; through the readers and through the
// real quorvane-cli on hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/text_lines.h"
#include "fat32/bad_cluster_list.h"
#include "task/backup_file.h"
#include "tests/support/cli_runner.h"
#include "tests/support/fat_image.h"
#include "tests/support/row_name.h"

namespace {

using namespace std::string_literals;

// These are the three bytes of the UTF-8 byte order mark.
const std::string bom = "\xEF\xBB\xBF";

// ---- Splitting into lines ------------------------------------------------------

struct split_row {
    const char* name;
    std::string text;
    size_t limit;
    std::vector<std::string> lines;
    // This field holds the 1-based number of the line that went over the limit, or 0 if none did.
    int64_t too_long;  // the line number that passed the limit; 0 none
};

// Lets gtest print a row by its name instead of dumping its bytes.
void PrintTo(const split_row& row, std::ostream* os) {
    *os << row.name;
}

std::vector<split_row> split_rows() {
    return {
        {"empty", "", 8, {}, 0},
        {"lf", "a\nb\n", 8, {"a", "b"}, 0},
        {"crlf", "a\r\nb\r\n", 8, {"a", "b"}, 0},
        {"cr_only", "a\rb\r", 8, {"a", "b"}, 0},
        {"mixed_and_no_final_end", "a\r\n\rb\nc", 8, {"a", "", "b", "c"}, 0},
        {"blank_lines_kept", "\n\r\n\r", 8, {"", "", ""}, 0},
        {"byte_order_mark_dropped", bom + "a\r\nb", 8, {"a", "b"}, 0},
        {"byte_order_mark_alone", bom, 8, {}, 0},
        {"byte_order_mark_only_at_the_start", "a\n" + bom + "b", 8, {"a", bom + "b"}, 0},
        {"nul_and_esc_stay_in_the_line", "a\0b\x1B\n"s, 8, {"a\0b\x1B"s}, 0},
        {"line_of_the_limit", "abcd\nefgh", 4, {"abcd", "efgh"}, 0},
        {"line_past_the_limit", "abcd\nabcde\nx\n", 4, {"abcd"}, 2},
        {"last_line_past_the_limit", "ab\nabcde", 4, {"ab"}, 2},
        {"mark_not_counted_in_the_limit", bom + "abcd\n", 4, {"abcd"}, 0},
        {"first_line_past_the_limit_after_the_mark", bom + "abcde\n", 4, {}, 1},
    };
}

class LineSplitting : public ::testing::TestWithParam<split_row> {};

// The same lines whether the text comes whole or one byte at a time (a CR LF
// then falls across two pieces).
TEST_P(LineSplitting, SameLinesWholeOrBytewise) {
    const split_row& row = GetParam();
    // A piece size of text.size()+1 feeds the whole text in one call, because substr clamps. A
    // piece size of 1 feeds it byte by byte, so a CR and the LF after it arrive in separate calls.
    for (const size_t piece : {row.text.size() + 1, size_t{1}}) {
        std::vector<std::string> lines;
        std::vector<int64_t> numbers;
        line_splitter splitter(
            [&](std::string_view line, int64_t number) {
                lines.emplace_back(line);
                numbers.push_back(number);
                return true;
            },
            row.limit);
        bool going = true;
        // Feeding stops as soon as feed returns false, just as a reader would stop.
        for (size_t at = 0; at < row.text.size() && going; at += piece) {
            going = splitter.feed(std::string_view(row.text).substr(at, piece));
        }
        // Finish is called only while still going. It delivers a last line that has no line end.
        if (going) {
            going = splitter.finish();
        }
        // Splitting ends successfully exactly when no line went past the limit.
        EXPECT_EQ(going, row.too_long == 0) << "piece " << piece;
        EXPECT_EQ(lines, row.lines) << "piece " << piece;
        EXPECT_EQ(splitter.too_long(), row.too_long) << "piece " << piece;
        // Line numbers count from 1 with no gaps, and blank lines are counted too.
        for (size_t i = 0; i < numbers.size(); ++i) {
            EXPECT_EQ(numbers[i], static_cast<int64_t>(i + 1));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(rows, LineSplitting, ::testing::ValuesIn(split_rows()), row_name());

// When the taker refuses a line, feed returns false. Every later feed and finish then also returns
// false and delivers nothing more, and too_long stays 0 because the stop was not about length.
TEST(LineSplitting, StopsWhereTheTakerRefuses) {
    std::vector<std::string> lines;
    line_splitter splitter([&](std::string_view line, int64_t) {
        lines.emplace_back(line);
        return line != "stop";
    });
    EXPECT_FALSE(splitter.feed("a\nstop\nb\n"));
    EXPECT_FALSE(splitter.feed("c\n"));
    EXPECT_FALSE(splitter.finish());
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "stop"}));
    EXPECT_EQ(splitter.too_long(), 0);
}

// Control bytes and bytes that are not valid UTF-8 are shown as \xHH. Newline, CR, tab and
// backslash get their C escapes, while valid multibyte characters pass through unchanged.
TEST(ShownLine, ControlBytesEscapedAndLengthCut) {
    EXPECT_EQ(shown_line("12\0x"s), "12\\x00x");
    EXPECT_EQ(shown_line("\x1B[2J\x7F"), "\\x1B[2J\\x7F");
    EXPECT_EQ(shown_line("a\nb\rc\td\\e"), "a\\nb\\rc\\td\\\\e");
    EXPECT_EQ(shown_line("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"),
              "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
    // Bytes of no valid character, overlong forms, surrogates, C1 controls.
    EXPECT_EQ(shown_line("\xFF\xC3(\xC0\xAF\xED\xA0\x80\xC2\x9B"),
              "\\xFF\\xC3(\\xC0\\xAF\\xED\\xA0\\x80\\xC2\\x9B");
    // A character cut by the limit is escaped, not split.
    EXPECT_EQ(shown_line("ab\xC3\xA9", 3), "ab\\xC3...");
    // By default, a 150-byte line is cut to 100 bytes plus "...", while a line of exactly 100
    // bytes is kept whole.
    EXPECT_EQ(shown_line(std::string(150, 'x')), std::string(100, 'x') + "...");
    EXPECT_EQ(shown_line(std::string(100, 'x')), std::string(100, 'x'));
}

// ---- The two readers -------------------------------------------------------------

const std::string head = std::string(backup_format_line) +
                         "\n# serial: 1a2b-3c4d\n# clusters: 100\n# sectors-per-cluster: 1\n";

// Replaces each LF with the given end. For example, "a\nb\n" with "\r\n" becomes "a\r\nb\r\n".
std::string with_line_ends(std::string text, const std::string& end) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += end;
        } else {
            out += c;
        }
    }
    return out;
}

struct reader_row {
    const char* name;
    std::string text;
    // An empty error means the text must be read successfully.
    std::string error;  // empty: read
};

void PrintTo(const reader_row& row, std::ostream* os) {
    *os << row.name;
}

std::vector<reader_row> backup_rows() {
    const std::string over = std::string(text_line_limit + 1, '7');
    return {
        {"lf", head + "5-9\n", ""},
        {"crlf_with_byte_order_mark", bom + with_line_ends(head + "5-9\n", "\r\n"), ""},
        {"cr_only", with_line_ends(head + "5-9\n", "\r"), ""},
        {"nul_in_a_run",
         head + "5-\0"
                "9\n"s,
         "line 5: \"5-\\x009\" is not a run of clusters FIRST-LAST"},
        {"esc_in_a_run", head + "\x1B[2J5\n",
         "line 5: \"\\x1B[2J5\" is not a run of clusters FIRST-LAST"},
        {"overlong_first_line", over + "\n" + head, line_too_long_reason(1)},
        {"overlong_run", head + over + "\n5-9\n", line_too_long_reason(5)},
        {"junk_first_line",
         "\x7F"
         "ELF\x02\x01\n" +
             head,
         "line 1: not a bad-cluster backup (the first line must be \"" +
             std::string(backup_format_line) + "\")"},
    };
}

class BackupReading : public ::testing::TestWithParam<reader_row> {};

TEST_P(BackupReading, ReadOrRefusedWithTheEscapedLine) {
    const reader_row& row = GetParam();
    bad_cluster_backup backup;
    std::string error;
    const bool read = parse_backup(row.text, backup, error);
    EXPECT_EQ(read, row.error.empty()) << error;
    EXPECT_EQ(error, row.error);
    // On success, the fields come from the head and the single run 5-9 written after it.
    if (read) {
        EXPECT_EQ(backup.serial, "1a2b-3c4d");
        EXPECT_EQ(backup.clusters, 100);
        EXPECT_EQ(backup.runs, (std::vector<cluster_run>{{5, 9}}));
    }
}

INSTANTIATE_TEST_SUITE_P(rows, BackupReading, ::testing::ValuesIn(backup_rows()), row_name());

// Serials match regardless of letter case, but their lengths must be equal, and an empty serial
// matches nothing.
TEST(BackupReading, SerialNumbersCompareWithoutRegardToCase) {
    EXPECT_TRUE(same_serial("1a2b-3c4d", "1A2B-3C4D"));
    EXPECT_TRUE(same_serial("1A2B-3C4D", "1A2B-3C4D"));
    EXPECT_FALSE(same_serial("1a2b-3c4e", "1A2B-3C4D"));
    EXPECT_FALSE(same_serial("1A2B-3C4", "1A2B-3C4D"));
    EXPECT_FALSE(same_serial("", "1A2B-3C4D"));
}

// Blocks 7, 5 and 6 given in any order join into the run 5-7. A line of blanks longer than the
// limit is still refused as too long.
std::vector<reader_row> block_list_rows() {
    return {
        {"crlf_with_byte_order_mark", bom + "7\r\n5\r\n6\r\n", ""},
        {"cr_only", "5\r6\r7", ""},
        {"nul_in_a_line", "5\n6\0\n"s, "line 2: \"6\\x00\" is not a block number"},
        {"esc_in_a_line", "\x1B]0;title\x07\n",
         "line 1: \"\\x1B]0;title\\x07\" is not a block number"},
        {"overlong_line", "5\n" + std::string(text_line_limit + 1, '1') + "\n",
         line_too_long_reason(2)},
        {"overlong_line_of_blanks", std::string(text_line_limit + 1, ' ') + "\n5\n",
         line_too_long_reason(1)},
    };
}

class BlockListReading : public ::testing::TestWithParam<reader_row> {};

TEST_P(BlockListReading, ReadOrRefusedWithTheEscapedLine) {
    const reader_row& row = GetParam();
    std::vector<block_run> blocks;
    std::string error;
    const bool read = parse_block_list(row.text, 1024, blocks, error);
    EXPECT_EQ(read, row.error.empty()) << error;
    EXPECT_EQ(error, row.error);
    if (read) {
        EXPECT_EQ(blocks, (std::vector<block_run>{{5, 7}}));
    }
}

INSTANTIATE_TEST_SUITE_P(rows, BlockListReading, ::testing::ValuesIn(block_list_rows()),
                         row_name());

// Consecutive blocks become one run, in any order and with duplicates.
TEST(BlockListReading, ConsecutiveBlocksJoinIntoRuns) {
    // Blocks 1000 to 199999 come first, then 999 and 200000 extend that run at both ends. Blocks
    // 3, 4 and 5 arrive out of order and join into one run, while 7 stands alone. The runs come
    // back sorted.
    std::string text;
    for (int64_t b = 1000; b < 200000; ++b) {
        text += std::to_string(b) + "\n";
    }
    text += "999\n5\n3\n4\n200000\n7\n";
    std::vector<block_run> blocks;
    std::string error;
    ASSERT_TRUE(parse_block_list(text, 512, blocks, error)) << error;
    EXPECT_EQ(blocks, (std::vector<block_run>{{3, 5}, {7, 7}, {999, 200000}}));
}

// ---- Through quorvane-cli ------------------------------------------------------------

class HostileListFiles : public ::testing::Test {
protected:
    // Each test gets its own image, with clusters 3000, 3001 and 5000 marked bad and its layout
    // read for later arithmetic.
    void SetUp() override {
        dir = fat_image::temp_dir("lines");
        image = dir + "/card.img";
        ASSERT_EQ(fat_image::make(image, 40000).status, 0);
        ASSERT_TRUE(fat_image::mark_bad(image, {3000, 3001, 5000}));
        const auto geo = fat_image::read_layout(image);
        ASSERT_TRUE(geo.has_value());
        layout = *geo;
    }
    void TearDown() override {
        // A failed test keeps its directory so the files can be inspected.
        if (!HasFailure()) {
            std::filesystem::remove_all(dir);
        }
    }

    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        // The file is written in binary mode and truncated, so every line end and byte reaches the
        // file exactly as given.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }
    cli_runner::result cli(const std::vector<std::string>& args) {
        return cli_runner::run(args, dir);
    }

    std::string dir;
    std::string image;
    fat_image::layout layout;
};

// The backup this image gets, its serial number written in lower case.
TEST_F(HostileListFiles, BackupWithLowerCaseSerialByteOrderMarkAndOtherLineEndsIsRestored) {
    // The volume's serial number 1A2B-3C4D (the boot sector's volume ID).
    ASSERT_TRUE(fat_image::write_bytes(image, 67, {0x4D, 0x3C, 0x2B, 0x1A}));
    // Takes a real backup, then rewrites its serial line in lower case. The length 21 is that of
    // "\n# serial: 1A2B-3C4D\n".
    const std::string file = dir + "/card.bak";
    const auto backup = cli({"backup", image, file});
    ASSERT_EQ(backup.status, 0) << backup.err_text;
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t serial = text.find("\n# serial: 1A2B-3C4D\n");
    ASSERT_NE(serial, std::string::npos) << text;
    text.replace(serial, 21, "\n# serial: 1a2b-3c4d\n");

    // Unmarking clears the bad marks, so the restores have marks to put back.
    const auto unmarked = cli({"unmark", "--no-backup", image});
    ASSERT_EQ(unmarked.status, 0) << unmarked.err_text;
    struct variant {
        const char* name;
        std::string text;
    };
    const std::vector<variant> variants = {
        {"lf", text},
        {"crlf_with_byte_order_mark", bom + with_line_ends(text, "\r\n")},
        {"cr_only", with_line_ends(text, "\r")},
    };
    for (const variant& v : variants) {
        const auto restored = cli({"restore", image, write(std::string(v.name) + ".bak", v.text)});
        EXPECT_EQ(restored.status, 0) << v.name << "\n" << restored.err_text;
        EXPECT_TRUE(
            cli_runner::has_line(restored.out, ";3 bad marks restored, 0 could not be restored"))
            << v.name << "\n"
            << cli_runner::joined(restored.out);
    }
    // After the restores, the three clusters are bad in both FAT copies.
    for (const int64_t c : {3000, 3001, 5000}) {
        for (const int copy : {0, 1}) {
            const auto word = fat_image::read_entry(image, copy, c);
            EXPECT_TRUE(word && (*word & 0x0FFFFFFF) == 0x0FFFFFF7) << c << " copy " << copy;
        }
    }
}

struct refused_file_row {
    const char* name;
    // This field holds "restore" or "mark-bad".
    const char* verb;  // "restore" or "mark-bad"
    std::string text;
    std::string reason;  // standard error is "quorvane-cli: FILE: " reason "\n"
};

void PrintTo(const refused_file_row& row, std::ostream* os) {
    *os << row.name;
}

std::vector<refused_file_row> refused_file_rows() {
    const std::string over = std::string(text_line_limit + 1, 'x');
    const std::string backup_head = std::string(backup_format_line) + "\n";
    return {
        {"backup_run_with_nul", "restore",
         backup_head + "# serial: 1234-ABCD\n4\0"
                       "5\n"s,
         "line 3: \"4\\x005\" is not a run of clusters FIRST-LAST"},
        {"backup_run_with_esc", "restore", backup_head + "\x1B[31m\n",
         "line 2: \"\\x1B[31m\" is not a run of clusters FIRST-LAST"},
        {"backup_overlong_line", "restore", backup_head + over + "\n", line_too_long_reason(2)},
        {"backup_of_nul_bytes", "restore", std::string(3 * text_line_limit, '\0'),
         line_too_long_reason(1)},
        {"block_list_with_nul", "mark-bad",
         "5000\n\0"
         "12\n"s,
         "line 2: \"\\x0012\" is not a block number"},
        {"block_list_with_esc", "mark-bad", "5000\n\x1B[2J\n",
         "line 2: \"\\x1B[2J\" is not a block number"},
        {"block_list_overlong_line", "mark-bad", over + "\n5000\n", line_too_long_reason(1)},
    };
}

// Reuses the image fixture, with each row as the parameter.
class RefusedListFile : public HostileListFiles,
                        public ::testing::WithParamInterface<refused_file_row> {};

// One line on standard error that ends with its reason and a line end, the
// image untouched.
TEST_P(RefusedListFile, OneEscapedLineWithItsReason) {
    const refused_file_row& row = GetParam();
    const std::string file = write("list.txt", row.text);
    const std::vector<uint8_t> before = fat_image::read_all(image);
    const std::string verb = row.verb;
    // Restore takes the file as an argument, while mark-bad takes it through --from.
    const auto r = verb == "restore" ? cli({"restore", image, file})
                                     : cli({"mark-bad", "--from=" + file, image});
    // Status 2, one exact line on standard error, and an image identical byte for byte to what it
    // was before.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err_text, "quorvane-cli: " + file + ": " + row.reason + "\n");
    EXPECT_TRUE(fat_image::read_all(image) == before);
}

INSTANTIATE_TEST_SUITE_P(rows, RefusedListFile, ::testing::ValuesIn(refused_file_rows()),
                         row_name());

// Runs of blocks before the first cluster and past the last one get one line
// each, however many blocks they hold.
TEST_F(HostileListFiles, BlocksOutsideTheVolumeAreOneLinePerRun) {
    // This is the first 512-byte block past the last cluster. For example, a first data sector of
    // 100 with 1000 clusters of 1 sector gives 1100.
    const int64_t clusters_end =
        layout.first_data_sector + layout.count_of_clusters * layout.sectors_per_cluster;
    const int64_t before_end = layout.first_data_sector;  // 512-byte blocks
    std::string text;
    // Every block from 0 up to the first data sector lies before the clusters and forms one run.
    for (int64_t b = 0; b < before_end; ++b) {
        text += std::to_string(b) + "\n";
    }
    const int64_t past_first = clusters_end + 10;
    const int64_t past_last = past_first + 200000;
    // Blocks past_first to past_last, 200001 of them, are written in descending order and must
    // still join into one run.
    for (int64_t b = past_last; b >= past_first; --b) {
        text += std::to_string(b) + "\n";
    }
    // Block clusters_end is 10 blocks below past_first, so it forms a run of its own and is
    // reported with the singular "Block".
    text += std::to_string(clusters_end) + "\n";
    const std::string list = write("outside.txt", text);
    const std::vector<uint8_t> before = fat_image::read_all(image);
    const auto r = cli({"mark-bad", "--block-size=512", "--from=" + list, image});
    EXPECT_EQ(r.status, 1) << r.err_text;
    const std::vector<std::string> expected = {
        ";Blocks 0-" + std::to_string(before_end - 1) +
            " not marked: they lie before the first cluster (boot sector, reserved sectors or "
            "FAT)",
        ";Block " + std::to_string(clusters_end) + " not marked: it lies past the last cluster",
        ";Blocks " + std::to_string(past_first) + "-" + std::to_string(past_last) +
            " not marked: they lie past the last cluster",
    };
    EXPECT_TRUE(cli_runner::has_block(r.out, expected)) << cli_runner::joined(r.out);
    // Exactly three ";Block" lines appear, one per run, even though over 200000 blocks are listed.
    EXPECT_EQ(cli_runner::count_prefixed(r.out, ";Block"), 3) << cli_runner::joined(r.out);
    // The count is the blocks before the clusters, plus the 200001 past them, plus the single
    // block clusters_end.
    const int64_t outside = before_end + (past_last - past_first + 1) + 1;
    EXPECT_TRUE(cli_runner::has_line(
        r.out,
        ";0 clusters marked bad, 0 already marked bad, 0 kept because they hold data or "
        "the file system refers to them, " +
            std::to_string(outside) + " blocks outside the clusters"))
        << cli_runner::joined(r.out);
    // Nothing is marked. The walk of the whole FAT only settles the FSInfo
    // free count, which the fixture's marks (written past the file system)
    // left three clusters high: every other byte is as it was.
    std::vector<uint8_t> after = fat_image::read_all(image);
    ASSERT_EQ(after.size(), before.size());
    // The FSInfo free count is the 4 bytes at offset 488 of its sector. Copying them over from
    // before leaves that field as the only difference ignored.
    const auto count_at = static_cast<std::ptrdiff_t>(layout.fsinfo_sector * 512 + 488);
    std::copy_n(before.begin() + count_at, 4, after.begin() + count_at);
    EXPECT_TRUE(after == before);
    // fsck finds no errors and no free-cluster summary to correct, so the settled free count
    // agrees with the FAT.
    const fat_image::command_result check = fat_image::fsck(image);
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output.find("Free cluster summary"), std::string::npos) << check.output;
}

}  // namespace
