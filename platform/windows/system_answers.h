// The questions the Windows platform asks the system about volumes and disks,
// behind one small interface: opening a device, its control codes, the volume
// walk, drive letters and types, mount points and volume information. The
// platform files ask through system_answers_now() only; system_answers.cpp is
// the one file that puts these questions to the system itself.
//
// A test program may answer in the system's place (answer_with): every reply
// is then shaped as the system gives it (the same structures, byte counts and
// error codes through SetLastError). The programs themselves never call
// answer_with, and nothing they read (options, environment, files) reaches it.
#pragma once

#include <windows.h>

#include <cstdint>

class system_answers {
public:
    virtual ~system_answers() = default;

    // CreateFileW of a device path ("\\.\X:", "\\?\Volume{...}",
    // "\\.\PhysicalDriveN") with OPEN_EXISTING and no flags;
    // INVALID_HANDLE_VALUE with the last error set on failure.
    virtual HANDLE open_device(const wchar_t* path, DWORD access, DWORD share) = 0;
    // The device control call, without an overlapped record: false with the last error
    // set on failure; `returned` is the count of bytes written to `out`.
    virtual bool device_control(HANDLE device, DWORD code, const void* in, DWORD in_size, void* out,
                                DWORD out_size, DWORD* returned) = 0;

    // GetLogicalDrives: bit 0 for A.
    virtual DWORD logical_drives() = 0;
    // FindFirstVolumeW, FindNextVolumeW, FindVolumeClose.
    virtual HANDLE first_volume(wchar_t* name, DWORD length) = 0;
    virtual bool next_volume(HANDLE walk, wchar_t* name, DWORD length) = 0;
    virtual void close_volume_walk(HANDLE walk) = 0;
    // GetDriveTypeW of a root ending in "\".
    virtual UINT drive_type(const wchar_t* root) = 0;
    // GetVolumePathNamesForVolumeNameW.
    virtual bool volume_path_names(const wchar_t* volume, wchar_t* buffer, DWORD length,
                                   DWORD* needed) = 0;
    // GetVolumeNameForVolumeMountPointW of a mount point ending in "\".
    virtual bool volume_name_for_mount_point(const wchar_t* mount_point, wchar_t* buffer,
                                             DWORD length) = 0;
    // GetVolumeInformationW of a root ending in "\" (any output may be null).
    virtual bool volume_information(const wchar_t* root, wchar_t* label, DWORD label_length,
                                    DWORD* serial, DWORD* flags, wchar_t* file_system,
                                    DWORD file_system_length) = 0;
};

// The system's own answers.
system_answers& system_itself();
// The answers the platform uses now: the system's own unless a test set others.
system_answers& system_answers_now();
// Tests only: answer in the system's place from now on; null gives the
// system back.
void answer_with(system_answers* answers);
