/*
 * Keeps the program's own state files on disk. Writes are durable: the data goes to a fresh
 * temporary file beside the target, is fsynced, and is then renamed over the target or hard-linked
 * to a name that must not exist yet. The folder is fsynced last. Writes into a folder hold a
 * shared flock on it, and remove_interrupted_writes takes an exclusive one, so it removes only
 * leftover temporary files, never ones still being written. Reads take a whole file up to a limit
 * or hand it over in pieces. Each *_code helper returns an errno value, which the public wrappers
 * turn into a system_failure.
 */
#include "platform/state_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

#include "platform/linux/long_names.h"

namespace {

// HOME is used only when it is absolute; otherwise the password database entry for the real user
// is tried, and empty means neither gave an absolute folder.
std::string home_directory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    const passwd* entry = ::getpwuid(::getuid());
    if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
        return entry->pw_dir;
    }
    return {};
}

// "a/b" gives "a", "/x" gives "/", and a bare name gives ".", so the result can always be opened
// as a folder.
std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Fsyncing the folder makes a rename, link or unlink in it survive a crash. Returns 0 or the errno
// value of the failing call.
int sync_directory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// write may move fewer bytes than asked, so the loop goes on from where it stopped and retries
// after EINTR. Returns 0 or the errno value.
int write_all(int fd, const std::string& contents) {
    size_t done = 0;
    while (done < contents.size()) {
        const ssize_t moved = ::write(fd, contents.data() + done, contents.size() - done);
        if (moved < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        done += static_cast<size_t>(moved);
    }
    return 0;
}

// The suffix and the six random letters add 11 bytes to a name.
constexpr char temporary_suffix[] = ".tmp-";
constexpr size_t temporary_letters = 6;

// The same 62 characters that create_temporary draws from, so temporary_for accepts only names it
// could have made.
bool is_temporary_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// flock on a descriptor, retried when a signal interrupts it: 0, or the error.
int lock_descriptor(int fd, int operation) {
    int locked;
    do {
        locked = ::flock(fd, operation);
    } while (locked != 0 && errno == EINTR);
    return locked == 0 ? 0 : errno;
}

// The longest file name the folder takes, in bytes.
size_t longest_name_in(const std::string& folder) {
    const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 when the folder states no limit or cannot be asked; NAME_MAX stands in
    // then.
    return longest > 0 ? static_cast<size_t>(longest) : NAME_MAX;
}

// A new file next to path, named path.tmp-XXXXXX, created with mode 0666
// less the umask (as cp and a shell's redirection create files): its
// descriptor, or -1 with errno set. A file name too long to take the 11
// bytes more is cut first, so that the temporary name fits the folder
// whenever the name itself does.
int create_temporary(const std::string& path, std::string& temporary) {
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static constexpr size_t added = sizeof temporary_suffix - 1 + temporary_letters;
    const size_t slash = path.find_last_of('/');
    const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    const size_t longest = longest_name_in(parent_of(path));
    std::string stem = path;
    // With a 255-byte limit and a 250-byte name, 250 + 11 > 255, so the path is cut to 244 name
    // bytes and the temporary name is exactly 255. The second test stops the cut from going below
    // zero in a folder whose limit is 11 bytes or less.
    if (path.size() - name_at + added > longest && longest > added) {
        stem.resize(name_at + longest - added);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[temporary_letters];
        // A failed or short draw ends creation with -1.
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            return -1;
        }
        temporary = stem + temporary_suffix;
        for (unsigned char byte : random) {
            // Each random byte picks one of the 62 letters.
            temporary += letters[byte % (sizeof letters - 1)];
        }
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    // A hundred names all taken report EEXIST.
    errno = EEXIST;
    return -1;
}

// A FIFO or a character device is written through, never replaced. A reader
// that goes away makes the write fail with EPIPE instead of ending the process.
int write_in_place(const std::string& path, const std::string& contents) {
    int fd;
    do {
        // Opening a FIFO for writing waits for a reader, so an interrupting signal is retried
        // rather than reported.
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return errno;
    }
    sigset_t pipe_signal;
    sigset_t saved;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &saved);
    int error = write_all(fd, contents);
    if (error == EPIPE) {
        const timespec no_wait{0, 0};
        // The pending SIGPIPE is taken without waiting, so restoring the mask below does not
        // deliver it.
        while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    // A close error is reported only when nothing failed before it, and EINTR from close is not
    // counted as a failure.
    if (::close(fd) != 0 && error == 0 && errno != EINTR) {
        error = errno;
    }
    return error;
}

}  // namespace

// Returns empty when neither XDG_STATE_HOME nor a home folder is absolute;
// backup_directory_missing gives the text for that case.
std::string backup_directory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        const std::string home = home_directory();
        if (home.empty()) {
            return {};
        }
        base = home + "/.local/state";
    }
    return base + "/quorvane/backups";
}

std::string backup_directory_missing() {
    return "XDG_STATE_HOME is not set to an absolute path, HOME is not set to one either and "
           "the user has no home folder";
}

// Like mkdir -p. Parents are made first, each new folder with mode 0700, and "/" or "." ends the
// recursion because it is its own parent. An existing non-folder anywhere on the way gives
// ENOTDIR, an empty path gives ENOENT, and EEXIST from a folder made meanwhile counts as success.
static int make_directories_code(const std::string& path) {
    if (path.empty()) {
        return ENOENT;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    }
    if (errno != ENOENT) {
        return errno;
    }
    const std::string parent = parent_of(path);
    if (parent != path) {
        if (const int error = make_directories_code(parent); error != 0) {
            return error;
        }
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return errno;
    }
    return 0;
}

// With keep_existing, the path is never overwritten, and an existing name makes the link fail with
// EEXIST. Without it, a regular file is replaced with its owner and mode kept, and a FIFO or
// character device is written through. A folder gives EISDIR, and other special files give EEXIST.
static int write_file_durably_code(const std::string& path, const std::string& contents,
                                   bool keep_existing) {
    struct stat existing {};
    bool replacing = false;
    if (!keep_existing) {
        if (::stat(path.c_str(), &existing) == 0) {
            if (S_ISFIFO(existing.st_mode) || S_ISCHR(existing.st_mode)) {
                return write_in_place(path, contents);
            }
            if (S_ISDIR(existing.st_mode)) {
                return EISDIR;
            }
            if (!S_ISREG(existing.st_mode)) {
                return EEXIST;  // a block device or a socket is never replaced
            }
            replacing = true;
        } else if (errno != ENOENT) {
            return errno;
        }
    }
    const std::string folder = parent_of(path);
    std::string temporary;
    const int fd = create_temporary(path, temporary);
    if (fd < 0) {
        return errno;
    }
    int error = write_all(fd, contents);
    // The replaced file's owner first (which clears set-id bits), then its mode.
    if (error == 0 && replacing &&
        (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) &&
        ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        error = errno;
    }
    // The low 12 bits keep permissions along with set-id and sticky bits. A new file keeps 0666
    // less the umask.
    if (error == 0 && replacing && ::fchmod(fd, existing.st_mode & 07777) != 0) {
        error = errno;
    }
    // The data reaches the disk before the name points at it, so a crash leaves the old contents
    // or the new ones, never a partial file.
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0) {
        if (keep_existing) {
            // A hard link fails when the name is taken; then the temporary goes.
            if (::link(temporary.c_str(), path.c_str()) != 0) {
                error = errno;
            }
        } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
            error = errno;
        }
    }
    // After a link the path names the same file, so the temporary name goes too; after a rename it
    // no longer exists.
    if (error != 0 || keep_existing) {
        ::unlink(temporary.c_str());
    }
    // The folder is synced only after the new name is in place, so the rename or link itself is
    // durable.
    if (error == 0) {
        error = sync_directory(folder);
    }
    return error;
}

// The folder is held with a shared lock while the temporary file exists:
// the removal of leftovers takes it exclusively, so it never meets a live
// write's file. A folder that takes no lock is written all the same; its
// leftovers then stay, as the removal cannot take the lock either.
static int write_own_file_durably_code(const std::string& path, const std::string& contents) {
    const int folder = ::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        lock_descriptor(folder, LOCK_SH);
    }
    const int error = write_file_durably_code(path, contents, true);
    if (folder >= 0) {
        ::close(folder);
    }
    return error;
}

// The name a temporary file stands for: NAME of "NAME.tmp-XXXXXX"; empty
// when the name is no temporary file's.
static std::string_view temporary_for(std::string_view name) {
    const size_t suffix = sizeof temporary_suffix - 1;
    if (name.size() <= suffix + temporary_letters) {
        return {};
    }
    // For "state.json.tmp-Ab3xYz", at is 10 and the result is "state.json"; a name that is only
    // the suffix and letters was refused above.
    const size_t at = name.size() - temporary_letters - suffix;
    if (name.substr(at, suffix) != temporary_suffix) {
        return {};
    }
    for (const char c : name.substr(at + suffix)) {
        if (!is_temporary_letter(c)) {
            return {};
        }
    }
    return name.substr(0, at);
}

// ours chooses, by the name each temporary stands for, which leftovers belong to the caller.
// Returns the names removed, empty when the folder cannot be opened or locked.
static std::vector<std::string> remove_interrupted_writes_in(
    const std::string& folder, const std::function<bool(std::string_view name)>& ours) {
    std::vector<std::string> removed;
    const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (held < 0) {
        return removed;
    }
    // While another process writes in the folder, its temporary file is not
    // left over: nothing is removed now.
    if (lock_descriptor(held, LOCK_EX | LOCK_NB) != 0) {
        ::close(held);
        return removed;
    }
    // closedir closes the descriptor it reads from, so listing uses a copy; held must stay open
    // for the lock and for the fstatat and unlinkat calls below.
    const int listing = ::dup(held);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        if (listing >= 0) {
            ::close(listing);
        }
        ::close(held);
        return removed;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        const std::string_view stands_for = temporary_for(name);
        if (!stands_for.empty() && ours(stands_for)) {
            names.emplace_back(name);
        }
    }
    ::closedir(entries);
    // Names are removed only after the listing is closed, not while readdir is walking the folder.
    for (const std::string& name : names) {
        struct stat info {};
        // Only a regular file owned by the process's effective user is removed. The check does not
        // follow symlinks.
        if (::fstatat(held, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            ::unlinkat(held, name.c_str(), 0) == 0) {
            removed.push_back(name);
        }
    }
    // Makes the removals durable; its result is not checked.
    if (!removed.empty()) {
        ::fsync(held);
    }
    ::close(held);
    return removed;
}

// contents is cleared first. When the total would pass limit the read stops with EFBIG and
// contents keeps what fit: with a limit of 100000, the first 65536-byte block is kept and the
// second is refused.
static int read_whole_file_code(const std::string& path, std::string& contents, size_t limit) {
    contents.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    char block[65536];
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        if (got == 0) {
            break;
        }
        if (contents.size() + static_cast<size_t>(got) > limit) {
            error = EFBIG;
            break;
        }
        contents.append(block, static_cast<size_t>(got));
    }
    ::close(fd);
    return error;
}

// Each piece is at most 65536 bytes and is valid only during the call, because the buffer is
// reused. A false return from give stops reading and still returns 0.
static int read_file_in_pieces_code(const std::string& path,
                                    const std::function<bool(std::string_view piece)>& give) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    std::vector<char> block(65536);
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        if (got == 0 || !give(std::string_view(block.data(), static_cast<size_t>(got)))) {
            break;
        }
    }
    ::close(fd);
    return error;
}

// Gives the current UTC second in two forms: extended ISO 8601 with separators, and the compact
// basic form.
utc_time utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char iso[32];
    char compact[32];
    std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &parts);
    std::strftime(compact, sizeof compact, "%Y%m%dT%H%M%SZ", &parts);
    return {iso, compact};
}

// A relative path that kernel_path cannot resolve is joined to the working folder as it is,
// without removing "." or ".." parts. If the working folder cannot be read, the path comes back
// unchanged.
std::string absolute_path(const std::string& path) {
    if (std::optional<std::string> resolved = kernel_path(path)) {
        return *resolved;
    }
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        return path;
    }
    return std::string(cwd) + "/" + path;
}

// The public calls below map 0 to an empty system_failure and any other errno value to its code
// and text.
system_failure make_directories(const std::string& path) {
    return system_failure_of(make_directories_code(path));
}

system_failure write_file_durably(const std::string& path, const std::string& contents,
                                  bool keep_existing) {
    return system_failure_of(write_file_durably_code(path, contents, keep_existing));
}

system_failure read_whole_file(const std::string& path, std::string& contents, size_t limit) {
    return system_failure_of(read_whole_file_code(path, contents, limit));
}

system_failure read_file_in_pieces(const std::string& path,
                                   const std::function<bool(std::string_view piece)>& give) {
    return system_failure_of(read_file_in_pieces_code(path, give));
}

system_failure write_own_file_durably(const std::string& path, const std::string& contents) {
    return system_failure_of(write_own_file_durably_code(path, contents));
}

std::vector<std::string> remove_interrupted_writes(
    const std::string& folder, const std::function<bool(std::string_view name)>& ours) {
    return remove_interrupted_writes_in(folder, ours);
}
