// What both systems make of a probed file system's identity: the serial
// number from its UUID text and the name users know it by.
#include <cctype>
#include <string>

#include "platform/volume_management.h"

namespace {

bool all_hex(const std::string& text) {
    for (char ch : text) {
        if (std::isxdigit(static_cast<unsigned char>(ch)) == 0) {
            return false;
        }
    }
    return !text.empty();
}

}  // namespace

uint32_t serial_from_uuid(const std::string& uuid) {
    if (uuid.size() == 9 && uuid[4] == '-') {
        std::string digits = uuid.substr(0, 4) + uuid.substr(5);
        if (all_hex(digits)) {
            return static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
        }
    }
    if (uuid.size() == 16 && all_hex(uuid)) {
        return static_cast<uint32_t>(std::stoul(uuid.substr(8), nullptr, 16));
    }
    return 0;
}

std::string file_system_name(const std::string& type, const std::string& version) {
    if (type == "vfat") {
        return version == "FAT32" ? "FAT32" : "FAT";
    }
    if (type == "exfat") {
        return "exFAT";
    }
    if (type == "ntfs") {
        return "NTFS";
    }
    return type;
}
