/*
 * Builds and removes a throwaway sysfs and procfs tree for tests. Construction makes the empty
 * tree and only then points the platform roots at it; the device helpers write kernel-style
 * attribute files below sys/, and the link helpers add the relative symlinks through which the
 * platform layer finds those devices. Everything is written through file(), which makes any
 * missing folders first.
 */
#include "tests/support/fake_system_tree.h"

#include <fstream>
#include <system_error>

#include "tests/support/fat_image.h"

namespace fs = std::filesystem;

namespace {

// The empty tree. The roots are pointed at it only once it is made: root_ is
// declared before roots_.
fs::path new_tree(const std::string& stem) {
    // Canonical, so a symlinked temporary base does not give paths that differ from those the
    // platform layer resolves.
    const fs::path root = fs::canonical(fat_image::temp_dir(stem));
    fs::create_directories(root / "sys/class/block");
    fs::create_directories(root / "sys/dev/block");
    fs::create_directories(root / "proc/self");
    // Writing an empty string still creates the file, so a reader finds an empty mount table
    // rather than no file.
    std::ofstream(root / "proc/self/mountinfo") << "";
    return root;
}

}  // namespace

fake_system_tree::fake_system_tree(const std::string& stem)
    : root_(new_tree(stem)), roots_(sys().string(), proc().string()) {}

// The body runs before roots_ is destroyed, so the folder is removed first and the earlier roots
// are put back afterwards.
fake_system_tree::~fake_system_tree() {
    // The error_code overload keeps a failed removal from throwing out of the destructor; the
    // failure is ignored.
    std::error_code error;
    fs::remove_all(root_, error);
}

fs::path fake_system_tree::file(const std::string& relative, const std::string& text) const {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path;
}

void fake_system_tree::mountinfo(const std::string& text) const {
    file("proc/self/mountinfo", text);
}

void fake_system_tree::device_files(const std::string& dir, const std::string& name, uint32_t major,
                                    uint32_t minor, int64_t sectors, const char* type) const {
    const std::string at = "sys/" + dir + "/";
    // For example, major 8 and minor 16 give "8:16", written with a trailing newline as the kernel
    // writes it.
    const std::string numbers = std::to_string(major) + ":" + std::to_string(minor);
    file(at + "dev", numbers + "\n");
    file(at + "size", std::to_string(sectors) + "\n");
    file(at + "uevent", "MAJOR=" + std::to_string(major) + "\nMINOR=" + std::to_string(minor) +
                            "\nDEVNAME=" + name + "\nDEVTYPE=" + type + "\n");
}

fs::path fake_system_tree::block_device(const std::string& dir, const std::string& name,
                                        uint32_t major, uint32_t minor, int64_t sectors) const {
    device_files(dir, name, major, minor, sectors, "disk");
    return sys() / dir;
}

fs::path fake_system_tree::partition(const std::string& dir, const std::string& name,
                                     uint32_t major, uint32_t minor, int number, int64_t start,
                                     int64_t sectors) const {
    device_files(dir, name, major, minor, sectors, "partition");
    file("sys/" + dir + "/partition", std::to_string(number) + "\n");
    file("sys/" + dir + "/start", std::to_string(start) + "\n");
    return sys() / dir;
}

void fake_system_tree::link(const std::string& dir, const fs::path& at) const {
    fs::create_directories(at.parent_path());
    // The target is made relative to the link's own folder: a link at sys/class/block/sdb to
    // devices/virtual/block/sdb becomes ../../devices/virtual/block/sdb.
    fs::create_directory_symlink(fs::relative(sys() / dir, at.parent_path()), at);
}

void fake_system_tree::link_class_block(const std::string& dir, const std::string& name) const {
    link(dir, sys() / "class/block" / name);
}

void fake_system_tree::link_dev_block(const std::string& dir, uint32_t major,
                                      uint32_t minor) const {
    // The link's name is "MAJOR:MINOR", the same text device_files writes into dev.
    link(dir, sys() / "dev/block" / (std::to_string(major) + ":" + std::to_string(minor)));
}
