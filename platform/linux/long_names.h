// Names for files whose absolute path is longer than the kernel takes in one
// system call (PATH_MAX), though a relative path to them is shorter: the
// folder is opened through the relative path and held open for the life of
// the process, and the file is named through that descriptor
// ("/proc/self/fd/N/card.img"), a name every later call of this process can
// pass to the kernel.
#pragma once

#include <optional>
#include <string>

// The path the kernel opens for `path` (symbolic links followed, "." and ".."
// taken after them), as realpath gives it; when realpath fails because that
// path is too long, the name through the held folder, its last part followed
// when it is a link. The last part need not exist. None, with errno set, when
// neither can be made (a path the kernel itself refuses for its length
// included: ENAMETOOLONG).
std::optional<std::string> kernel_path(const std::string& path);
