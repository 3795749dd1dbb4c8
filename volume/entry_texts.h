// The texts that the volume list and the volume information show for a
// catalogue entry, shared by the wizard and the command-line tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RT_P_INFO;

// "%04X-%04X": the upper and the lower 16 bits of the serial number.
std::wstring serial_text(uint32_t serial_number);

// The whole disk's device path ("/dev/sdb") when resolved, else "Unknown".
std::wstring location_text(int32_t drive_number, uint32_t drive_resolved);

// Sets the entry's serial_text and location_text, as listing an entry does.
void fill_entry_texts(RT_P_INFO& entry);

// "B bytes (K kB, M MB, G.GG GB)" and ", T.TT TB" before the ")" when the size
// is above 0.2 TB. Two decimals, rounded half away from zero after taking 15
// significant digits; the separator is the locale's unless one is given.
std::wstring size_text(int64_t bytes);
std::wstring size_text(int64_t bytes, wchar_t decimal_separator);

// A number in fixed notation with two decimals, rounded as size_text does.
std::wstring fixed_two_decimals(double value, wchar_t decimal_separator);

// The information lines of a selected entry, from "Root directory: " to
// "Volume size: " ("unknown" when the volume's length could not be read).
// Reads serial_text and location_text as listing filled them.
std::vector<std::wstring> information_lines(const RT_P_INFO& entry);
