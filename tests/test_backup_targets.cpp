// quorvane-cli backup given a FILE that is, holds or backs the volume it
// reads, or is no plain file: each hostile target is refused with its own
// line and leaves every image untouched; a FIFO and a character device are
// written through and stay what they are; a replaced file keeps its mode and a
// new one gets the umask's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cli_runner.h"
#include "tests/support/fat_image.h"
#include "tests/support/loop_device.h"

namespace fs = std::filesystem;
using fat_image::quote;

namespace {

constexpr const char* backup_head = "# quorvane bad-cluster backup 1";

// A whole-disk image with one FAT32 partition (MBR entry 1 at sector 2048).
std::string make_disk(const std::string& dir) {
    const std::string disk = dir + "/disk.img";
    const auto made = fat_image::run("truncate -s 48M " + quote(disk) +
                                     " && echo 'start=2048, size=81920, type=c' | sfdisk -q " +
                                     quote(disk) + " && mkfs.fat -F 32 -s 1 -S 512 --offset 2048 " +
                                     quote(disk) + " 40960 >/dev/null");
    EXPECT_EQ(made.status, 0) << made.output;
    return disk;
}

// Everything a case sets up: the volume and FILE arguments, the images whose
// bytes must not change, and what holds the scene together until it ends.
struct scene {
    std::string dir;
    std::string image;  // a plain FAT32 image with bad marks
    std::string volume;
    std::string file;
    std::vector<std::string> media;  // image files that must keep every byte
    std::vector<std::shared_ptr<loop_device>> loops;
    std::string volume_name;  // what the refusal names as the volume (when it does)
    std::string loop;         // what the refusal names as the loop device (when it does)
    std::string skip;         // why the case cannot run here
    mode_t umask_value = 022;
};

// A loop device of the image (partitions added); empty, with skip set, when none.
std::string attach(scene& s, const std::string& image, bool partitions) {
    auto loop = std::make_shared<loop_device>(image, partitions);
    if (loop->device().empty()) {
        s.skip = "loop devices are not available here: " + loop->error();
        return {};
    }
    s.loops.push_back(loop);
    if (partitions) {
        const std::string partition = loop->device() + "p1";
        if (!fs::exists(partition)) {
            fat_image::run("partx -a " + quote(loop->device()));
        }
        if (!fs::exists(partition)) {
            s.skip = partition + " did not appear";
            return {};
        }
    }
    return loop->device();
}

struct target_case {
    const char* name;
    void (*make)(scene&);
    int status;
    // The line on standard error, with FILE, VOLUME and LOOP for the scene's
    // file, volume name and loop device; empty when the backup is written.
    const char* refusal;
    mode_t type_after;  // S_IFREG, S_IFIFO, ...: what FILE is afterwards (lstat)
    mode_t mode_after;  // permission bits afterwards; 0 when not checked
};

const target_case target_cases[] = {
    {"the_volumes_own_image", [](scene& s) { s.file = s.image; }, 2,
     "FILE is the volume's own image; name another file for the backup", S_IFREG, 0},
    {"a_symlink_to_the_image",
     [](scene& s) {
         s.file = s.dir + "/link.txt";
         fs::create_symlink(s.image, s.file);
     },
     2, "FILE is the volume's own image; name another file for the backup", S_IFLNK, 0},
    {"the_whole_disk_image_of_image_at_n",
     [](scene& s) {
         const std::string disk = make_disk(s.dir);
         s.media.push_back(disk);
         s.volume = disk + "@1";
         s.volume_name = s.volume;
         s.file = disk;
     },
     2, "FILE is the disk image that holds VOLUME; name another file for the backup", S_IFREG, 0},
    {"the_backing_file_of_the_volumes_loop_device",
     [](scene& s) {
         s.volume = attach(s, s.image, false);
         s.loop = s.volume;
         s.file = s.image;
     },
     2, "FILE backs the loop device LOOP; name another file for the backup", S_IFREG, 0},
    {"the_backing_file_of_a_loop_device_whose_partition_is_the_volume",
     [](scene& s) {
         const std::string disk = make_disk(s.dir);
         s.media.push_back(disk);
         s.loop = attach(s, disk, true);
         s.volume = s.loop + "p1";
         s.file = disk;
     },
     2, "FILE backs the loop device LOOP; name another file for the backup", S_IFREG, 0},
    {"the_volumes_own_block_device",
     [](scene& s) {
         s.volume = attach(s, s.image, false);
         s.file = s.volume;
     },
     2, "FILE is the volume's own device; name a file for the backup", S_IFBLK, 0},
    {"the_disk_that_holds_the_volume",
     [](scene& s) {
         const std::string disk = make_disk(s.dir);
         s.media.push_back(disk);
         s.file = attach(s, disk, true);
         s.volume = s.file + "p1";
         s.volume_name = s.volume;
     },
     2, "FILE is the disk that holds VOLUME; name a file for the backup", S_IFBLK, 0},
    {"another_block_device_node",
     [](scene& s) {
         s.file = s.dir + "/node";
         if (::mknod(s.file.c_str(), S_IFBLK | 0600, makedev(7, 250)) != 0) {
             s.skip = "mknod is not permitted here";
         }
     },
     2, "FILE is a block device; name a file for the backup", S_IFBLK, 0600},
    {"a_folder",
     [](scene& s) {
         s.file = s.dir + "/folder";
         fs::create_directory(s.file);
     },
     2, "FILE is a folder; name a file for the backup", S_IFDIR, 0},
    {"a_socket",
     [](scene& s) {
         s.file = s.dir + "/socket";
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         if (s.file.size() >= sizeof address.sun_path) {
             s.skip = "the socket's path is too long";
         } else {
             s.file.copy(address.sun_path, s.file.size());
             if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                 s.skip = "a socket cannot be bound here";
             }
         }
         ::close(fd);
     },
     2, "FILE is a socket; name a file for the backup", S_IFSOCK, 0},
    {"a_character_device_node",
     [](scene& s) {
         // The numbers of /dev/null, in a node of the test's own.
         s.file = s.dir + "/null";
         if (::mknod(s.file.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
             ::chmod(s.file.c_str(), 0666) != 0) {
             s.skip = "mknod is not permitted here";
         }
     },
     0, "", S_IFCHR, 0666},
    {"an_existing_file_with_mode_0644",
     [](scene& s) {
         s.file = s.dir + "/old.txt";
         fat_image::run("echo old > " + quote(s.file) + " && chmod 0644 " + quote(s.file));
     },
     0, "", S_IFREG, 0644},
    {"an_existing_file_with_mode_0604",
     [](scene& s) {
         s.file = s.dir + "/old.txt";
         fat_image::run("echo old > " + quote(s.file) + " && chmod 0604 " + quote(s.file));
     },
     0, "", S_IFREG, 0604},
    {"a_new_file_under_umask_022", [](scene& s) { s.file = s.dir + "/new.txt"; }, 0, "", S_IFREG,
     0644},
    {"a_new_file_under_umask_027",
     [](scene& s) {
         s.file = s.dir + "/new.txt";
         s.umask_value = 027;
     },
     0, "", S_IFREG, 0640},
    // Names as long as a folder takes: the temporary name beside them must fit too.
    {"a_new_file_with_a_250_byte_name",
     [](scene& s) { s.file = s.dir + "/" + std::string(246, 'n') + ".txt"; }, 0, "", S_IFREG, 0644},
    {"an_existing_file_with_a_255_byte_name",
     [](scene& s) {
         s.file = s.dir + "/" + std::string(251, 'o') + ".txt";
         fat_image::run("echo old > " + quote(s.file) + " && chmod 0604 " + quote(s.file));
     },
     0, "", S_IFREG, 0604},
};

std::string filled(std::string text, const scene& s) {
    for (const auto& [word, value] : {std::pair<std::string, std::string>{"FILE", s.file},
                                      {"VOLUME", s.volume_name},
                                      {"LOOP", s.loop}}) {
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at)) {
            text.replace(at, word.size(), value);
            at += value.size();
        }
    }
    return text;
}

class BackupTargets : public ::testing::TestWithParam<target_case> {};

TEST_P(BackupTargets, RefusedOrWrittenWithoutTouchingTheVolume) {
    const target_case& c = GetParam();
    scene s;
    s.dir = fs::canonical(fat_image::temp_dir("backup-targets")).string();
    s.image = s.dir + "/card.img";
    ASSERT_EQ(fat_image::make(s.image, 40000, 1, "-n CARD -i 1A2B3C4D").status, 0);
    ASSERT_TRUE(fat_image::mark_bad(s.image, {3000, 3001, 5000}));
    s.volume = s.image;
    s.media.push_back(s.image);
    c.make(s);
    if (!s.skip.empty()) {
        GTEST_SKIP() << s.skip;
    }
    std::vector<std::vector<uint8_t>> before;
    for (const std::string& medium : s.media) {
        before.push_back(fat_image::read_all(medium));
    }

    const mode_t saved_umask = ::umask(s.umask_value);
    const cli_runner::result r = cli_runner::run({"backup", s.volume, s.file}, s.dir);
    ::umask(saved_umask);

    EXPECT_EQ(r.status, c.status) << r.err_text;
    if (c.status != 0) {
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.back(), "quorvane-cli: " + filled(c.refusal, s)) << r.err_text;
    }
    for (size_t i = 0; i < s.media.size(); ++i) {
        EXPECT_TRUE(fat_image::read_all(s.media[i]) == before[i]) << s.media[i] << " changed";
    }
    struct stat after {};
    ASSERT_EQ(::lstat(s.file.c_str(), &after), 0) << s.file;
    EXPECT_EQ(after.st_mode & S_IFMT, c.type_after);
    if (c.mode_after != 0) {
        EXPECT_EQ(after.st_mode & 07777, c.mode_after);
    }
    if (c.status == 0 && c.type_after == S_IFREG) {
        const auto text = fat_image::split_lines(fat_image::run("cat " + quote(s.file)).output);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.front(), backup_head);
        EXPECT_EQ(text.back(), "5000-5000");
    }
    // No temporary file is left beside FILE.
    for (const auto& entry : fs::directory_iterator(s.dir)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
            << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, BackupTargets, ::testing::ValuesIn(target_cases),
                         [](const testing::TestParamInfo<target_case>& info) {
                             return std::string(info.param.name);
                         });

// A FIFO that another process reads gets the backup through it and stays a FIFO.
TEST(BackupToFifo, TheReaderGetsTheBackupAndTheFifoStays) {
    const std::string dir = fs::canonical(fat_image::temp_dir("backup-fifo")).string();
    const std::string image = dir + "/card.img";
    ASSERT_EQ(fat_image::make(image, 40000, 1, "-n CARD -i 1A2B3C4D").status, 0);
    ASSERT_TRUE(fat_image::mark_bad(image, {3000, 3001, 5000}));
    const std::vector<uint8_t> before = fat_image::read_all(image);
    const std::string fifo = dir + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0620), 0);
    ASSERT_EQ(::chmod(fifo.c_str(), 0620), 0);

    // A read end of our own keeps the pipe (and what was written to it) alive
    // whatever becomes of the name, so a writer opened through it can always
    // let the reader end; we never read from it.
    const int kept = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(kept, 0);
    // The reader: a process of its own, cat, which blocks in open until a writer comes.
    const std::string received = dir + "/received.txt";
    std::atomic<bool> read{false};
    std::thread reader([&] {
        fat_image::run("cat " + quote(fifo) + " > " + quote(received));
        read = true;
    });
    const cli_runner::result r = cli_runner::run({"backup", image, fifo}, dir);
    // The tool has closed its end; until cat has read to the end, a writer of
    // our own, opened and closed, wakes it and then gives it the end of data.
    const std::string pipe_end = "/proc/self/fd/" + std::to_string(kept);
    while (!read) {
        const int release = ::open(pipe_end.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (release >= 0) {
            ::close(release);
        }
        std::this_thread::yield();
    }
    reader.join();
    ::close(kept);

    EXPECT_EQ(r.status, 0) << r.err_text;
    const auto text = fat_image::split_lines(fat_image::run("cat " + quote(received)).output);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.front(), backup_head);
    EXPECT_TRUE(cli_runner::has_line(text, "3000-3001"));
    EXPECT_TRUE(cli_runner::has_line(text, "5000-5000"));
    struct stat after {};
    ASSERT_EQ(::lstat(fifo.c_str(), &after), 0);
    EXPECT_TRUE(S_ISFIFO(after.st_mode));
    EXPECT_EQ(after.st_mode & 07777, 0620u);
    EXPECT_TRUE(fat_image::read_all(image) == before);
}

}  // namespace
