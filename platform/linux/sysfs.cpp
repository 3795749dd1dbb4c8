/*
 * Reads kernel text from sysfs under a root that can be replaced, "/sys" by default, with a procfs
 * root kept the same way. Each root lives in a function-local static, so a new root applies to
 * every read that follows. Text reads trim trailing newlines and spaces, and integer reads parse
 * that text.
 */
#include "platform/sysfs.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {
std::string& sys_root() {
    static std::string root = "/sys";
    return root;
}
std::string& proc_root() {
    static std::string root = "/proc";
    return root;
}
}  // namespace

const std::string& sysfs_root() {
    return sys_root();
}
const std::string& procfs_root() {
    return proc_root();
}
void set_sysfs_root(std::string root) {
    sys_root() = std::move(root);
}
void set_procfs_root(std::string root) {
    proc_root() = std::move(root);
}

std::optional<std::string> read_sysfs_text(const std::string& relative_path) {
    // The path is joined as root + "/" + relative_path, with no check of the relative part.
    std::ifstream in(sys_root() + "/" + relative_path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Only a hard stream error counts; stopping at the end of the file is normal.
    if (in.bad()) {
        return std::nullopt;
    }
    std::string value = text.str();
    // "4096\n" becomes "4096"; a file of only spaces and newlines gives an empty string.
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) {
        value.pop_back();
    }
    return value;
}

std::optional<int64_t> read_sysfs_int(const std::string& relative_path) {
    auto text = read_sysfs_text(relative_path);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    // Base 10 only. Leading whitespace is accepted, an out-of-range value sets errno to ERANGE,
    // and trailing text is refused: "12a" gives nullopt and "-1" gives -1.
    long long value = std::strtoll(text->c_str(), &end, 10);
    if (errno != 0 || end == text->c_str() || *end != '\0') {
        return std::nullopt;
    }
    return static_cast<int64_t>(value);
}
