// Fixture sysfs and procfs trees: a fresh temporary folder with sys/ and
// proc/ laid out as the kernel lays out /sys and /proc, which the platform
// layer reads in place of the machine's own while the tree lives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/sysfs.h"

// Points the sysfs and procfs roots at the given folders and puts back the
// roots it found when it goes.
class system_roots {
public:
    system_roots(const std::string& sys, const std::string& proc)
        : saved_sys_(sysfs_root()), saved_proc_(procfs_root()) {
        set_sysfs_root(sys);
        set_procfs_root(proc);
    }
    ~system_roots() {
        set_sysfs_root(saved_sys_);
        set_procfs_root(saved_proc_);
    }
    system_roots(const system_roots&) = delete;
    system_roots& operator=(const system_roots&) = delete;

private:
    std::string saved_sys_;
    std::string saved_proc_;
};

// A machine without block devices or mounts until some are added: ROOT/sys
// with empty class/block and dev/block folders, ROOT/proc with an empty
// self/mountinfo. The roots point at sys/ and proc/ from construction; the
// destructor puts back the roots found before and removes the folder.
class fake_system_tree {
public:
    explicit fake_system_tree(const std::string& stem);
    ~fake_system_tree();
    fake_system_tree(const fake_system_tree&) = delete;
    fake_system_tree& operator=(const fake_system_tree&) = delete;

    // The temporary folder (canonical, so that paths built on it match what
    // the platform layer resolves), and its sys/ and proc/.
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path sys() const { return root_ / "sys"; }
    std::filesystem::path proc() const { return root_ / "proc"; }

    // Writes a file at a path below the root ("sys/...", "proc/...", or any
    // other file a test wants beside the tree), making its folders.
    std::filesystem::path file(const std::string& relative, const std::string& text) const;
    // The mount table, proc/self/mountinfo.
    void mountinfo(const std::string& text) const;

    // A block device's folder below sys/ (dir, e.g. "devices/virtual/block/sdb")
    // with dev "MAJOR:MINOR", size in 512-byte sectors and a uevent naming it.
    std::filesystem::path block_device(const std::string& dir, const std::string& name,
                                       uint32_t major, uint32_t minor, int64_t sectors) const;
    // The same for a partition, with its number and first sector.
    std::filesystem::path partition(const std::string& dir, const std::string& name, uint32_t major,
                                    uint32_t minor, int number, int64_t start,
                                    int64_t sectors) const;
    // The kernel's links to a device folder: class/block/NAME and
    // dev/block/MAJOR:MINOR, both relative as in /sys.
    void link_class_block(const std::string& dir, const std::string& name) const;
    void link_dev_block(const std::string& dir, uint32_t major, uint32_t minor) const;

private:
    void device_files(const std::string& dir, const std::string& name, uint32_t major,
                      uint32_t minor, int64_t sectors, const char* type) const;
    void link(const std::string& dir, const std::filesystem::path& at) const;

    std::filesystem::path root_;
    system_roots roots_;
};
