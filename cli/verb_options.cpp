// Options that several verbs share: the block size check and --expect-serial,
// each registered by the verb's own file on its own state.
#include "cli/verb_options.h"

#include <exception>
#include <string>

#include "fat32/bad_cluster_list.h"

namespace {

// "XXXX-XXXX" in hexadecimal digits of either case.
std::optional<uint32_t> parse_serial(const std::string& text) {
    // Accepts only nine characters with the dash at index 4: "1a2B-3C4d" passes, while "1A2B3C4D"
    // (eight characters) or "1A2B_3C4D" return nullopt.
    if (text.size() != 9 || text[4] != '-') {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 4) {
            continue;
        }
        const char ch = text[i];
        uint32_t digit = 0;
        if (ch >= '0' && ch <= '9') {
            digit = static_cast<uint32_t>(ch - '0');
        } else if (ch >= 'a' && ch <= 'f') {
            digit = static_cast<uint32_t>(ch - 'a' + 10);
        } else if (ch >= 'A' && ch <= 'F') {
            digit = static_cast<uint32_t>(ch - 'A' + 10);
        } else {
            return std::nullopt;
        }
        // Each hex digit shifts in four bits, and the eight digits fill exactly 32 bits, so
        // nothing overflows: "1A2B-3C4D" yields 0x1A2B3C4D.
        value = value << 4 | digit;
    }
    return value;
}

constexpr const char* expect_serial_help =
    "Write nothing unless the volume's serial number is this one (XXXX-XXXX, as list and "
    "info show it, in either case); another is refused with exit status 3";

}  // namespace

const CLI::Validator block_size_check(
    [](std::string& text) -> std::string {
        int64_t bytes = 0;
        try {
            size_t used = 0;
            // A leftover suffix ("4096k") or a throw from stoll leaves bytes at 0, so
            // block_size_usable alone decides and one message covers every bad text.
            bytes = std::stoll(text, &used);
            if (used != text.size()) {
                bytes = 0;
            }
        } catch (const std::exception&) {
            bytes = 0;
        }
        if (!block_size_usable(bytes)) {
            return text + " is not a block size in bytes: a power of two from 512 to 65536";
        }
        // An empty string tells CLI11 the value is valid.
        return {};
    },
    "POWER OF TWO 512..65536");

void add_expect_serial_option(CLI::App& verb, std::optional<uint32_t>& serial) {
    // The callback writes through the captured reference, so `serial` must outlive parsing. The
    // check below runs before it, so parse_serial there always has a value.
    verb.add_option_function<std::string>(
            "--expect-serial", [&serial](const std::string& text) { serial = parse_serial(text); },
            expect_serial_help)
        ->check(CLI::Validator(
            [](std::string& text) {
                return parse_serial(text) ? std::string()
                                          : "a serial number is written XXXX-XXXX in "
                                            "hexadecimal digits, not " +
                                                text;
            },
            "XXXX-XXXX", "serial number"));
}
