// The debug output: a second channel, not shown to the user, for the failure
// traces of the volume layer and the boot-sector validation. Each call carries
// one text, normally one whole line ending in "\n".
#pragma once

#include <cstdint>

using debug_sink_fn = void (*)(const wchar_t* text);

// Replaceable sink; by default the text goes to standard error as UTF-8.
extern debug_sink_fn debug_sink;

void debug_output(const wchar_t* text);
void debug_print_hex(uint32_t value);   // "0x%08X\n"
void debug_print_dec(int32_t value);    // "%d\n"
void debug_print_dec64(int64_t value);  // "%lld\n", for values past 32 bits
