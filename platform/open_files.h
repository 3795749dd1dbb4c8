// Who else has a file or block device open, found the way fuser finds it:
// through the descriptor links procfs_root()/PID/fd/N and their open flags in
// procfs_root()/PID/fdinfo/N. Processes whose folders cannot be read (another
// user's, without privileges) are passed over.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device_identity.h"

// A holder's id is its pid, its name procfs_root()/PID/comm.

// Processes other than this one that hold what `target` (the stat of an image
// file or a block device) describes open for writing (O_WRONLY or O_RDWR): the
// same block device (st_rdev), or the same file (st_dev and st_ino). In pid
// order, each process once.
std::vector<open_file_holder> processes_writing(const struct stat& target);

// The processes that hold a flock(2) lock on the file `target` (the stat of a
// regular file) describes, read from procfs_root()/locks: the pid that took
// each lock (this process included), in pid order, each once. Waiters are not
// holders.
std::vector<open_file_holder> flock_holders(const struct stat& target);

// The paths of the block devices and regular files that the FUSE daemon of
// connection `connection` (the minor number of the mount's device) holds open
// for writing. The daemon is the process holding a descriptor whose fdinfo
// says "fuse_connection: N".
std::vector<std::string> fuse_daemon_files(uint32_t connection);

// The access mode of an fdinfo text's "flags:" line (octal), or -1 when the
// text has none.
int fdinfo_access_mode(const std::string& fdinfo);
