/*
 * Routes debug texts through a replaceable function pointer, by default to standard error as
 * UTF-8. The print helpers format one number per line and pass it on.
 */
#include "engine/debug_output.h"

#include <cstdio>
#include <cwchar>
#include <string>

#include "engine/wide_text.h"

namespace {
void stderr_sink(const wchar_t* text) {
    std::string utf8 = to_utf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    std::fflush(stderr);
}
}  // namespace

debug_sink_fn debug_sink = stderr_sink;

void debug_output(const wchar_t* text) {
    // Read once, so the null test and the call see the same sink; a null sink drops the text.
    debug_sink_fn sink = debug_sink;
    if (sink != nullptr) {
        sink(text);
    }
}

void debug_print_hex(uint32_t value) {
    wchar_t text[128];
    std::swprintf(text, 128, L"0x%08X\n", static_cast<unsigned>(value));
    debug_output(text);
}

void debug_print_dec(int32_t value) {
    wchar_t text[128];
    std::swprintf(text, 128, L"%d\n", static_cast<int>(value));
    debug_output(text);
}

void debug_print_dec64(int64_t value) {
    wchar_t text[128];
    std::swprintf(text, 128, L"%lld\n", static_cast<long long>(value));
    debug_output(text);
}
