// The project's splitter against the system's (CommandLineToArgvW) on a table
// of task texts, run under Wine. A program word comes first, since the system
// reads the first word by rules of its own. Rows where the two differ today
// carry the system's answer; every other row must agree word for word.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "engine/command_line_split.h"
#include "engine/wide_text.h"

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

struct system_case {
    const wchar_t* text;  // after the program word "p "
    // The system's words when they differ from ours today; empty: the same.
    words_t system_differs;
};

const system_case system_cases[] = {
    {L"--mark as good all on volume C:", {}},
    {L"  a \t b  ", {}},
    {L"a\"b c\"d", {}},
    {L"\"a b\" c", {}},
    {L"\"\"", {}},
    {L"a \"\" b", {}},
    {L"\"unclosed quote", {}},
    {L"C:\\ d\\e\\\\f", {}},
    {L"\\\\?\\Volume{x}\\ j", {}},
    {L"a\\\"b", {}},
    {L"\\\"a b\\\"", {}},
    {L"a\\\\\"b c\"", {}},
    {L"a\\\\\\\"b", {}},
    {L"\"x\\\\\\\\\" y", {}},
    {L"\"C:\\\\\" z", {}},
    {L"\u00e9t\u00e9 \U0001F600", {}},
    {L"--mark as good all on volume \"E:\\my card.img\"", {}},
    // Two quotes in a row inside a quoted word: the system keeps one quote.
    {L"\"a\"\"b\"", {L"p", L"a\"b"}},
    {L"\"a\"\"\"b\"", {L"p", L"a\"b"}},
};

TEST(system_split, agrees_with_commandlinetoargvw_except_known_rows) {
    for (const system_case& c : system_cases) {
        const std::wstring text = std::wstring(L"p ") + c.text;
        SCOPED_TRACE(to_utf8(text));
        const words_t ours = split_command_line(text);
        const words_t theirs = system_split(text);
        if (c.system_differs.empty()) {
            EXPECT_EQ(ours, theirs);
        } else {
            EXPECT_EQ(theirs, c.system_differs);
            EXPECT_NE(ours, theirs) << "the splitters agree now: the row is no longer a difference";
        }
    }
}

}  // namespace
