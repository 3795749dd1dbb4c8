// quorvane-cli list, info and bad-runs with --json: each document is read by
// the tests' own JSON reader and compared field by field with the text the
// same verb prints without --json.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/cli_runner.h"
#include "tests/support/fat_image.h"
#include "tests/support/json_reader.h"

namespace {

using json_reader::value;

using cli_runner::joined;

// Parses the lines of standard output, joined, as one document. On failure it records the reader's
// error along with the text, then returns a default value so that the test goes on.
value parsed(const cli_runner::result& run) {
    std::string error;
    auto document = json_reader::parse(joined(run.out), error);
    EXPECT_TRUE(document.has_value()) << error << "\n" << joined(run.out);
    return document.value_or(value{});
}

// Removes only trailing spaces, the padding of the fixed-width text columns: "MY CARD   " becomes
// "MY CARD".
std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// Drops one trailing '/' so a path from the text compares with the JSON one: "/mnt/" becomes
// "/mnt", while "/" stays as it is.
std::string without_slash(std::string path) {
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The reader itself: it must refuse what is not JSON, or the comparisons
// below prove nothing.
struct reader_case {
    const char* name;
    const char* text;
    bool good;
};

// Each refused row breaks one rule: a trailing comma, an unquoted name, two top-level values, a
// raw control character, a repeated member, an unpaired surrogate, a leading '+' or an
// unterminated string. bare_control is an ordinary literal, so its \t reaches the reader as a real
// tab byte, whereas in the raw literals the escapes reach it as written.
const reader_case reader_cases[] = {
    {"object", R"({"a": [1, -2.5e3, true, null], "b": "x\"\\\u00e9"})", true},
    {"empty_containers", R"({"v": [], "o": {}})", true},
    {"surrogate_pair", R"(["\ud83d\ude00"])", true},
    {"trailing_comma", R"([1, 2,])", false},
    {"unquoted_name", R"({a: 1})", false},
    {"two_values", R"({} {})", false},
    {"bare_control", "[\"a\tb\"]", false},
    {"duplicate_member", R"({"a": 1, "a": 2})", false},
    {"lone_surrogate", R"(["\ud83d"])", false},
    {"leading_plus", R"([+1])", false},
    {"unterminated", R"({"a": "b)", false},
};

class JsonReader : public ::testing::TestWithParam<reader_case> {};

TEST_P(JsonReader, ReadsOnlyJson) {
    std::string error;
    // The reader's error is printed only when a row's outcome differs from what is expected.
    EXPECT_EQ(json_reader::parse(GetParam().text, error).has_value(), GetParam().good) << error;
}

INSTANTIATE_TEST_SUITE_P(Documents, JsonReader, ::testing::ValuesIn(reader_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonReader, DecodesEscapes) {
    std::string error;
    auto document = json_reader::parse(R"({"s": "a\"\\\/\n\u00e9\ud83d\ude00", "n": 12})", error);
    ASSERT_TRUE(document) << error;
    EXPECT_EQ((*document)["s"].text, "a\"\\/\n\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ((*document)["n"].integer(), 12);
}

class JsonOutput : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fat_image::temp_dir("json_output");
        plain = dir + "/plain.img";
        labelled = dir + "/labelled.img";
        ASSERT_EQ(fat_image::make(plain, 40000).status, 0);
        ASSERT_EQ(fat_image::make(labelled, 40000, 1, "-n 'MY CARD'").status, 0);
        // The five marks form three runs, 3000-3002, 5000 and 70000, which gives the 3 runs and
        // the total of 5 checked below.
        ASSERT_TRUE(fat_image::mark_bad(plain, {3000, 3001, 3002, 5000, 70000}));
    }
    std::string dir, plain, labelled;
};

TEST_F(JsonOutput, BadRunsGivesTheRunsAndTheTotalOfTheTextListing) {
    const auto text = cli_runner::run({"bad-runs", plain}, dir);
    ASSERT_EQ(text.status, 0) << text.err_text;
    const auto json = cli_runner::run({"bad-runs", "--json", plain}, dir);
    ASSERT_EQ(json.status, 0) << json.err_text;
    const value document = parsed(json);
    EXPECT_EQ(document["volume"].text, plain);

    // Text: "FIRST-LAST\t; bad" per run, then ";N bad clusters in all".
    std::vector<std::string> text_runs;
    std::string text_total;
    for (const auto& line : text.out) {
        const size_t tab = line.find("\t; bad");
        if (tab != std::string::npos) {
            text_runs.push_back(line.substr(0, tab));
        }
        if (line.size() > 20 && line.compare(line.size() - 20, 20, " bad clusters in all") == 0) {
            // The suffix " bad clusters in all" is 20 characters long and the line starts with
            // ';'. For ";5 bad clusters in all" (22 characters), substr(1, 1) gives "5".
            text_total = line.substr(1, line.size() - 21);
        }
    }
    const value& runs = document["runs"];
    ASSERT_EQ(runs.kind, value::array);
    ASSERT_EQ(runs.items.size(), text_runs.size());
    ASSERT_EQ(runs.items.size(), 3u);
    int64_t total = 0;
    for (size_t i = 0; i < runs.items.size(); ++i) {
        const value& run = runs.items[i];
        // The text must print a one-cluster run as FIRST-LAST too, so 5000 must appear as
        // "5000-5000".
        EXPECT_EQ(std::to_string(run["first"].integer()) + "-" +
                      std::to_string(run["last"].integer()),
                  text_runs[i]);
        // count is inclusive: first 3000 and last 3002 give 3.
        EXPECT_EQ(run["count"].integer(), run["last"].integer() - run["first"].integer() + 1);
        total += run["count"].integer();
    }
    EXPECT_EQ(document["bad_clusters"].integer(), total);
    EXPECT_EQ(std::to_string(total), text_total);
    // The log goes to standard error, so standard output is the document alone.
    EXPECT_TRUE(cli_runner::has_line(json.err, ";5 bad clusters in all")) << json.err_text;
}

TEST_F(JsonOutput, ListGivesEachRowOfTheTable) {
    const auto text = cli_runner::run({"list", plain, labelled}, dir);
    const auto json = cli_runner::run({"list", "--json", plain, labelled}, dir);
    // The two exit statuses are compared with each other rather than with 0, so the test holds
    // whatever status list ends with.
    ASSERT_EQ(json.status, text.status);
    const value document = parsed(json);
    ASSERT_FALSE(text.out.empty());

    // Columns start where their header names start.
    const std::string& header = text.out.front();
    const std::vector<std::string> names = {
        "Root", "Label", "File system", "Serial number", "Physical location", "Guid"};
    std::vector<size_t> starts;
    for (const auto& name : names) {
        starts.push_back(header.find(name));
        ASSERT_NE(starts.back(), std::string::npos) << header;
    }
    // A column spans from its header name's start to the next header's start, and the last one
    // runs to the end of the line. A line that ends before a column's start gives "" for that
    // column.
    auto column = [&](const std::string& line, size_t i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : line.size();
        return line.size() <= starts[i] ? std::string()
                                        : trimmed(line.substr(starts[i], end - starts[i]));
    };

    const value& volumes = document["volumes"];
    // One JSON volume for each text row after the header, in the same order, because row i + 1 is
    // read for item i.
    ASSERT_EQ(volumes.items.size(), text.out.size() - 1);
    bool saw_labelled = false;
    for (size_t i = 0; i < volumes.items.size(); ++i) {
        const value& volume = volumes.items[i];
        const std::string& line = text.out[i + 1];
        EXPECT_EQ(volume["root"].text, column(line, 0));
        EXPECT_EQ(volume["label"].text, column(line, 1));
        EXPECT_EQ(volume["file_system"].text, column(line, 2));
        EXPECT_EQ(volume["serial"].text, column(line, 3));
        EXPECT_EQ(volume["location"].text, column(line, 4));
        // The Guid column may end with '/', which is dropped before comparing it with the JSON
        // path.
        EXPECT_EQ(volume["volume"].text, without_slash(column(line, 5)));
        EXPECT_EQ(volume["mount_paths"].kind, value::array);
        EXPECT_EQ(volume["read_only"].kind, value::boolean);
        // The labelled image is found by its path, so the test does not depend on the order of the
        // rows.
        if (volume["volume"].text == labelled) {
            saw_labelled = true;
            EXPECT_EQ(volume["label"].text, "MY CARD");
            EXPECT_EQ(volume["file_system"].text, "FAT32");
            EXPECT_FALSE(volume["read_only"].flag);
        }
    }
    EXPECT_TRUE(saw_labelled) << joined(json.out);
}

TEST_F(JsonOutput, InfoGivesWhatItsLinesSay) {
    for (const std::string& image : {plain, labelled}) {
        const auto text = cli_runner::run({"info", image}, dir);
        ASSERT_EQ(text.status, 0) << text.err_text;
        const auto json = cli_runner::run({"info", "--json", image}, dir);
        ASSERT_EQ(json.status, 0) << json.err_text;
        const value document = parsed(json);
        ASSERT_EQ(document["volumes"].items.size(), 1u);
        const value& volume = document["volumes"].items[0];

        // Finds the first line that begins with "KEY: " and returns the rest of it. If no line has
        // the key, it records a failure and returns "" so the other checks still run.
        auto line_value = [&](const std::string& key) {
            for (const auto& line : text.out) {
                if (line.rfind(key + ": ", 0) == 0) {
                    return line.substr(key.size() + 2);
                }
            }
            ADD_FAILURE() << "no line " << key << " in\n" << joined(text.out);
            return std::string();
        };
        EXPECT_EQ(volume["root"].text, line_value("Root directory"));
        EXPECT_EQ(volume["label"].text, line_value("Label"));
        EXPECT_EQ(volume["file_system"].text, line_value("File system"));
        EXPECT_EQ(volume["serial"].text, line_value("Serial number"));
        EXPECT_EQ(volume["volume"].text, without_slash(line_value("Mount point")));
        // "Volume size: B bytes (...)".
        const std::string size = line_value("Volume size");
        // Compares the text up to and including " bytes"; the +6 is the length of " bytes", so
        // "40960000 bytes (...)" gives "40960000 bytes".
        EXPECT_EQ(std::to_string(volume["volume_size"].integer()) + " bytes",
                  size.substr(0, size.find(" bytes") + 6));
        EXPECT_EQ(volume["volume_size"].integer(), int64_t{40000} * 1024);
        // An image lies on no resolved disk.
        EXPECT_EQ(line_value("Storage device"), "Not resolved");
        // With no resolved disk, the storage device and the partition size are JSON null rather
        // than empty text.
        EXPECT_EQ(volume["storage_device"].kind, value::null);
        EXPECT_EQ(volume["partition_size"].kind, value::null);
        EXPECT_FALSE(volume["read_only"].flag);
    }
}

TEST_F(JsonOutput, InfoOnANonFat32VolumeGivesNoVolumes) {
    const std::string fat16 = dir + "/fat16.img";
    ASSERT_EQ(fat_image::run("mkfs.fat -F 16 -C " + fat_image::quote(fat16) + " 20000").status, 0);
    const auto json = cli_runner::run({"info", "--json", fat16}, dir);
    // info exits with status 1 for a volume that is not FAT32, but standard output still holds a
    // document with an empty volumes array, and the refusal goes to standard error.
    EXPECT_EQ(json.status, 1);
    const value document = parsed(json);
    EXPECT_EQ(document["volumes"].kind, value::array);
    EXPECT_TRUE(document["volumes"].items.empty());
    EXPECT_TRUE(cli_runner::has_line(json.err, "You must select volume!")) << json.err_text;
}

TEST_F(JsonOutput, JsonAndABlockListAreRefusedTogether) {
    const auto run = cli_runner::run({"bad-runs", "--json", "--format=badblocks", plain}, dir);
    // Status 2 with an empty standard output: the option clash is refused before any document is
    // written.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err_text.find("--json: cannot be combined with --format=badblocks"),
              std::string::npos)
        << run.err_text;
    EXPECT_TRUE(run.out.empty());
}

}  // namespace
