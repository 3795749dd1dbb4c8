#include "platform/linux/long_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace {

// As many links as the kernel follows in one path.
constexpr int link_limit = 40;

// The folders held open, by device and inode: one descriptor each, so that a
// folder keeps one name however often it is reached.
std::mutex held_mutex;
std::map<std::pair<dev_t, ino_t>, int>& held_folders() {
    static std::map<std::pair<dev_t, ino_t>, int> folders;
    return folders;
}

// "/proc/self/fd/N" for the folder the kernel opens for path; none, with
// errno set, when it cannot be opened.
std::optional<std::string> held_folder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(held_mutex);
    const auto [entry, added] =
        held_folders().emplace(std::make_pair(info.st_dev, info.st_ino), fd);
    if (!added) {
        ::close(fd);
    }
    return "/proc/self/fd/" + std::to_string(entry->second);
}

std::optional<std::string> resolved(const std::string& path, int links) {
    if (char* real = ::realpath(path.c_str(), nullptr); real != nullptr) {
        std::string text(real);
        std::free(real);
        return text;
    }
    if (errno != ENAMETOOLONG) {
        return std::nullopt;
    }
    if (links > link_limit) {
        errno = ELOOP;
        return std::nullopt;
    }
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const size_t slash = trimmed.find_last_of('/');
    std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : trimmed.substr(0, slash));
    std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (name == "." || name == "..") {
        folder = trimmed;
        name.clear();
    }
    if (folder.size() >= PATH_MAX) {
        // Not even the folder can be named to the kernel.
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    const std::optional<std::string> held = held_folder(folder);
    if (!held || name.empty()) {
        return held;
    }
    const std::string named = *held + "/" + name;
    // A link at the end is followed, as realpath follows it.
    char target[PATH_MAX];
    const ssize_t length = ::readlink(named.c_str(), target, sizeof target - 1);
    if (length < 0) {
        return named;
    }
    const std::string to(target, static_cast<size_t>(length));
    return resolved(to[0] == '/' ? to : *held + "/" + to, links + 1);
}

}  // namespace

std::optional<std::string> kernel_path(const std::string& path) {
    return resolved(path, 0);
}
