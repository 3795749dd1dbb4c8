/*
 * Builds the display strings for catalogue entries: serial and location texts stored on the entry
 * at listing time, size lines with the locale's decimal separator, and the information lines that
 * combine them. fixed_two_decimals does the rounding that size_text relies on, working on a
 * 15-digit decimal form instead of the binary double, so that halves round as they read.
 */
#include "volume/entry_texts.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "engine/wide_text.h"
#include "platform/disk_topology.h"
#include "volume/volume_catalogue.h"

namespace {

// Takes the first character of the C locale's decimal point after converting it from UTF-8, and
// falls back to '.' when the locale gives none.
wchar_t locale_decimal_separator() {
    const std::lconv* conventions = std::localeconv();
    if (conventions != nullptr && conventions->decimal_point != nullptr &&
        conventions->decimal_point[0] != '\0') {
        std::wstring separator = from_utf8(conventions->decimal_point);
        if (!separator.empty()) {
            return separator[0];
        }
    }
    return L'.';
}

}  // namespace

std::wstring serial_text(uint32_t serial_number) {
    wchar_t text[16];
    // Example: 0x1234ABCD gives upper 0x1234 and lower 0xABCD, so the text is "1234-ABCD".
    std::swprintf(text, 16, L"%04X-%04X", serial_number >> 16, serial_number & 0xFFFFu);
    return text;
}

std::wstring location_text(int32_t drive_number, uint32_t drive_resolved) {
    if (drive_resolved == 0) {
        return L"Unknown";
    }
    std::string path = disk_device_path(static_cast<uint32_t>(drive_number));
    // A disk that has gone since the listing has no path to show.
    return path.empty() ? std::wstring(L"Unknown") : from_utf8(path);
}

void fill_entry_texts(RT_P_INFO& entry) {
    entry.serial_text = serial_text(entry.serial_number);
    entry.location_text = location_text(entry.drive_number, entry.drive_resolved);
}

std::wstring fixed_two_decimals(double value, wchar_t decimal_separator) {
    // First 15 significant digits, then rounding half away from zero to two
    // decimals on that decimal form (so 0.125 gives 0.13, not 0.12).
    char scientific[40];
    // %.14e gives one digit before the point and fourteen after it, and the loop gathers them into
    // one 15-digit integer; for 0.125 that is 125000000000000 with exponent -1.
    std::snprintf(scientific, sizeof scientific, "%.14e", value);
    bool negative = scientific[0] == '-';
    const char* at = negative ? scientific + 1 : scientific;
    int64_t digits = 0;
    int count = 0;
    for (; *at != '\0' && *at != 'e'; ++at) {
        if (*at >= '0' && *at <= '9') {
            digits = digits * 10 + (*at - '0');
            ++count;
        }
    }
    if (*at != 'e' || count != 15) {
        // Infinity or not a number: no fixed form to build.
        return from_utf8(scientific);
    }
    int exponent = std::atoi(at + 1);
    // value × 100 = digits × 10^(exponent - 12)
    int shift = exponent - 12;
    // Stays 0 when shift is below -15, that is for values under 0.001, which print as 0.00.
    int64_t hundredths = 0;
    if (shift > 2) {
        // 10^15 and more: outside what sizes reach; plain formatting suffices.
        char plain[400];
        std::snprintf(plain, sizeof plain, "%.2f", value);
        std::wstring text = from_utf8(plain);
        for (auto& ch : text) {
            if (ch == L'.')
                ch = decimal_separator;
        }
        return text;
    }
    if (shift >= 0) {
        hundredths = digits * (shift == 0 ? 1 : shift == 1 ? 10 : 100);
    } else if (shift >= -15) {
        int64_t divisor = 1;
        for (int k = 0; k < -shift; ++k)
            divisor *= 10;
        hundredths = digits / divisor;
        if (digits % divisor * 2 >= divisor) {
            ++hundredths;
        }
    }
    wchar_t text[64];
    // The minus sign is dropped when the rounded value is zero, so -0.001 prints as 0.00 rather
    // than -0.00.
    std::swprintf(text, 64, L"%s%lld%lc%02lld", negative && hundredths != 0 ? "-" : "",
                  static_cast<long long>(hundredths / 100), static_cast<wint_t>(decimal_separator),
                  static_cast<long long>(hundredths % 100));
    return text;
}

std::wstring size_text(int64_t bytes) {
    return size_text(bytes, locale_decimal_separator());
}

std::wstring size_text(int64_t bytes, wchar_t decimal_separator) {
    const int64_t kilobytes = bytes / 1024;
    const int64_t megabytes = kilobytes / 1024;
    // Gigabytes are computed from whole megabytes, so the part below one megabyte is dropped
    // before dividing; 1,610,612,736 bytes gives 1536 MB and 1.50 GB.
    const double gigabytes = static_cast<double>(megabytes) * (1.0 / 1024);
    const double terabytes = gigabytes * (1.0 / 1024);
    std::wstring text = std::to_wstring(bytes) + L" bytes (" + std::to_wstring(kilobytes) +
                        L" kB, " + std::to_wstring(megabytes) + L" MB, " +
                        fixed_two_decimals(gigabytes, decimal_separator) + L" GB";
    // The terabyte figure is added only above 0.2 TB, which is 204.8 GB counted in whole
    // megabytes.
    if (terabytes > 0.2) {
        text += L", " + fixed_two_decimals(terabytes, decimal_separator) + L" TB";
    }
    text += L")";
    return text;
}

std::vector<std::wstring> information_lines(const RT_P_INFO& entry) {
    std::vector<std::wstring> lines;
    lines.push_back(L"Root directory: " + entry.root_directory);
    lines.push_back(L"Label: " + entry.label);
    lines.push_back(L"File system: " + entry.file_system);
    lines.push_back(L"Serial number: " + entry.serial_text);
    lines.push_back(L"Mount point: " + entry.volume_name);
    // The partition size comes from the entry's disk extent, so it is shown only for an entry
    // whose disk was resolved.
    if (entry.drive_resolved != 0) {
        lines.push_back(L"Storage device: " + entry.location_text);
        lines.push_back(L"Partition size: " + std::to_wstring(entry.disk_extent.extent_length) +
                        L" bytes");
    } else {
        lines.push_back(L"Storage device: Not resolved");
    }
    // A length of 0 is the one the system did not tell (no FAT32 volume is
    // empty): it is said to be unknown rather than shown as a size.
    lines.push_back(L"Volume size: " +
                    (entry.volume_length > 0 ? size_text(entry.volume_length) : L"unknown"));
    return lines;
}
