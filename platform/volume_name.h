// The two volume-name queries that the task parser asks about a volume word.
//
// A path that names a block device, a regular file (a disk image) or a mount
// point answers; anything else does not. The volume name of a device or an
// image is its absolute path followed by "/"; that of a mount point is the
// device mounted there (from the mount table) followed by "/". A trailing "/"
// on a device or image path is accepted.
#pragma once

#include <string>

// True and `name` set when `path` names a volume; `name` is untouched otherwise.
bool volume_name_for_mount_point(const std::wstring& path, std::wstring& name);

// True when `root_path` names a volume (the same things as above).
bool volume_information(const std::wstring& root_path);
