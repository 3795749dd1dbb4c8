// Task texts in the tables name the volumes C: and D:. This system may have
// no drive letters, so while a drive_words_answered lives, the parser's
// volume query answers those two words as a mount point's volume would
// ("C:/", the answer Windows gives a drive's root); any other word gets the
// system's answer.
#pragma once

#include <string>

#include "platform/volume_name.h"
#include "task/task_parser.h"

inline bool drive_words_as_volumes(const std::wstring& path, std::wstring& name) {
    if (path == L"C:" || path == L"D:") {
        name = path + L"/";
        return true;
    }
    return volume_name_for_mount_point(path, name);
}

class drive_words_answered {
public:
    drive_words_answered() : saved_(volume_name_query) {
        volume_name_query = drive_words_as_volumes;
    }
    ~drive_words_answered() { volume_name_query = saved_; }
    drive_words_answered(const drive_words_answered&) = delete;
    drive_words_answered& operator=(const drive_words_answered&) = delete;

private:
    volume_name_query_fn saved_;
};
