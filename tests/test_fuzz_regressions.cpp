// The fuzz targets' seed inputs and every input a fuzzer once failed on, kept
// in fuzz/regressions/<target>/, replayed through the same run-one-input
// functions as the fuzzers (so also under the sanitizers of this build).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/fuzz_inputs.h"
#include "tests/support/row_name.h"

namespace {

namespace fs = std::filesystem;

using run_input_fn = bool (*)(const uint8_t*, size_t);

// One row per fuzz target: the folder name under fuzz/ and the function that runs a single input,
// returning false when the input breaks a property.
struct target_case {
    const char* name;
    run_input_fn run;
};

// GoogleTest calls this to print a row in failure messages, so a failing row shows its target name
// rather than raw struct bytes.
void PrintTo(const target_case& c, std::ostream* out) {
    *out << c.name;
}

std::vector<fs::path> inputs_of(const std::string& target) {
    std::vector<fs::path> paths;
    for (const char* folder : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(QUORVANE_SOURCE_DIR) / "fuzz" / folder / target;
        std::error_code error;
        // With the error_code overload, a missing or unreadable folder yields an empty range
        // instead of throwing, so a target may have only seeds or only regressions.
        for (const auto& entry : fs::directory_iterator(dir, error)) {
            if (entry.is_regular_file()) {
                paths.push_back(entry.path());
            }
        }
    }
    return paths;
}

std::vector<uint8_t> read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // An input that cannot be opened reads as zero bytes and is still run.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzInputs : public ::testing::TestWithParam<target_case> {};

TEST_P(FuzzInputs, KeptInputsRunCleanAndKeepTheirProperties) {
    const target_case& c = GetParam();
    const std::vector<fs::path> paths = inputs_of(c.name);
    // The test fails if neither folder holds a file, which catches a mistyped target name.
    ASSERT_FALSE(paths.empty()) << "no seeds for " << c.name;
    for (const fs::path& path : paths) {
        const std::vector<uint8_t> bytes = read_all(path);
        EXPECT_TRUE(c.run(bytes.data(), bytes.size())) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(targets, FuzzInputs,
                         ::testing::Values(target_case{"task_text", run_task_text_input},
                                           target_case{"fat32_volume", run_fat32_volume_input},
                                           target_case{"platform_text", run_platform_text_input}),
                         row_name());

}  // namespace
