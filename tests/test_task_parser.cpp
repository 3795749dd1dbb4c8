// The task parser: its echo in the task log, its results and the record it fills.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/command_line_split.h"
#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "platform/volume_name.h"
#include "task/task_parser.h"
#include "tests/support/drive_words.h"
#include "tests/support/log_capture.h"
#include "tests/support/row_name.h"

namespace {

using namespace task_code;
using lines_t = std::vector<std::string>;

// This holds the outcome of one parse: parse_task's result and the lines the parser echoed.
struct parse_run {
    int32_t result;
    lines_t lines;
};

// Splits the text as a command line, parses it and returns the result together with the echo. The
// capture lives only for this call, so each parse is judged on its own lines.
parse_run parse_text(Ttask_mark& task, const std::wstring& text) {
    log_capture capture;
    std::vector<std::wstring> words = split_command_line(text);
    // The count includes the program word "j", which the echo treats as word 0, so the first
    // keyword is echoed as 1.
    const auto count = static_cast<int32_t>(words.size());
    const int32_t result = parse_task(&task, count, std::move(words));
    return {result, capture.lines()};
}

struct echo_case {
    const char* name;
    const wchar_t* text;
    int32_t result;
    // This is the whole echo in order. Numbers past 64 bits are echoed clamped to
    // 9223372036854775807 or -9223372036854775808, and "count 7-9" keeps only 7. "5-" gives an end
    // of 0 and "3--2" an end of -2. A command, state, hdd or volume given twice is echoed as an
    // incorrect keyword.
    lines_t lines;
};

class parser_echo : public testing::TestWithParam<echo_case> {
protected:
    // This object is alive for each test, around the parse of every volume word such as "C:".
    drive_words_answered drives_;
};

TEST_P(parser_echo, writes_these_lines_and_gives_this_result) {
    const echo_case& c = GetParam();
    Ttask_mark task;
    // Each row parses into a fresh record, so nothing carries over from an earlier row.
    const parse_run run = parse_text(task, c.text);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.lines, c.lines);
}

// Each keyword is echoed as "index word ; kind". A value taken by the keyword before it is echoed
// on its own line without a number but still uses up an index, so after "count 5" the next word is
// echoed as 4. A result of 0 ends with "Success." and -1 ends with "Break on error.". When the
// first keyword is not a command the result is 1, and the echo stops at "1 cluster ; " with no
// closing line.
INSTANTIATE_TEST_SUITE_P(
    texts, parser_echo,
    testing::Values(
        echo_case{"no_command", L"j", 0, {"* Parsing task:", "Success."}},
        echo_case{"upper_case_keywords",
                  L"j --MARK GOOD ALL ON VOLUME C:",
                  0,
                  {"* Parsing task:", "1 --MARK ; extended command", "2 GOOD ; state",
                   "3 ALL ; object range (all clusters)", "4 ON ; prep", "5 VOLUME ; location",
                   "offset: from beginning of volume", "volume(TB): C:", "Success."}},
        echo_case{
            "object_before_any_command", L"j cluster 5", 1, {"* Parsing task:", "1 cluster ; "}},
        echo_case{"command_twice",
                  L"j --mark --mark",
                  -1,
                  {"* Parsing task:", "1 --mark ; extended command", "2 --mark ; incorrect keyword",
                   "Break on error."}},
        echo_case{"state_twice",
                  L"j --mark good good",
                  -1,
                  {"* Parsing task:", "1 --mark ; extended command", "2 good ; state",
                   "3 good ; incorrect keyword", "Break on error."}},
        echo_case{"unknown_keyword",
                  L"j --mark frobnicate",
                  -1,
                  {"* Parsing task:", "1 --mark ; extended command",
                   "2 frobnicate ; incorrect keyword", "Break on error."}},
        echo_case{"object_without_number",
                  L"j --mark clusters",
                  -1,
                  {"* Parsing task:", "1 --mark ; extended command", "2 clusters ; object",
                   "error: expected (number) (range) (filename)", "incorrect construction",
                   "Break on error."}},
        echo_case{"keyword_after_count_number",
                  L"j --mark count 5 all",
                  -1,
                  {"* Parsing task:", "1 --mark ; extended command", "2 count ; count of items",
                   "number: 5", "4 all ; incorrect construction", "Break on error."}},
        echo_case{"count_without_number",
                  L"j --mark count x",
                  -1,
                  {"* Parsing task:", "1 --mark ; extended command", "2 count ; count of items",
                   "error: expected (number)", "incorrect construction", "Break on error."}},
        echo_case{"cluster_range",
                  L"j --mark cluster 10-20",
                  0,
                  {"* Parsing task:", "1 --mark ; extended command", "2 cluster ; object",
                   "range: from 10 to 20", "Success."}},
        echo_case{"count_takes_only_the_range_start",
                  L"j --mark count 7-9",
                  0,
                  {"* Parsing task:", "1 --mark ; extended command", "2 count ; count of items",
                   "number: 7", "Success."}},
        echo_case{"range_without_end",
                  L"j --mark sector 5- bad",
                  0,
                  {"* Parsing task:", "1 --mark ; extended command", "2 sector ; object",
                   "range: from 5 to 0", "4 bad ; state", "Success."}},
        echo_case{"range_to_negative_end",
                  L"j --mark sectors 3--2",
                  0,
                  {"* Parsing task:", "1 --mark ; extended command", "2 sectors ; object",
                   "range: from 3 to -2", "Success."}},
        echo_case{"number_beyond_64_bits",
                  L"j --mark cluster 99999999999999999999",
                  0,
                  {"* Parsing task:", "1 --mark ; extended command", "2 cluster ; object",
                   "number: 9223372036854775807", "Success."}},
        echo_case{"range_end_beyond_64_bits",
                  L"j --mark cluster 1-99999999999999999999",
                  0,
                  {"* Parsing task:", "1 --mark ; extended command", "2 cluster ; object",
                   "range: from 1 to 9223372036854775807", "Success."}},
        echo_case{"range_end_below_64_bits",
                  L"j --mark cluster 1--99999999999999999999",
                  0,
                  {"* Parsing task:", "1 --mark ; extended command", "2 cluster ; object",
                   "range: from 1 to -9223372036854775808", "Success."}},
        echo_case{"number_with_a_leading_letter",
                  L"j --mark cluster x5",
                  -1,
                  {"* Parsing task:", "1 --mark ; extended command", "2 cluster ; object",
                   "error: expected (number) (range) (filename)", "incorrect construction",
                   "Break on error."}},
        echo_case{"hdd_holding_a_volume",
                  L"j --mark hdd on volume C:",
                  0,
                  {"* Parsing task:", "1 --mark ; extended command", "2 hdd ; location",
                   "offset: from beginning of physical media (hdd, flash, any)",
                   "prep: hdd that contents pointed volume", "3 on ; prep", "4 volume ; location",
                   "volume(TB): C:", "Success."}},
        echo_case{"hdd_twice",
                  L"j --mark hdd x hdd y",
                  -1,
                  {"* Parsing task:", "1 --mark ; extended command", "2 hdd ; location",
                   "offset: from beginning of physical media (hdd, flash, any)", "hdd: x",
                   "4 hdd ; incorrect keyword", "Break on error."}},
        echo_case{"hdd_holding_after_volume",
                  L"j --mark volume C: hdd on",
                  -1,
                  {"* Parsing task:", "1 --mark ; extended command", "2 volume ; location",
                   "offset: from beginning of volume", "volume(TB): C:", "4 hdd ; location",
                   "prep: hdd that contents pointed volume", "incorrect construction",
                   "Break on error."}},
        echo_case{"volume_twice",
                  L"j --mark volume C: volume D:",
                  -1,
                  {"* Parsing task:", "1 --mark ; extended command", "2 volume ; location",
                   "offset: from beginning of volume",
                   "volume(TB): C:", "4 volume ; incorrect keyword", "Break on error."}},
        echo_case{"volume_without_id",
                  L"j --mark volume",
                  -1,
                  {"* Parsing task:", "1 --mark ; extended command", "2 volume ; location",
                   "offset: from beginning of volume", "error: expected (number) (volume id)",
                   "incorrect construction", "Break on error."}},
        echo_case{"hdd_without_id",
                  L"j --mark hdd",
                  -1,
                  {"* Parsing task:", "1 --mark ; extended command", "2 hdd ; location",
                   "offset: from beginning of physical media (hdd, flash, any)",
                   "error: expected (physical media id)", "incorrect construction",
                   "Break on error."}},
        echo_case{"quoted_file_name",
                  L"j --mark cluster \\\"a\\\"",
                  0,
                  {"* Parsing task:", "1 --mark ; extended command", "2 cluster ; object",
                   "filename: a", "Success."}},
        echo_case{"empty_quoted_file_name",
                  L"j --mark cluster \\\"\\\"",
                  -1,
                  {"* Parsing task:", "1 --mark ; extended command", "2 cluster ; object",
                   "error: expected (number) (range) (filename)", "incorrect construction",
                   "Break on error."}},
        echo_case{"unclosed_quoted_file_name",
                  L"j --mark cluster \\\"ab",
                  -1,
                  {"* Parsing task:", "1 --mark ; extended command", "2 cluster ; object",
                   "error: expected (number) (range) (filename)", "incorrect construction",
                   "Break on error."}},
        echo_case{"file_list",
                  L"j --mark cluster @list.txt",
                  0,
                  {"* Parsing task:", "1 --mark ; extended command", "2 cluster ; object",
                   "filename: ", "Success."}},
        echo_case{"file_list_without_name",
                  L"j --mark cluster @",
                  -1,
                  {"* Parsing task:", "1 --mark ; extended command", "2 cluster ; object",
                   "error: expected (number) (range) (filename)", "incorrect construction",
                   "Break on error."}},
        echo_case{"prepositions_only",
                  L"j --mark as of at on",
                  0,
                  {"* Parsing task:", "1 --mark ; extended command", "2 as ; prep", "3 of ; prep",
                   "4 at ; prep", "5 on ; prep", "Success."}},
        echo_case{"keyword_with_a_known_prefix",
                  L"j --mark marker",
                  -1,
                  {"* Parsing task:", "1 --mark ; extended command", "2 marker ; incorrect keyword",
                   "Break on error."}}),
    row_name());

// The echo of a quoted file name shows the word as the parser received it.
TEST(parser_echo_detail, quoted_file_name_word_loses_its_closing_quote_in_the_record) {
    Ttask_mark task;
    const parse_run run = parse_text(task, L"j --mark cluster \\\"name\\\"");
    ASSERT_EQ(run.result, 0);
    // The split word keeps its opening quote and has lost the closing one, while file_name holds
    // only the text between the quotes.
    EXPECT_EQ(task.file_name, L"name");
    EXPECT_EQ(task.words.at(3), L"\"name");
}

TEST(parser_echo_detail, a_task_without_a_command_leaves_no_partial_line_behind) {
    Ttask_mark task;
    log_capture capture;
    std::vector<std::wstring> words = split_command_line(L"j cluster 5");
    // A result of 1 stops parsing at the first keyword, so word_index stays 1 and no object is
    // stored.
    ASSERT_EQ(parse_task(&task, 3, std::move(words)), 1);
    // The unfinished "1 cluster ; " echo has already been ended, so this line arrives on its own
    // as the last line.
    tlog() << L"next line" << L'\n';
    const lines_t lines = capture.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "next line");
    EXPECT_EQ(task.object, 0);
    EXPECT_EQ(task.word_index, 1);
}

TEST(parser_echo_detail, every_echo_line_ends_with_one_marker_and_the_error_adds_an_empty_one) {
    Ttask_mark task;
    log_capture capture;
    // Every echo line is followed by one end marker. A failing parse also writes one extra empty
    // line, a lone marker, before "Break on error.".
    ASSERT_EQ(parse_task(&task, 3, split_command_line(L"j --mark bogus")), -1);
    const lines_t expected = {"* Parsing task:",
                              log_end_marker,
                              "1 --mark ; extended command",
                              log_end_marker,
                              "2 bogus ; incorrect keyword",
                              log_end_marker,
                              log_end_marker,
                              "Break on error.",
                              log_end_marker};
    EXPECT_EQ(capture.events(), expected);
}

// Fields of the record after a parse.
struct record_case {
    // These are the fields read back from the record after a parse, with zero where a field is
    // expected to stay unset.
    const char* name;
    const wchar_t* text;
    int32_t result;
    int32_t command, object, state, location;
    int64_t range_from, range_to, item_count;
    int32_t from_given, to_given, count_given, file_given;
    int32_t volume_relative, media_relative;
};

class parser_record : public testing::TestWithParam<record_case> {
protected:
    drive_words_answered drives_;
};

TEST_P(parser_record, fills_these_fields) {
    const record_case& c = GetParam();
    Ttask_mark task;
    // Every listed field is compared, so each row also pins down the fields its text leaves
    // untouched.
    const parse_run run = parse_text(task, c.text);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(task.command, c.command);
    EXPECT_EQ(task.object, c.object);
    EXPECT_EQ(task.state, c.state);
    EXPECT_EQ(task.location, c.location);
    EXPECT_EQ(task.range_from, c.range_from);
    EXPECT_EQ(task.range_to, c.range_to);
    EXPECT_EQ(task.item_count, c.item_count);
    EXPECT_EQ(task.from_given, c.from_given);
    EXPECT_EQ(task.to_given, c.to_given);
    EXPECT_EQ(task.count_given, c.count_given);
    EXPECT_EQ(task.file_given, c.file_given);
    EXPECT_EQ(task.volume_relative, c.volume_relative);
    EXPECT_EQ(task.media_relative, c.media_relative);
}

// "all" stores object_clusters with start and end -1, and both ends are marked given. A count
// marks count_given and no end, and "@f" marks only file_given. When both hdd and volume appear,
// the first of them decides the base: "volume C: hdd x" is volume-relative, while "hdd x volume
// C:" and "hdd on volume C:" are media-relative. Rows that name no location keep location 0.
INSTANTIATE_TEST_SUITE_P(
    texts, parser_record,
    testing::Values(
        record_case{"whole_volume", L"j --mark as good all on volume C:", 0, command_mark,
                    object_clusters, state_good, location_volume, -1, -1, 0, 1, 1, 0, 0, 1, 0},
        record_case{"cluster_range", L"j --mark cluster 10-20 bad", 0, command_mark, object_cluster,
                    state_bad, 0, 10, 20, 0, 1, 1, 0, 0, 0, 0},
        record_case{"sectors_with_count", L"j --mark sectors 5 count 3 free", 0, command_mark,
                    object_sectors, state_free, 0, 5, 0, 3, 1, 0, 1, 0, 0, 0},
        record_case{"cluster_file_list", L"j --mark cluster @f allocated", 0, command_mark,
                    object_cluster, state_allocated, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
        record_case{"hdd_holding_a_volume", L"j --mark hdd on volume C:", 0, command_mark, 0, 0,
                    0x2006, 0, 0, 0, 0, 0, 0, 0, 0, 1},
        record_case{"volume_then_hdd", L"j --mark volume C: hdd x", 0, command_mark, 0, 0, 0x2006,
                    0, 0, 0, 0, 0, 0, 0, 1, 0},
        record_case{"hdd_then_volume", L"j --mark hdd x volume C:", 0, command_mark, 0, 0, 0x2006,
                    0, 0, 0, 0, 0, 0, 0, 0, 1},
        record_case{"object_before_any_command", L"j cluster 5", 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                    0, 0}),
    row_name());

TEST(parser_record_detail, ids_and_offsets_are_kept) {
    const drive_words_answered drives;
    Ttask_mark both;
    ASSERT_EQ(parse_text(both, L"j --mark volume C: hdd disk7").result, 0);
    EXPECT_EQ(both.volume_id, L"C:");
    // Both ids are kept as the words given, each with its own given flag.
    EXPECT_EQ(both.volume_id_given, 1);
    EXPECT_EQ(both.media_id, L"disk7");
    EXPECT_EQ(both.media_id_given, 1);

    // Only the low 32 bits of a number after "volume" are kept: 2^32 + 5.
    Ttask_mark offset;
    ASSERT_EQ(parse_text(offset, L"j --mark volume 4294967301").result, 0);
    EXPECT_EQ(offset.volume_offset, 5);
    EXPECT_EQ(offset.volume_offset_given, 1);
    // A number after "volume" is stored as an offset, so no volume id is marked given.
    EXPECT_EQ(offset.volume_id_given, 0);
}

TEST(parser_record_detail, a_word_count_beyond_the_words_is_cut_to_the_words) {
    Ttask_mark task;
    log_capture capture;
    // The count of 9 is larger than the two words passed. word_count is cut to 2, and the command
    // is still read.
    EXPECT_EQ(parse_task(&task, 9, {L"j", L"--mark"}), 0);
    EXPECT_EQ(task.word_count, 2);
    EXPECT_EQ(task.command, command_mark);
}

// Volume words answered by the platform's volume-name queries.
class parser_volume : public testing::Test {
protected:
    // Makes a fresh directory for each test and two 4096-byte zero-filled files, one with a blank
    // in its name. TearDown removes the directory and everything in it.
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/engine-parser-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        image_ = dir_ / "disk.img";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before any test reads it.
        std::ofstream(image_) << std::string(4096, '\0');
        spaced_ = dir_ / "my disk.img";
        std::ofstream(spaced_) << std::string(4096, '\0');
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_, image_, spaced_;
};

TEST_F(parser_volume, the_main_task_on_an_image_echoes_its_absolute_path) {
    const std::string path = image_.string();
    struct {
        std::wstring word;
    } words[] = {{from_utf8(path)}, {from_utf8(path + "/")}};
    for (const auto& w : words) {
        // Each word is parsed into a fresh record with its own echo.
        Ttask_mark task;
        const parse_run run = parse_text(task, L"j --mark as good all on volume " + w.word);
        EXPECT_EQ(run.result, 0);
        const lines_t expected = {"* Parsing task:",
                                  "1 --mark ; extended command",
                                  "2 as ; prep",
                                  "3 good ; state",
                                  "4 all ; object range (all clusters)",
                                  "5 on ; prep",
                                  "6 volume ; location",
                                  "offset: from beginning of volume",
                                  "volume(TB): " + path,
                                  "Success."};
        // The echo lists "as" and "on" as prepositions, and the volume line shows the path exactly
        // as on disk.
        EXPECT_EQ(run.lines, expected);
        EXPECT_EQ(task.volume_id, from_utf8(path));
        EXPECT_EQ(task.volume_id_given, 1);
        EXPECT_EQ(task.volume_relative, 1);
    }
}

TEST_F(parser_volume, a_quoted_path_with_a_blank_comes_through_whole) {
    const std::wstring path = from_utf8(spaced_.string());
    Ttask_mark task;
    // quote_for_split wraps the path so that the split keeps the blank inside one word.
    const parse_run run =
        parse_text(task, L"j --mark as good all on volume " + quote_for_split(path));
    EXPECT_EQ(run.result, 0);
    ASSERT_GE(run.lines.size(), 2u);
    // The echo line just before "Success." is the volume line, and it shows the path whole.
    EXPECT_EQ(run.lines[run.lines.size() - 2], "volume(TB): " + spaced_.string());
    EXPECT_EQ(task.volume_id, path);
}

// A missing file and a directory that is not a mount point are both refused with the same echo as
// "volume" with no word after it.
TEST_F(parser_volume, words_that_name_no_volume_are_refused) {
    const std::string missing = (dir_ / "missing.img").string();
    const std::string folder = dir_.string();  // a folder that is no mount point
    for (const std::string& word : {missing, folder}) {
        Ttask_mark task;
        const parse_run run = parse_text(task, L"j --mark volume " + from_utf8(word));
        EXPECT_EQ(run.result, -1) << word;
        const lines_t expected = {"* Parsing task:",
                                  "1 --mark ; extended command",
                                  "2 volume ; location",
                                  "offset: from beginning of volume",
                                  "error: expected (number) (volume id)",
                                  "incorrect construction",
                                  "Break on error."};
        EXPECT_EQ(run.lines, expected) << word;
        // No volume id is marked given after the refusal.
        EXPECT_EQ(task.volume_id_given, 0);
    }
}

// read_volume_id is called directly with a relative name while the working directory is the
// temporary directory. It answers arg_volume_id and stores the absolute path in arg_id.
TEST_F(parser_volume, read_volume_id_takes_a_relative_image_path_as_absolute) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    Ttask_mark task;
    log_capture capture;
    std::wstring word = L"disk.img";
    const int32_t kind = read_volume_id(&task, word);
    // The working directory is restored right after the call, before any check can fail.
    std::filesystem::current_path(previous);
    // read_volume_id leaves its echo line open; this newline ends it so that lines() can report
    // it.
    tlog() << L'\n';
    EXPECT_EQ(kind, arg_volume_id);
    // The stored path is absolute: the temporary directory joined with the relative name.
    EXPECT_EQ(task.arg_id, from_utf8(image_.string()));
    EXPECT_EQ(capture.lines(), lines_t{"volume(TB): " + image_.string()});
}

// Linux has no drive letters: a word that looks like one ("a:", "Z:") is a
// file name like any other, taken as the absolute path of the file.
TEST_F(parser_volume, a_word_like_a_drive_letter_is_a_file_name) {
    // The working directory is moved so the relative names resolve inside the temporary directory,
    // and it is put back after the loop.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    for (const char* word : {"a:", "Z:"}) {
        // This gives each drive-like name a real file to resolve to, relative to the working
        // directory set above.
        std::filesystem::copy_file(image_, dir_ / word);
        Ttask_mark task;
        const parse_run run =
            parse_text(task, L"j --mark as good all on volume " + from_utf8(word));
        const std::string path = (dir_ / word).string();
        EXPECT_EQ(run.result, 0) << word;
        ASSERT_GE(run.lines.size(), 2u) << word;
        // The second-to-last echo line is the volume line, and it carries the absolute path of the
        // copied file.
        EXPECT_EQ(run.lines[run.lines.size() - 2], "volume(TB): " + path) << word;
        EXPECT_EQ(task.volume_id, from_utf8(path)) << word;
    }
    std::filesystem::current_path(previous);
}

}  // namespace
