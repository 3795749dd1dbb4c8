// Task checking: the reason line, the code, and the completed range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/command_line_split.h"
#include "task/task_check.h"
#include "task/task_parser.h"
#include "tests/support/drive_words.h"
#include "tests/support/log_capture.h"
#include "tests/support/row_name.h"

namespace {

using namespace task_code;
using lines_t = std::vector<std::string>;

// One row of the parameterized check holds a command text and the code check_task must give. It
// also holds the single reason line it must log and the range fields the record must carry
// afterwards.
struct check_case {
    const char* name;
    // Each row's text goes through the parser first, and the row is only checked once that parse
    // returns 0.
    const wchar_t* text;  // parsed first; must parse with 0
    int32_t code;
    std::string reason;  // the one line after "* Checking task:"
    // These three fields are read from the record after check_task, so they show both what the
    // parser stored and what the check completed. For "cluster 5 count 3" the end becomes 7, which
    // is 5 + 3 - 1.
    int64_t range_from, range_to, item_count;
};

// Each test owns a drive_words_answered object for its whole run, so the object is alive through
// both the parse and the check.
class mark_check : public testing::TestWithParam<check_case> {
protected:
    drive_words_answered drives_;
};

TEST_P(mark_check, gives_this_code_reason_and_range) {
    const check_case& c = GetParam();
    Ttask_mark task;
    {
        // The parse gets its own capture inside this block, so its echo never reaches the capture
        // the check is judged by. If the parse fails, the echoed lines are printed to show why.
        log_capture parse_log;
        std::vector<std::wstring> words = split_command_line(c.text);
        // parse_task takes the word count as int32_t. The count includes the leading program word
        // "j".
        const auto count = static_cast<int32_t>(words.size());
        ASSERT_EQ(parse_task(&task, count, std::move(words)), 0)
            << testing::PrintToString(parse_log.lines());
    }
    // This capture is opened only after the parse block has closed, so only the check's own lines
    // are recorded.
    log_capture capture;
    EXPECT_EQ(check_task(&task), c.code);
    // check_task writes its header line and then exactly one reason line, which is "Success." when
    // the code is 0.
    EXPECT_EQ(capture.lines(), (lines_t{"* Checking task:", c.reason}));
    EXPECT_EQ(task.range_from, c.range_from);
    EXPECT_EQ(task.range_to, c.range_to);
    EXPECT_EQ(task.item_count, c.item_count);
}

// When from + count - 1 would pass the largest 64-bit value, a count's end is clamped to this
// value.
constexpr int64_t max64 = INT64_MAX;

// In volume_and_physical_media and no_state the range is already 5..5 with count 1 when the
// refusal comes, so the range is completed before the location and state rules run. In zero_count
// the end stays 0. A single cluster gets count 1, while an explicit range 7-7 keeps count 0. In
// the last row 9223372036854775800 + 100 - 1 would pass INT64_MAX, so the end stops at max64 and
// the count stays 100.
INSTANTIATE_TEST_SUITE_P(
    tasks, mark_check,
    testing::Values(
        check_case{"whole_volume_passes", L"j --mark as good all on volume C:", 0, "Success.", -1,
                   -1, 0},
        check_case{"no_command", L"j", -1000, "Command is missing (--mark, -backup)", 0, 0, 0},
        check_case{"no_object", L"j --mark good on volume C:", -1,
                   "Missing object (cluster, sector)", 0, 0, 0},
        check_case{"no_location", L"j --mark good all", -2, "Can't resolve offset (not pointed)",
                   -1, -1, 0},
        check_case{"clusters_on_physical_media", L"j --mark good clusters 5 on hdd x", -4,
                   "Incorrect offset (can't use cluster as object of physical media)", 5, 0, 0},
        check_case{"cluster_on_media_holding_the_volume",
                   L"j --mark good cluster 5 on hdd on volume C:", -4,
                   "Incorrect offset (can't use cluster as object of physical media)", 5, 0, 0},
        check_case{"sector_on_physical_media_passes", L"j --mark good sectors 5 on hdd x", 0,
                   "Success.", 5, 5, 1},
        check_case{"one_cluster_passes", L"j --mark good cluster 5 volume C:", 0, "Success.", 5, 5,
                   1},
        check_case{"count_sets_the_end", L"j --mark good cluster 5 count 3 volume C:", 0,
                   "Success.", 5, 7, 3},
        check_case{"zero_count", L"j --mark good cluster 5 count 0 volume C:", -9,
                   "Incorrect object's count (less then 1)", 5, 0, 0},
        check_case{"reversed_range", L"j --mark good cluster 10-5 volume C:", -8,
                   "Incorrect object's range pointed (FROM less then TO)", 10, 5, 0},
        check_case{"one_value_range_passes", L"j --mark good cluster 7-7 volume C:", 0, "Success.",
                   7, 7, 0},
        check_case{"range_and_count", L"j --mark good cluster 3-9 count 2 volume C:", -7,
                   "Incorrect object's range pointed (range and count both pointed)", 3, 9, 2},
        check_case{"file_and_count", L"j --mark good cluster @f count 3 volume C:", -6,
                   "Incorrect object pointed (file and range both pointed)", 0, 0, 3},
        check_case{"file_passes", L"j --mark good cluster @f volume C:", 0, "Success.", 0, 0, 0},
        check_case{"volume_and_physical_media", L"j --mark good volume C: hdd x cluster 5", -10,
                   "Incorrect location (volume and physical media both specified)", 5, 5, 1},
        check_case{"no_state", L"j --mark cluster 5 volume C:", -10,
                   "State not defined (bad, good, free, allocated)", 5, 5, 1},
        // A count that would run past the largest cluster number stops there.
        check_case{"count_past_the_largest_cluster_stops_there",
                   L"j --mark good cluster 9223372036854775800 count 100 volume C:", 0, "Success.",
                   9223372036854775800, max64, 100}),
    row_name());

// Rules whose flags no text can combine: set on the record directly.
struct flag_case {
    const char* name;
    // This function is applied to the shared baseline record just before the check, so each row
    // differs from the baseline only in the flags it sets.
    void (*prepare)(Ttask_mark&);
    int32_t code;
    std::string reason;
};

class mark_check_flags : public testing::TestWithParam<flag_case> {};

TEST_P(mark_check_flags, gives_this_code_and_reason) {
    const flag_case& c = GetParam();
    Ttask_mark task;
    // The baseline is a sector mark with state bad, volume-relative, with a given start of 4. Each
    // row changes one to three flags to trip a single rule.
    task.command = command_mark;
    task.object = object_sectors;
    task.state = state_bad;
    task.volume_relative = 1;
    task.from_given = 1;
    task.range_from = 4;
    c.prepare(task);
    log_capture capture;
    // check_mark_task is called directly instead of check_task, so the "* Checking task:" header
    // is not written and only the reason line is expected.
    EXPECT_EQ(check_mark_task(&task), c.code);
    EXPECT_EQ(capture.lines(), lines_t{c.reason});
}

INSTANTIATE_TEST_SUITE_P(
    records, mark_check_flags,
    testing::Values(flag_case{"both_bases", [](Ttask_mark& t) { t.media_relative = 1; }, -3,
                              "Incorrect offset (pointed twice)"},
                    flag_case{"no_range", [](Ttask_mark& t) { t.from_given = 0; }, -55,
                              "Object range not pointed (file of number)"},
                    flag_case{"file_and_number", [](Ttask_mark& t) { t.file_given = 1; }, -5,
                              "Incorrect object pointed (file and number both pointed)"},
                    flag_case{"file_and_range",
                              [](Ttask_mark& t) {
                                  // A file together with a range end but no start is still refused
                                  // as file and range both given.
                                  t.from_given = 0;
                                  t.file_given = 1;
                                  t.to_given = 1;
                              },
                              -6, "Incorrect object pointed (file and range both pointed)"},
                    flag_case{"equal_ends_pass",
                              [](Ttask_mark& t) {
                                  // An end equal to the start passes, because only an end below
                                  // the start is refused.
                                  t.to_given = 1;
                                  t.range_to = 4;
                              },
                              0, "Success."}),
    row_name());

// For the list command a missing object and a missing location are not refusals. Clusters and
// volume are assumed, and each assumption is logged after its reason. A lone start of 12 becomes
// the range 12..12 with count 1. The log ends with "Check complete" instead of "Success.".
TEST(list_check, fills_defaults_and_completes_the_range) {
    Ttask_mark task;
    task.command = command_list;
    task.from_given = 1;
    task.range_from = 12;
    log_capture capture;
    EXPECT_EQ(check_task(&task), 0);
    const lines_t expected = {"* Checking task:", "Missing object (cluster, sector)",
                              "Missing object (cluster, sector): clusters assumed",
                              "Can't resolve offset (not pointed): volume assumed",
                              "Check complete"};
    EXPECT_EQ(capture.lines(), expected);
    EXPECT_EQ(task.object, object_cluster);
    EXPECT_EQ(task.volume_relative, 1);
    EXPECT_EQ(task.range_to, 12);
    EXPECT_EQ(task.item_count, 1);
}

// The list check still applies the range rules, but it logs nothing about location or state.
TEST(list_check, keeps_the_range_rules_and_skips_location_and_state) {
    struct {
        int32_t from_given, to_given, count_given;
        int64_t from, to, count;
        int32_t code;
        std::string last;
    } cases[] = {
        {1, 1, 0, 9, 3, 0, -8, "Incorrect object's range pointed (FROM less then TO)"},
        {0, 0, 0, 0, 0, 0, -55, "Object range not pointed (file of number)"},
        {1, 0, 1, 2, 0, 4, 0, "Check complete"},
    };
    for (const auto& c : cases) {
        Ttask_mark task;
        task.command = command_list;
        // Both ids are marked given and no state is set. No row is refused for that, and the third
        // row, a start of 2 with a count of 4, passes.
        task.object = object_sectors;
        task.media_relative = 1;
        task.volume_id_given = 1;
        task.media_id_given = 1;  // no location rule in this checker
        task.from_given = c.from_given;
        task.to_given = c.to_given;
        task.count_given = c.count_given;
        task.range_from = c.from;
        task.range_to = c.to;
        task.item_count = c.count;
        log_capture capture;
        EXPECT_EQ(check_task(&task), c.code);
        EXPECT_EQ(capture.lines(), (lines_t{"* Checking task:", c.last}));
    }
}

// The parser takes none of these words as a command, so the command stays 0 and the check refuses
// the task with -1000.
TEST(check_language, no_keyword_produces_the_listing_command) {
    const wchar_t* texts[] = {L"j --list", L"j -list", L"j --LIST", L"j -backup", L"j --backup"};
    for (const wchar_t* text : texts) {
        Ttask_mark task;
        log_capture capture;
        std::vector<std::wstring> words = split_command_line(text);
        // The parse result is not checked; only the command field it leaves behind matters.
        parse_task(&task, static_cast<int32_t>(words.size()), std::move(words));
        EXPECT_EQ(task.command, 0);
        EXPECT_EQ(check_task(&task), -1000);
    }
}

}  // namespace
