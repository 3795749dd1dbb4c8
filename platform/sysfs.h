// Reading sysfs and procfs through roots that tests can replace with fixture
// trees (a folder laid out like /sys or /proc).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// "/sys" and "/proc" unless replaced.
const std::string& sysfs_root();
const std::string& procfs_root();
void set_sysfs_root(std::string root);
void set_procfs_root(std::string root);

// Whole text of a sysfs attribute below the root ("class/block/sda/size"),
// without its trailing newline; nothing when it cannot be read.
std::optional<std::string> read_sysfs_text(const std::string& relative_path);
// Decimal integer attribute; nothing when unreadable or not a number.
std::optional<int64_t> read_sysfs_int(const std::string& relative_path);
