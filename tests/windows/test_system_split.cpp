// The table of task texts split by the system's splitter (CommandLineToArgvW),
// by the project's and by the platform's, run under Wine: all three give the
// table's words, word for word.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "engine/command_line_split.h"
#include "engine/wide_text.h"
#include "platform/task_text_split.h"
#include "tests/support/row_name.h"
#include "tests/support/split_table.h"

namespace {

using words_t = std::vector<std::wstring>;

words_t system_split(const std::wstring& text) {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(text.c_str(), &count);
    words_t out;
    if (words == nullptr) {
        return out;
    }
    for (int i = 0; i < count; ++i) {
        out.emplace_back(words[i]);
    }
    LocalFree(words);
    return out;
}

class system_split_table : public testing::TestWithParam<split_row> {};

TEST_P(system_split_table, system_project_and_platform_give_the_rows_words) {
    const split_row& row = GetParam();
    SCOPED_TRACE(to_utf8(row.text));
    EXPECT_EQ(system_split(row.text), row.words) << "the system's splitter";
    EXPECT_EQ(split_command_line(row.text), row.words) << "the project's splitter";
    EXPECT_EQ(split_task_text(row.text), row.words) << "the platform's splitter";
}

INSTANTIATE_TEST_SUITE_P(texts, system_split_table, testing::ValuesIn(split_table()), row_name());

// The system answers an empty text with the program's own path; a task text
// that is empty has no words on either system.
TEST(system_split, an_empty_task_text_has_no_words) {
    EXPECT_EQ(system_split(L"").size(), 1u);
    EXPECT_TRUE(split_task_text(L"").empty());
}

}  // namespace
