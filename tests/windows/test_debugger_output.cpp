// The debug output reaches the system's debugger channel on Windows: a
// debugger sees each text as the print exception OutputDebugStringW raises;
// here a vectored handler stands in for the debugger and records the texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/debugger_output.h"

namespace {

// The exception codes of the debugger channel, as a debugger receives them.
constexpr DWORD print_narrow = 0x40010006;
constexpr DWORD print_wide = 0x4001000A;

std::mutex seen_mutex;
std::vector<std::string> seen_narrow;
std::vector<std::wstring> seen_wide;

LONG CALLBACK watch(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->NumberParameters < 2) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const auto length = static_cast<size_t>(record->ExceptionInformation[0]);
    const auto text = record->ExceptionInformation[1];
    std::lock_guard<std::mutex> lock(seen_mutex);
    if (record->ExceptionCode == print_narrow) {
        // The length counts the closing zero.
        seen_narrow.emplace_back(reinterpret_cast<const char*>(text), length ? length - 1 : 0);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (record->ExceptionCode == print_wide) {
        seen_wide.emplace_back(reinterpret_cast<const wchar_t*>(text), length ? length - 1 : 0);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

TEST(debugger_output, each_text_reaches_the_debugger_channel_in_order) {
    PVOID handler = AddVectoredExceptionHandler(1, watch);
    ASSERT_NE(handler, nullptr);
    const std::wstring lines[] = {L"{E42A5DB6-3C61-4cfc-A5C7-B379164558D5}\n",
                                  L"ERROR:jVTD cant open volume\n", L"0x0000007B\n"};
    for (const std::wstring& line : lines) {
        send_to_system_debugger(line.c_str());
    }
    RemoveVectoredExceptionHandler(handler);

    std::lock_guard<std::mutex> lock(seen_mutex);
    // A system may raise the wide form, the narrow form or both; the texts
    // come in either and in the order sent.
    ASSERT_FALSE(seen_narrow.empty() && seen_wide.empty())
        << "OutputDebugStringW raised nothing a debugger would see";
    if (!seen_wide.empty()) {
        EXPECT_EQ(seen_wide, (std::vector<std::wstring>(std::begin(lines), std::end(lines))));
    }
    if (!seen_narrow.empty()) {
        std::vector<std::string> expected;
        for (const std::wstring& line : lines) {
            expected.emplace_back(line.begin(), line.end());  // ASCII lines
        }
        EXPECT_EQ(seen_narrow, expected);
    }
}

}  // namespace
