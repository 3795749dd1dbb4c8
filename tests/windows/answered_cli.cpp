// quorvane-cli's own code, built into a test program that answers for drive
// X: in the system's place: its device reads and writes the file named by
// QUORVANE_ANSWERED_MEDIUM (a FAT32 volume), and its queries are answered as
// Windows answers them for a card in a USB card reader (removable, MBR, the
// partition at sector 8192 of disk 2). QUORVANE_ANSWERED_CASE picks another
// answer:
//   card       the card reader with its card (the default)
//   letter     the same, but the volume walk does not list it and its mount
//              point has no volume GUID name (as Wine shows a mapped drive)
//   no-card    the reader without a card: every query ERROR_NOT_READY
//   files-open FSCTL_LOCK_VOLUME refused with ERROR_ACCESS_DENIED
//   dismount   FSCTL_DISMOUNT_VOLUME refused with ERROR_ACCESS_DENIED
//   wine       every query ERROR_NOT_SUPPORTED (error 50), as under Wine
//   two-disks  the volume lies on two disks: two extents
// Only this test program reads these variables; quorvane-cli.exe has no way
// to take answers other than the system's.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "answering_drive.h"

int quorvane_cli_main(int argc, char** argv);

namespace {

std::wstring environment(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value == nullptr ? std::wstring() : std::wstring(value);
}

}  // namespace

int main(int argc, char** argv) {
    const std::wstring medium = environment(L"QUORVANE_ANSWERED_MEDIUM");
    const std::wstring which = environment(L"QUORVANE_ANSWERED_CASE");
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (medium.empty() || !GetFileAttributesExW(medium.c_str(), GetFileExInfoStandard, &data)) {
        std::fputs("answered_cli: QUORVANE_ANSWERED_MEDIUM names no file\n", stderr);
        return 125;
    }
    const int64_t length = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    constexpr int64_t start = 8192 * 512;

    answers::drive drive;
    drive.letter = L'X';
    drive.medium = medium;
    drive.volume_guid = L"\\\\?\\Volume{5eed0c4a-0000-4000-8000-00000000c0de}\\";
    drive.type = answers::drive_removable;
    drive.length = length;
    drive.extents = {{2, start, length}};
    drive.partition = answers::mbr_partition(start, length, 1, 0x0C);
    drive.disk_number = 2;
    drive.disk_serial = "058F63666485";
    drive.disk_size = start + length;
    if (which == L"letter") {
        drive.volume_guid.clear();
    } else if (which == L"no-card") {
        drive.every_query_error = answers::error_not_ready;
    } else if (which == L"files-open") {
        drive.lock_error = answers::error_access_denied;
    } else if (which == L"dismount") {
        drive.dismount_error = answers::error_access_denied;
    } else if (which == L"two-disks") {
        drive.extents = {{2, start, length / 2}, {3, start, length - length / 2}};
    } else if (which == L"wine") {
        drive.every_query_error = answers::error_not_supported;
    } else if (!which.empty() && which != L"card") {
        std::fputs("answered_cli: unknown QUORVANE_ANSWERED_CASE\n", stderr);
        return 125;
    }
    answers::answering_drive answering(drive);
    return quorvane_cli_main(argc, argv);
}
