// Finding other programs that hold an image file or a block device open for
// writing, over a fixture procfs tree whose descriptor links point at real
// files and device nodes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/open_files.h"
#include "tests/support/fake_system_tree.h"

namespace fs = std::filesystem;

namespace {

// Makes the parent folders first, so a pid's fdinfo file can be written before anything else has
// made its folder; the text is written as given, with no newline added.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// On failure the zeroed stat comes back and only a non-fatal failure is recorded;
// processes_writing is given this stat, not a path, so the stat is what the lookup matches
// against.
struct stat stat_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

// A procfs-like tree: PID/comm, PID/fd/N (links) and PID/fdinfo/N.
class proc_fixture : public ::testing::Test {
protected:
    // Two 4096-byte files, each its own inode, so a descriptor on one never counts as a writer of
    // the other.
    void SetUp() override {
        image_ = tree_.file("card.img", std::string(4096, '\0'));
        other_ = tree_.file("other.img", std::string(4096, '\0'));
    }

    // comm gets a trailing newline, as in procfs, yet the expected names below carry none. The
    // empty fd folder lets descriptor link into it; fdinfo folders come from write_file.
    void process(int pid, const std::string& comm) {
        write_file(proc() / std::to_string(pid) / "comm", comm + "\n");
        fs::create_directories(proc() / std::to_string(pid) / "fd");
    }
    // A descriptor of pid linking to target, with fdinfo text.
    void descriptor(int pid, int fd, const std::string& target, const std::string& fdinfo) {
        const fs::path dir = proc() / std::to_string(pid);
        // create_symlink does not need the target to exist, which is how the pipe and dangling
        // descriptors below are made.
        fs::create_symlink(target, dir / "fd" / std::to_string(fd));
        write_file(dir / "fdinfo" / std::to_string(fd), fdinfo);
    }
    // Only the access bits count: the low octal digit of "0100002" is 2, O_RDWR, and of "0100000"
    // is 0, O_RDONLY.
    static std::string flags(const char* octal) {
        return std::string("pos:\t0\nflags:\t") + octal + "\nmnt_id:\t24\nino:\t12\n";
    }

    fs::path proc() const { return tree_.proc(); }

    // Declared before root_, whose initializer calls tree_.root(); members are built in
    // declaration order, so swapping the two would read an unbuilt tree.
    fake_system_tree tree_{"open-files"};
    // Image files and device nodes are made beside the tree.
    std::string root_ = tree_.root().string();
    fs::path image_;
    fs::path other_;
};

// A missing flags line, non-octal digits and empty text all give -1.
TEST(fdinfo_access_mode, reads_the_octal_flags_line) {
    struct row {
        std::string text;
        int mode;
    };
    const std::vector<row> rows = {
        {"pos:\t0\nflags:\t0100002\nmnt_id:\t24\n", O_RDWR},
        {"pos:\t0\nflags:\t0100001\n", O_WRONLY},
        {"pos:\t0\nflags:\t0100000\n", O_RDONLY},
        // 02000002 would be O_RDWR read as octal; as decimal it would be even.
        {"flags:\t02000002\n", O_RDWR},
        {"flags:\t01\n", O_WRONLY},
        {"pos:\t0\n", -1},
        {"flags:\tzz\n", -1},
        {"", -1},
    };
    for (const row& r : rows) {
        EXPECT_EQ(fdinfo_access_mode(r.text), r.mode) << r.text;
    }
}

// Expected writers of the image: 100, with two read-write descriptors but named once, and 103,
// reached through a hard link and so matched by inode. 101 only reads, 102 writes another file,
// 104's pipe and dangling link lead nowhere, and this process is left out.
TEST_F(proc_fixture, names_each_other_process_that_writes_the_image) {
    const fs::path hard_link = fs::path(root_) / "same-inode.img";
    fs::create_hard_link(image_, hard_link);
    process(100, "mcopy");
    descriptor(100, 3, image_.string(), flags("0100002"));
    descriptor(100, 7, image_.string(), flags("0100002"));  // twice: named once
    process(101, "hexdump");
    descriptor(101, 0, image_.string(), flags("0100000"));  // reading only
    process(102, "dd");
    descriptor(102, 4, other_.string(), flags("0100002"));  // another file
    process(103, "writer with blanks");
    descriptor(103, 1, hard_link.string(), flags("0100001"));  // same inode, O_WRONLY
    process(104, "shell");
    descriptor(104, 5, "pipe:[4711]", flags("02"));
    descriptor(104, 6, (fs::path(root_) / "gone.img").string(), flags("02"));  // dangling
    // This process is never its own other program.
    const int self = static_cast<int>(::getpid());
    process(self, "quorvane-cli");
    descriptor(self, 3, image_.string(), flags("0100002"));

    // The test expects pid 100 before pid 103 in the result.
    const std::vector<open_file_holder> writers = processes_writing(stat_of(image_));
    ASSERT_EQ(writers.size(), 2u);
    EXPECT_EQ(writers[0].id, 100u);
    EXPECT_EQ(writers[0].name, "mcopy");
    EXPECT_EQ(describe_holder(writers[0]), "mcopy (pid 100)");
    EXPECT_EQ(describe_holder(writers[1]), "writer with blanks (pid 103)");

    const std::vector<open_file_holder> of_other = processes_writing(stat_of(other_));
    ASSERT_EQ(of_other.size(), 1u);
    EXPECT_EQ(describe_holder(of_other[0]), "dd (pid 102)");

    // root_ is the tree's folder, which no descriptor points to.
    EXPECT_TRUE(processes_writing(stat_of(root_)).empty()) << "a folder has no writers";
}

// block_b shares block_a's device number under another path and is the only match. The reader
// opens block_a itself but only reads. The character node has the same number but is not a block
// node, and block_other has another number.
TEST_F(proc_fixture, matches_block_devices_by_device_number_only) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make device nodes";
    }
    // Two block nodes of one device, a character node and a block node of others.
    const fs::path block_a = fs::path(root_) / "blk-a";
    const fs::path block_b = fs::path(root_) / "blk-b";
    const fs::path chr = fs::path(root_) / "chr";
    const fs::path block_other = fs::path(root_) / "blk-other";
    ASSERT_EQ(::mknod(block_a.c_str(), S_IFBLK | 0600, makedev(7, 240)), 0);
    ASSERT_EQ(::mknod(block_b.c_str(), S_IFBLK | 0600, makedev(7, 240)), 0);
    ASSERT_EQ(::mknod(chr.c_str(), S_IFCHR | 0600, makedev(7, 240)), 0);
    ASSERT_EQ(::mknod(block_other.c_str(), S_IFBLK | 0600, makedev(7, 241)), 0);
    process(200, "fusefat");
    descriptor(200, 3, block_b.string(), flags("0100002"));
    process(201, "reader");
    descriptor(201, 3, block_a.string(), flags("0100000"));
    process(202, "tty-writer");
    descriptor(202, 3, chr.string(), flags("0100002"));
    process(203, "other-disk");
    descriptor(203, 3, block_other.string(), flags("0100002"));

    const std::vector<open_file_holder> writers = processes_writing(stat_of(block_a));
    ASSERT_EQ(writers.size(), 1u);
    EXPECT_EQ(describe_holder(writers[0]), "fusefat (pid 200)");
}

// fuse_daemon_files gives what the process holding the given fuse connection has open for writing.
// For connection 41 that is only the image, since /dev/null is neither a file nor a block device
// and fd 5 is only read.
TEST_F(proc_fixture, the_daemon_of_a_fuse_connection_names_what_it_writes) {
    const std::string fuse_fdinfo = "pos:\t0\nflags:\t0100002\nmnt_id:\t24\nfuse_connection:\t41\n";
    process(300, "fusefat");
    descriptor(300, 0, "/dev/null", flags("0100002"));  // not a file or block device
    descriptor(300, 3, image_.string(), flags("0100002"));
    descriptor(300, 4, "/dev/fuse", fuse_fdinfo);
    descriptor(300, 5, other_.string(), flags("0100000"));  // only read
    process(301, "fuse-other");
    descriptor(301, 3, other_.string(), flags("0100002"));
    descriptor(301, 4, "/dev/fuse",
               "pos:\t0\nflags:\t0100002\nmnt_id:\t24\nfuse_connection:\t42\n");

    EXPECT_EQ(fuse_daemon_files(41), std::vector<std::string>{image_.string()});
    EXPECT_EQ(fuse_daemon_files(42), std::vector<std::string>{other_.string()});
    EXPECT_TRUE(fuse_daemon_files(43).empty());
    EXPECT_TRUE(fuse_daemon_files(4).empty()) << "the number is matched whole, not by prefix";
}

}  // namespace
