// The two volume-name queries that the task parser asks about a volume word,
// answered by volume_named_by (volume_target.h), the answer the catalogue uses
// too.
//
// A path that names a block device, a regular file (a disk image) or a mount
// point of a whole file system answers; anything else does not (a bind mount of
// a folder is no volume's root). The volume name of a device or an image is the
// path the kernel opens for it (symbolic links followed, "." and ".." taken
// after them, as realpath gives it) followed by "/"; that of a mount point is
// the device mounted there (see device_behind_mount) followed by "/". Trailing
// "/" characters on a device or image path are accepted. A path the system
// refuses for its length (ENAMETOOLONG) names nothing and leaves a debug line
// saying so.
#pragma once

#include <string>

// True and `name` set when `path` names a volume; `name` is untouched otherwise.
bool volume_name_for_mount_point(const std::wstring& path, std::wstring& name);

// True when `root_path` names a volume (the same things as above).
bool volume_information(const std::wstring& root_path);
