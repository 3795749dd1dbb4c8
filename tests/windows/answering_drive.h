// A drive that the tests answer for in the system's place: a letter (and a
// volume GUID name when the walk lists it) whose device reads and writes a
// file, the medium, and whose control codes and volume queries are answered
// with replies built here byte by byte from the documented structures
// (GET_LENGTH_INFORMATION, VOLUME_DISK_EXTENTS, PARTITION_INFORMATION_EX,
// STORAGE_DEVICE_NUMBER, STORAGE_DEVICE_DESCRIPTOR, DISK_GEOMETRY_EX) and the
// system's error codes. Every other question goes to the system itself.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows/system_answers.h"

namespace answers {

// Control codes and error numbers as documented.
constexpr DWORD disk_get_length_info = 0x0007405C;
constexpr DWORD volume_get_disk_extents = 0x00560000;
constexpr DWORD disk_get_partition_info_ex = 0x00070048;
constexpr DWORD disk_get_drive_geometry_ex = 0x000700A0;
constexpr DWORD disk_is_writable = 0x00070024;
constexpr DWORD storage_get_device_number = 0x002D1080;
constexpr DWORD storage_query_property = 0x002D1400;
constexpr DWORD lock_volume = 0x00090018;
constexpr DWORD unlock_volume = 0x0009001C;
constexpr DWORD dismount_volume = 0x00090020;

constexpr DWORD error_access_denied = 5;
constexpr DWORD error_not_ready = 21;
constexpr DWORD error_not_supported = 50;  // Wine's answer to the disk queries
constexpr DWORD error_insufficient_buffer = 122;

constexpr UINT drive_removable = 2;
constexpr UINT drive_fixed = 3;

struct extent {
    uint32_t disk = 0;
    int64_t start = 0;
    int64_t length = 0;
};

// The 144 bytes of a PARTITION_INFORMATION_EX.
std::vector<uint8_t> mbr_partition(int64_t start, int64_t length, uint32_t number, uint8_t type);
std::vector<uint8_t> gpt_partition(int64_t start, int64_t length, uint32_t number, const GUID& type,
                                   const GUID& id, const std::wstring& name);

// What the system says of one drive.
struct drive {
    wchar_t letter = L'X';
    // "\\?\Volume{...}\" when the volume walk lists it (alone) and its mount
    // point has that name; empty for a drive only the drive letters show (as
    // Wine shows a drive mapped to a device): the walk is then the system's.
    std::wstring volume_guid;
    std::wstring medium;  // the file the device reads and writes
    // A root ("\\server\share\") whose volume information is the drive's but
    // that has no volume GUID name, as a share or a substituted drive.
    std::wstring share_root;
    UINT type = drive_removable;
    int64_t length = 0;
    std::vector<extent> extents;
    std::vector<uint8_t> partition;  // empty: the partition query fails
    uint32_t disk_number = 0;
    std::string disk_serial;  // empty: the descriptor names none
    int64_t disk_size = 0;
    // The error a query ends with instead of its reply; 0 for the reply.
    DWORD open_error = 0;
    DWORD every_query_error = 0;  // each query about the medium
    DWORD lock_error = 0;
    DWORD dismount_error = 0;
};

// Answers for one drive from construction until destruction.
class answering_drive final : public system_answers {
public:
    explicit answering_drive(drive answers);
    ~answering_drive() override;
    answering_drive(const answering_drive&) = delete;
    answering_drive& operator=(const answering_drive&) = delete;

    // The control codes asked of the drive's device, in order.
    const std::vector<DWORD>& asked() const { return asked_; }
    int locks_held() const { return locks_; }

    HANDLE open_device(const wchar_t* path, DWORD access, DWORD share) override;
    bool device_control(HANDLE device, DWORD code, const void* in, DWORD in_size, void* out,
                        DWORD out_size, DWORD* returned) override;
    DWORD logical_drives() override;
    HANDLE first_volume(wchar_t* name, DWORD length) override;
    bool next_volume(HANDLE walk, wchar_t* name, DWORD length) override;
    void close_volume_walk(HANDLE walk) override;
    UINT drive_type(const wchar_t* root) override;
    bool volume_path_names(const wchar_t* volume, wchar_t* buffer, DWORD length,
                           DWORD* needed) override;
    bool volume_name_for_mount_point(const wchar_t* mount_point, wchar_t* buffer,
                                     DWORD length) override;
    bool volume_information(const wchar_t* root, wchar_t* label, DWORD label_length, DWORD* serial,
                            DWORD* flags, wchar_t* file_system, DWORD file_system_length) override;

private:
    bool names_device(const wchar_t* path) const;
    bool names_root(const wchar_t* root) const;
    bool is_medium(HANDLE handle) const;

    drive drive_;
    std::vector<DWORD> asked_;
    int locks_ = 0;
};

}  // namespace answers
