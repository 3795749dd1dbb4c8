/*
 * Answers the system's drive questions for one test drive and passes all others to
 * system_itself(). Each override first decides whether a question is about its drive: by device
 * path (names_device), by root path (names_root), or by whether a handle's file identity matches
 * the medium file (is_medium). Opening the drive's device returns a handle on the medium file, so
 * later control codes on that handle are recognised and recorded in asked_, with locks counted in
 * locks_. Replies are written little-endian into the caller's buffer through reply or copy_out,
 * and failures set the last error and return false. Volume information is read from the medium's
 * own FAT32 boot sector and root directory.
 */
#include "answering_drive.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "../support/little_endian.h"

namespace answers {

namespace {

// These are the system's numbers for an unsupported request, the end of a list and a buffer too
// short for its text, and the device type that STORAGE_DEVICE_NUMBER gives for a disk.
constexpr DWORD error_invalid_function = 1;
constexpr DWORD error_no_more_files = 18;
constexpr DWORD error_more_data = 234;
constexpr DWORD file_device_disk = 7;

// The walk's token: the volume walk of this drive only.
HANDLE const walk_token = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x5EA1));

// Writes a 64-bit value as two little-endian 32-bit halves, low half first. Going through uint64_t
// keeps a negative value's bit pattern.
void put64(uint8_t* p, int64_t value) {
    le::put32(p, static_cast<uint32_t>(static_cast<uint64_t>(value)));
    le::put32(p + 4, static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
}

// Lays out a GUID as Windows stores it, 16 bytes in all. The first three fields are little-endian
// and the last eight bytes stay in their own order.
void put_guid(uint8_t* p, const GUID& guid) {
    le::put32(p, guid.Data1);
    le::put16(p + 4, guid.Data2);
    le::put16(p + 6, guid.Data3);
    std::memcpy(p + 8, guid.Data4, 8);
}

// Compares wide character by wide character through towupper, so case never matters. Texts of
// different length never match, so "X:" and "X:\" differ.
bool same_text(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// Length counts wide characters and must allow for the closing zero, so "X:\" needs 4. A null or
// shorter buffer gets ERROR_MORE_DATA and nothing is written to it.
bool copy_out(const std::wstring& text, wchar_t* buffer, DWORD length) {
    if (buffer == nullptr || text.size() + 1 > length) {
        SetLastError(error_more_data);
        return false;
    }
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

bool fail(DWORD error) {
    SetLastError(error);
    return false;
}

// A reply of `bytes` into the caller's buffer: all of it, or the error of a
// buffer too small for it.
bool reply(const std::vector<uint8_t>& bytes, void* out, DWORD out_size, DWORD* returned) {
    // A reply that does not fit is never partly written, and *returned keeps the 0 that
    // device_control sets beforehand.
    if (out == nullptr || out_size < bytes.size()) {
        return fail(error_insufficient_buffer);
    }
    std::memcpy(out, bytes.data(), bytes.size());
    *returned = static_cast<DWORD>(bytes.size());
    return true;
}

// Identifies an open file by its volume serial number and 64-bit file index, so two handles on one
// file give the same text. The text is empty when the handle gives no information, and is_medium
// treats that as no match.
std::wstring file_id(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        return {};
    }
    return std::to_wstring(info.dwVolumeSerialNumber) + L":" +
           std::to_wstring(info.nFileIndexHigh) + L":" + std::to_wstring(info.nFileIndexLow);
}

// The label of a FAT32 root directory's label entry in its first cluster, as
// the system reads a volume's label; the boot sector's when there is none.
std::wstring fat32_label(const std::vector<uint8_t>& boot, HANDLE medium) {
    // Starts from the boot sector's 11-byte label at offset 71. That label is kept whenever the
    // root directory cannot be read or holds no label entry.
    std::string label(reinterpret_cast<const char*>(boot.data() + 71), 11);
    // Reads the boot-sector fields the root cluster's position needs: bytes per sector, sectors
    // per cluster, reserved sectors, the number of FATs, sectors per FAT and the root directory's
    // first cluster.
    const uint32_t sector = le::get16(boot.data() + 11);
    const uint32_t per_cluster = boot[13];
    const uint32_t reserved = le::get16(boot.data() + 14);
    const uint32_t fats = boot[16];
    const uint32_t per_fat = le::get32(boot.data() + 36);
    const uint32_t root = le::get32(boot.data() + 44);
    // Data cluster numbers start at 2, so a smaller root cluster, or a zero sector or cluster
    // size, leaves the boot sector's label.
    if (sector != 0 && per_cluster != 0 && root >= 2) {
        std::vector<uint8_t> entries(static_cast<size_t>(sector) * per_cluster);
        LARGE_INTEGER at{};
        // The data area follows the reserved sectors and every FAT, and cluster 2 is its first
        // cluster. For example, 32 reserved sectors, 2 FATs of 1000 sectors, root cluster 2 and
        // 512-byte sectors give (32 + 2000 + 0) * 512 = 1,040,384.
        at.QuadPart = (static_cast<int64_t>(reserved) + int64_t{fats} * per_fat +
                       int64_t{root - 2} * per_cluster) *
                      sector;
        DWORD moved = 0;
        if (SetFilePointerEx(medium, at, nullptr, FILE_BEGIN) &&
            ReadFile(medium, entries.data(), static_cast<DWORD>(entries.size()), &moved, nullptr)) {
            // Steps through 32-byte entries within the bytes actually read, and stops at an entry
            // whose first byte is zero, the end of the directory. Only the root's first cluster is
            // searched.
            for (size_t e = 0; e + 32 <= moved && entries[e] != 0; e += 32) {
                // Skips deleted entries (first byte 0xE5) and takes the first entry whose
                // attribute byte is exactly 0x08, the volume-label attribute.
                if (entries[e] != 0xE5 && entries[e + 11] == 0x08) {
                    label.assign(reinterpret_cast<const char*>(&entries[e]), 11);
                    break;
                }
            }
        }
    }
    // Labels are padded with spaces to 11 bytes, and the padding is dropped.
    while (!label.empty() && label.back() == ' ') {
        label.pop_back();
    }
    // "NO NAME", the mark of an unlabelled volume, becomes an empty label. Each byte widens to one
    // wide character.
    return label == "NO NAME" ? std::wstring() : std::wstring(label.begin(), label.end());
}

}  // namespace

// Fills the MBR form of PARTITION_INFORMATION_EX: style at 0, start and length at 8 and 16,
// partition number at 24, then the MBR fields at 32. HiddenSectors is the start in 512-byte
// sectors, so a start of 4,194,304 gives 8192.
std::vector<uint8_t> mbr_partition(int64_t start, int64_t length, uint32_t number, uint8_t type) {
    std::vector<uint8_t> bytes(144, 0);
    le::put32(&bytes[0], 0);  // PARTITION_STYLE_MBR
    put64(&bytes[8], start);
    put64(&bytes[16], length);
    le::put32(&bytes[24], number);
    bytes[32] = type;                                           // PartitionType
    bytes[33] = 0;                                              // BootIndicator
    bytes[34] = 1;                                              // RecognizedPartition
    le::put32(&bytes[36], static_cast<uint32_t>(start / 512));  // HiddenSectors
    return bytes;
}

std::vector<uint8_t> gpt_partition(int64_t start, int64_t length, uint32_t number, const GUID& type,
                                   const GUID& id, const std::wstring& name) {
    // Fills the GPT form: type and partition GUIDs at 32 and 48, attributes at 64, then the name
    // as UTF-16 from 72. The 144 bytes leave room for 36 characters, so longer names are cut
    // there, and the zero bytes left behind end shorter names.
    std::vector<uint8_t> bytes(144, 0);
    le::put32(&bytes[0], 1);  // PARTITION_STYLE_GPT
    put64(&bytes[8], start);
    put64(&bytes[16], length);
    le::put32(&bytes[24], number);
    put_guid(&bytes[32], type);
    put_guid(&bytes[48], id);
    put64(&bytes[64], 0);  // Attributes
    for (size_t i = 0; i < name.size() && i < 36; ++i) {
        le::put16(&bytes[72 + 2 * i], static_cast<uint16_t>(name[i]));
    }
    return bytes;
}

// From construction, answer_with receives this object. The destructor passes nullptr, so the drive
// answers only while the object lives.
answering_drive::answering_drive(drive answers) : drive_(std::move(answers)) {
    answer_with(this);
}

answering_drive::~answering_drive() {
    answer_with(nullptr);
}

bool answering_drive::names_device(const wchar_t* path) const {
    const std::wstring name = path == nullptr ? std::wstring() : std::wstring(path);
    const std::wstring letter{drive_.letter, L':'};
    if (same_text(name, L"\\\\.\\" + letter) || same_text(name, L"\\\\?\\" + letter)) {
        return true;
    }
    return !drive_.volume_guid.empty() &&
           same_text(name, drive_.volume_guid.substr(0, drive_.volume_guid.size() - 1));
}

// A root here is the letter with its backslash, the share root, or the volume GUID name with its
// backslash. An empty share root or GUID name matches nothing.
bool answering_drive::names_root(const wchar_t* root) const {
    const std::wstring name = root == nullptr ? std::wstring() : std::wstring(root);
    return same_text(name, std::wstring{drive_.letter, L':', L'\\'}) ||
           (!drive_.share_root.empty() && same_text(name, drive_.share_root)) ||
           (!drive_.volume_guid.empty() && same_text(name, drive_.volume_guid));
}

// Decides by file identity, not by handle value: it opens the medium with no access rights only to
// read its identity. Any handle on the medium file, however it was opened, therefore counts as the
// drive's device.
bool answering_drive::is_medium(HANDLE handle) const {
    const HANDLE medium = CreateFileW(drive_.medium.c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (medium == INVALID_HANDLE_VALUE) {
        return false;
    }
    const std::wstring id = file_id(medium);
    CloseHandle(medium);
    return !id.empty() && file_id(handle) == id;
}

HANDLE answering_drive::open_device(const wchar_t* path, DWORD access, DWORD share) {
    if (!names_device(path)) {
        return system_itself().open_device(path, access, share);
    }
    // open_error fails the open with that error before the medium is touched.
    if (drive_.open_error != 0) {
        SetLastError(drive_.open_error);
        return INVALID_HANDLE_VALUE;
    }
    // The device is the medium file itself, opened with the caller's access. The share mode asked
    // for is not used; the file is always opened with read and write sharing.
    return CreateFileW(drive_.medium.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

bool answering_drive::device_control(HANDLE device, DWORD code, const void* in, DWORD in_size,
                                     void* out, DWORD out_size, DWORD* returned) {
    if (!is_medium(device)) {
        return system_itself().device_control(device, code, in, in_size, out, out_size, returned);
    }
    // Every code asked of the medium is recorded, including codes that then fail, so tests can
    // check their order through asked(). The returned pointer must be valid, because it is cleared
    // here for every code.
    asked_.push_back(code);
    *returned = 0;
    switch (code) {
        // Lock, unlock and dismount are answered before every_query_error, so a reader without a
        // card still takes a lock. locks_ counts the locks taken minus the locks given back.
        case lock_volume:
            if (drive_.lock_error != 0) {
                return fail(drive_.lock_error);
            }
            ++locks_;
            return true;
        case unlock_volume: --locks_; return true;
        case dismount_volume: return drive_.dismount_error == 0 || fail(drive_.dismount_error);
        default: break;
    }
    // Every other code fails with every_query_error when one is set: not ready for a reader
    // without a card, not supported as under Wine.
    if (drive_.every_query_error != 0) {
        return fail(drive_.every_query_error);
    }
    switch (code) {
        // The length reported is the volume's, not the disk's.
        case disk_get_length_info: {
            std::vector<uint8_t> bytes(8);
            put64(bytes.data(), drive_.length);
            return reply(bytes, out, out_size, returned);
        }
        case volume_get_disk_extents: {
            if (drive_.extents.empty()) {
                return fail(error_invalid_function);
            }
            // The count (and 4 bytes of padding), then one DISK_EXTENT of 24
            // bytes per extent; a buffer for fewer gets the first and "more data".
            std::vector<uint8_t> bytes(8 + 24 * drive_.extents.size(), 0);
            le::put32(&bytes[0], static_cast<uint32_t>(drive_.extents.size()));
            for (size_t i = 0; i < drive_.extents.size(); ++i) {
                // Each DISK_EXTENT holds the disk number at 0, then 4 bytes of padding, then the
                // starting offset at 8 and the length at 16.
                uint8_t* at = &bytes[8 + 24 * i];
                le::put32(at, drive_.extents[i].disk);
                put64(at + 8, drive_.extents[i].start);
                put64(at + 16, drive_.extents[i].length);
            }
            // With two extents the full reply is 8 + 48 = 56 bytes. A 32-byte buffer gets the
            // count 2 and the first extent, returned as 32, with ERROR_MORE_DATA; a buffer under
            // 32 bytes gets insufficient buffer from reply.
            if (out != nullptr && out_size >= 32 && out_size < bytes.size()) {
                std::memcpy(out, bytes.data(), 32);
                *returned = 32;
                return fail(error_more_data);
            }
            return reply(bytes, out, out_size, returned);
        }
        case disk_get_partition_info_ex:
            if (drive_.partition.empty()) {
                return fail(error_invalid_function);
            }
            return reply(drive_.partition, out, out_size, returned);
        case storage_get_device_number: {
            std::vector<uint8_t> bytes(12, 0);
            le::put32(&bytes[0], file_device_disk);
            le::put32(&bytes[4], drive_.disk_number);
            // Fills the device type, the disk number, then the partition number read back from
            // offset 24 of the partition reply, or 0 without one. For the card this gives disk 2,
            // partition 1.
            le::put32(&bytes[8], drive_.partition.empty() ? 0 : le::get32(&drive_.partition[24]));
            return reply(bytes, out, out_size, returned);
        }
        case storage_query_property: {
            // STORAGE_PROPERTY_QUERY: StorageDeviceProperty (0), a standard query (0).
            const auto* query = static_cast<const uint8_t*>(in);
            // Only the device property asked as a standard query is answered. Any other property
            // or query type, or input shorter than those two fields, is not supported.
            if (query == nullptr || in_size < 8 || le::get32(query) != 0 ||
                le::get32(query + 4) != 0) {
                return fail(error_invalid_function);
            }
            // STORAGE_DEVICE_DESCRIPTOR (40 bytes), then the serial number's text.
            std::vector<uint8_t> bytes(40, 0);
            le::put32(&bytes[0], 40);
            bytes[8] = 0;  // a direct-access device
            bytes[10] = drive_.type == drive_removable ? 1 : 0;
            if (!drive_.disk_serial.empty()) {
                // SerialNumberOffset at 24 points just past the 40-byte descriptor, where the
                // serial follows as bytes ending in a zero; without a serial it stays 0. A
                // 12-character serial makes Size 53.
                le::put32(&bytes[24], static_cast<uint32_t>(bytes.size()));
                bytes.insert(bytes.end(), drive_.disk_serial.begin(), drive_.disk_serial.end());
                bytes.push_back(0);
            }
            le::put32(&bytes[28], drive_.type == drive_removable ? 7 : 11);  // USB, SATA
            le::put32(&bytes[4], static_cast<uint32_t>(bytes.size()));
            return reply(bytes, out, out_size, returned);
        }
        case disk_get_drive_geometry_ex: {
            // DISK_GEOMETRY (24 bytes), then DiskSize; Data follows at 32.
            std::vector<uint8_t> bytes(32, 0);
            // Counts cylinders of 255 heads by 63 sectors of 512 bytes, the remainder dropped:
            // 31,914,983,424 / 8,225,280 = 3880 for the card. MediaType at 8 follows the drive
            // type.
            put64(&bytes[0], drive_.disk_size / (255 * 63 * 512));
            le::put32(&bytes[8], drive_.type == drive_removable ? 11 : 12);
            le::put32(&bytes[12], 255);
            le::put32(&bytes[16], 63);
            le::put32(&bytes[20], 512);
            // DiskSize is the whole disk's size, not the volume's length.
            put64(&bytes[24], drive_.disk_size);
            return reply(bytes, out, out_size, returned);
        }
        // Writability is reported by success alone, with nothing returned.
        case disk_is_writable: return true;
        default: return fail(error_invalid_function);
    }
}

// Only this drive's bit is set; the system's own letters are left out. X gives bit 23, 0x00800000,
// and a lower-case letter gives the same bit.
DWORD answering_drive::logical_drives() {
    return 1u << (std::towupper(drive_.letter) - L'A');
}

// With a volume GUID name, the walk lists this volume alone under walk_token. Without one, the
// walk is the system's, and next_volume and close_volume_walk pass its handles on.
HANDLE answering_drive::first_volume(wchar_t* name, DWORD length) {
    if (drive_.volume_guid.empty()) {
        return system_itself().first_volume(name, length);  // the system's own volumes only
    }
    return copy_out(drive_.volume_guid, name, length) ? walk_token : INVALID_HANDLE_VALUE;
}

bool answering_drive::next_volume(HANDLE walk, wchar_t* name, DWORD length) {
    // After its one name, this drive's walk always ends with ERROR_NO_MORE_FILES.
    if (walk != walk_token) {
        return system_itself().next_volume(walk, name, length);
    }
    return fail(error_no_more_files);
}

void answering_drive::close_volume_walk(HANDLE walk) {
    // The token is not a system handle, so it is never passed on to be closed.
    if (walk != walk_token) {
        system_itself().close_volume_walk(walk);
    }
}

UINT answering_drive::drive_type(const wchar_t* root) {
    return names_root(root) ? drive_.type : system_itself().drive_type(root);
}

bool answering_drive::volume_path_names(const wchar_t* volume, wchar_t* buffer, DWORD length,
                                        DWORD* needed) {
    // Only this drive's GUID name, in any case, is answered here. With no GUID name set, every
    // volume goes to the system.
    if (drive_.volume_guid.empty() || volume == nullptr || !same_text(volume, drive_.volume_guid)) {
        return system_itself().volume_path_names(volume, buffer, length, needed);
    }
    // "X:\", its zero and the list's closing zero.
    const wchar_t list[5] = {drive_.letter, L':', L'\\', L'\0', L'\0'};
    *needed = 5;
    if (buffer == nullptr || length < 5) {
        return fail(error_more_data);
    }
    std::wmemcpy(buffer, list, 5);
    return true;
}

bool answering_drive::volume_name_for_mount_point(const wchar_t* mount_point, wchar_t* buffer,
                                                  DWORD length) {
    // The share root is checked first. It never has a volume GUID name, even though names_root
    // treats it as the drive's.
    if (mount_point != nullptr && !drive_.share_root.empty() &&
        same_text(mount_point, drive_.share_root)) {
        return fail(error_invalid_function);  // no volume GUID name for it
    }
    // Only the spelling "X:\" (any case) counts as this drive here; "X:" without its backslash
    // goes to the system.
    if (mount_point == nullptr ||
        !same_text(mount_point, std::wstring{drive_.letter, L':', L'\\'})) {
        return system_itself().volume_name_for_mount_point(mount_point, buffer, length);
    }
    // Without a GUID name, the letter's mount point names no volume.
    if (drive_.volume_guid.empty()) {
        return fail(error_invalid_function);
    }
    return copy_out(drive_.volume_guid, buffer, length);
}

bool answering_drive::volume_information(const wchar_t* root, wchar_t* label, DWORD label_length,
                                         DWORD* serial, DWORD* flags, wchar_t* file_system,
                                         DWORD file_system_length) {
    if (!names_root(root)) {
        return system_itself().volume_information(root, label, label_length, serial, flags,
                                                  file_system, file_system_length);
    }
    // A failing open or a reader without a card has no volume information. Any other
    // every_query_error, such as Wine's not supported, still lets this query be answered from the
    // medium.
    if (drive_.open_error != 0 || drive_.every_query_error == error_not_ready) {
        return fail(drive_.open_error != 0 ? drive_.open_error : error_not_ready);
    }
    // What the file system on the medium names itself.
    const HANDLE medium =
        CreateFileW(drive_.medium.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    // If the medium cannot be opened, the failure is CreateFileW's, with its own last error.
    if (medium == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::vector<uint8_t> boot(512);
    DWORD moved = 0;
    // Only a full 512-byte boot sector whose file-system type at 82 reads "FAT32   " is
    // recognised.
    const bool read = ReadFile(medium, boot.data(), 512, &moved, nullptr) && moved == 512;
    const bool fat32 = read && std::memcmp(&boot[82], "FAT32   ", 8) == 0;
    const std::wstring name = fat32 ? fat32_label(boot, medium) : std::wstring();
    CloseHandle(medium);
    if (!fat32) {
        return fail(1005);  // ERROR_UNRECOGNIZED_VOLUME
    }
    if (serial != nullptr) {
        *serial = le::get32(&boot[67]);
    }
    if (flags != nullptr) {
        *flags = 0x00000002 | 0x00000004;  // case preserved, Unicode names
    }
    // The label and file-system name are copied only when asked for. If either buffer is too small
    // the call fails with ERROR_MORE_DATA, after serial and flags have already been written.
    return (label == nullptr || copy_out(name, label, label_length)) &&
           (file_system == nullptr || copy_out(L"FAT32", file_system, file_system_length));
}

}  // namespace answers
