/*
 * Finds other processes that hold a given block device or regular file by reading procfs. Each
 * process's fd links are stat'ed and compared with the target, and the fdinfo flags tell whether a
 * descriptor is open for writing. /proc/locks gives flock holders, and the fuse_connection lines
 * of fdinfo find the processes serving a FUSE connection. Program names come from comm, and
 * holders are listed in pid order. Each step reads procfs afresh, so processes can appear or
 * vanish between steps; a file that cannot be read gives empty text.
 */
#include "platform/open_files.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sysfs.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The numeric folders of the process root, in pid order, this process left out.
std::vector<int> other_pids() {
    std::vector<int> pids;
    const int self = static_cast<int>(::getpid());
    std::error_code error;
    for (fs::directory_iterator it(procfs_root(), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Only all-digit names of at most 9 digits pass, so atoi cannot overflow int.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos ||
            name.size() > 9) {
            continue;
        }
        const int pid = std::atoi(name.c_str());
        if (pid > 0 && pid != self) {
            pids.push_back(pid);
        }
    }
    // Directory order is unspecified, so the pids are sorted for a stable order.
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::string process_dir(int pid) {
    return procfs_root() + "/" + std::to_string(pid);
}

bool open_for_writing(int pid, const std::string& fd) {
    // A missing or unreadable fdinfo gives -1 and counts as not writing.
    const int mode = fdinfo_access_mode(read_text(process_dir(pid) + "/fdinfo/" + fd));
    return mode == O_WRONLY || mode == O_RDWR;
}

// Calls visit(fd name, link text, stat of the target) for each descriptor of
// the process whose link names a path (pipes, sockets and the like do not).
template <class Visit>
void for_each_descriptor(int pid, Visit visit) {
    std::error_code error;
    for (fs::directory_iterator it(process_dir(pid) + "/fd", error), end; !error && it != end;
         it.increment(error)) {
        std::error_code link_error;
        const std::string link = fs::read_symlink(it->path(), link_error).string();
        // Links that are not absolute paths, such as "pipe:[123]" or "socket:[456]", are skipped.
        if (link_error || link.empty() || link[0] != '/') {
            continue;
        }
        struct stat info {};
        // stat through the fd link reaches the open file itself, even when its path has been
        // renamed or deleted.
        if (::stat(it->path().c_str(), &info) != 0) {
            continue;
        }
        visit(it->path().filename().string(), link, info);
    }
}

// Block devices match by device number, so two nodes of one device match. Regular files match by
// file system and inode, and other kinds never match.
bool same_target(const struct stat& a, const struct stat& b) {
    if (S_ISBLK(a.st_mode)) {
        return S_ISBLK(b.st_mode) && a.st_rdev == b.st_rdev;
    }
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string program_of(int pid) {
    std::string name = read_text(process_dir(pid) + "/comm");
    // comm ends with a newline, which is trimmed; an empty or unreadable name becomes "?".
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) {
        name.pop_back();
    }
    return name.empty() ? std::string("?") : name;
}

}  // namespace

// Uses the first "flags:" line, whose value is octal: "flags:\t0100002" gives 0100002 & O_ACCMODE
// = 2, that is O_RDWR. A value that cannot be parsed gives -1, as does a missing line.
int fdinfo_access_mode(const std::string& fdinfo) {
    std::istringstream lines(fdinfo);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("flags:", 0) != 0) {
            continue;
        }
        const char* digits = line.c_str() + 6;
        while (*digits == ' ' || *digits == '\t') {
            ++digits;
        }
        errno = 0;
        char* end = nullptr;
        const unsigned long flags = std::strtoul(digits, &end, 8);
        if (errno != 0 || end == digits) {
            return -1;
        }
        return static_cast<int>(flags & O_ACCMODE);
    }
    return -1;
}

std::vector<open_file_holder> processes_writing(const struct stat& target) {
    std::vector<open_file_holder> holders;
    // Only block devices and regular files are looked for; other kinds give no holders.
    if (!S_ISBLK(target.st_mode) && !S_ISREG(target.st_mode)) {
        return holders;
    }
    for (int pid : other_pids()) {
        bool writing = false;
        for_each_descriptor(pid, [&](const std::string& fd, const std::string&,
                                     const struct stat& info) {
            // After the first writable match, the check stops reading fdinfo, and each process is
            // listed once.
            if (!writing && same_target(target, info) && open_for_writing(pid, fd)) {
                writing = true;
            }
        });
        if (writing) {
            holders.push_back({static_cast<uint64_t>(pid), program_of(pid)});
        }
    }
    return holders;
}

std::vector<open_file_holder> flock_holders(const struct stat& target) {
    std::vector<open_file_holder> holders;
    if (!S_ISREG(target.st_mode)) {
        return holders;
    }
    // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234567 0 EOF": the file system's
    // device numbers in hex, then the inode number; a waiter has "->" after
    // the ordinal.
    char wanted[64];
    // For a file system on 8:1 with inode 1234567, wanted is "08:01:1234567". A waiter's "->"
    // lands in type, so its line is skipped.
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(target.st_dev),
                  minor(target.st_dev), static_cast<unsigned long long>(target.st_ino));
    std::vector<int> pids;
    std::istringstream lines(read_text(procfs_root() + "/locks"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string ordinal, type, advisory, mode, pid, file;
        words >> ordinal >> type >> advisory >> mode >> pid >> file;
        if (type != "FLOCK" || file != wanted || pid.empty() ||
            pid.find_first_not_of("0123456789") != std::string::npos || pid.size() > 9) {
            continue;
        }
        pids.push_back(std::atoi(pid.c_str()));
    }
    std::sort(pids.begin(), pids.end());
    // One process may appear on several lock lines, so duplicates are removed before names are
    // read.
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    for (int pid : pids) {
        if (pid > 0) {
            holders.push_back({static_cast<uint64_t>(pid), program_of(pid)});
        }
    }
    return holders;
}

std::vector<std::string> fuse_daemon_files(uint32_t connection) {
    // The connection is compared as decimal text with the fuse_connection value.
    const std::string wanted = std::to_string(connection);
    for (int pid : other_pids()) {
        bool serves = false;
        std::error_code error;
        for (fs::directory_iterator it(process_dir(pid) + "/fdinfo", error), end;
             !error && it != end && !serves; it.increment(error)) {
            std::istringstream lines(read_text(it->path().string()));
            std::string line;
            while (std::getline(lines, line)) {
                if (line.rfind("fuse_connection:", 0) == 0) {
                    std::istringstream value(line.substr(16));
                    std::string number;
                    value >> number;
                    serves = serves || number == wanted;
                }
            }
        }
        if (!serves) {
            continue;
        }
        std::vector<std::string> files;
        for_each_descriptor(pid, [&](const std::string& fd, const std::string& link,
                                     const struct stat& info) {
            // Collects the link text of each writable block device or regular file, with each text
            // kept once.
            if ((S_ISBLK(info.st_mode) || S_ISREG(info.st_mode)) && open_for_writing(pid, fd) &&
                std::find(files.begin(), files.end(), link) == files.end()) {
                files.push_back(link);
            }
        });
        // Another process may share the daemon's connection (its parent just
        // before it exits, a helper it started): look on for one that holds files.
        if (!files.empty()) {
            return files;
        }
    }
    // Gives an empty list when no serving process holds such files.
    return {};
}
