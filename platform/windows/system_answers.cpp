// The system's own answers about volumes and disks: the one file of the
// platform that calls DeviceIoControl and the volume-management functions.
#include "platform/windows/system_answers.h"

#include <atomic>

namespace {

class windows_system final : public system_answers {
public:
    HANDLE open_device(const wchar_t* path, DWORD access, DWORD share) override {
        return CreateFileW(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    // DeviceIoControl takes a non-const input pointer, hence the const_cast. No overlapped record
    // is passed, so the call completes before returning (open_device passes no flags). The byte
    // count goes through a local so that a null `returned` is allowed.
    bool device_control(HANDLE device, DWORD code, const void* in, DWORD in_size, void* out,
                        DWORD out_size, DWORD* returned) override {
        DWORD moved = 0;
        const BOOL done = DeviceIoControl(device, code, const_cast<void*>(in), in_size, out,
                                          out_size, &moved, nullptr);
        if (returned != nullptr) {
            *returned = moved;
        }
        return done != FALSE;
    }
    DWORD logical_drives() override { return GetLogicalDrives(); }
    HANDLE first_volume(wchar_t* name, DWORD length) override {
        return FindFirstVolumeW(name, length);
    }
    bool next_volume(HANDLE walk, wchar_t* name, DWORD length) override {
        return FindNextVolumeW(walk, name, length) != FALSE;
    }
    void close_volume_walk(HANDLE walk) override { FindVolumeClose(walk); }
    UINT drive_type(const wchar_t* root) override { return GetDriveTypeW(root); }
    bool volume_path_names(const wchar_t* volume, wchar_t* buffer, DWORD length,
                           DWORD* needed) override {
        return GetVolumePathNamesForVolumeNameW(volume, buffer, length, needed) != FALSE;
    }
    bool volume_name_for_mount_point(const wchar_t* mount_point, wchar_t* buffer,
                                     DWORD length) override {
        return GetVolumeNameForVolumeMountPointW(mount_point, buffer, length) != FALSE;
    }
    // The maximum component length that GetVolumeInformationW can report is not asked for (null),
    // so the interface has no such output.
    bool volume_information(const wchar_t* root, wchar_t* label, DWORD label_length, DWORD* serial,
                            DWORD* flags, wchar_t* file_system, DWORD file_system_length) override {
        return GetVolumeInformationW(root, label, label_length, serial, nullptr, flags, file_system,
                                     file_system_length) != FALSE;
    }
};

// Null means the system's own answers. Only the pointer is stored, not ownership: whoever called
// answer_with must keep the object alive while it is set.
std::atomic<system_answers*> answering{nullptr};

}  // namespace

// A function-local static, created once on the first call; C++ makes that first creation safe
// across threads.
system_answers& system_itself() {
    static windows_system system;
    return system;
}

// The pointer is read once per call. A caller that keeps the returned reference goes on using that
// object even after a later answer_with.
system_answers& system_answers_now() {
    system_answers* answers = answering.load();
    return answers != nullptr ? *answers : system_itself();
}

void answer_with(system_answers* answers) {
    answering.store(answers);
}
