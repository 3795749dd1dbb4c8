// libFuzzer entry: one input through run_platform_text_input (see tests/support/fuzz_inputs.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/support/fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!run_platform_text_input(data, size)) {
        std::abort();  // a property that holds for every input was broken
    }
    return 0;
}
