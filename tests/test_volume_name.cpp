// The volume-name queries: which paths name a volume, and by what name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/wide_text.h"
#include "platform/sysfs.h"
#include "platform/volume_name.h"
#include "tests/support/fake_system_tree.h"
#include "tests/support/log_capture.h"

namespace {

namespace fs = std::filesystem;

std::optional<std::string> query(const std::string& path) {
    std::wstring name = L"untouched";
    const bool answered = volume_name_for_mount_point(from_utf8(path), name);
    EXPECT_EQ(volume_information(from_utf8(path)), answered) << path;
    if (!answered) {
        EXPECT_EQ(name, L"untouched") << path;
        return std::nullopt;
    }
    return to_utf8(name);
}

// A temporary folder with an image, a folder mounted (in a fake mount table)
// from a device, and a folder whose name holds a blank.
class volume_name_queries : public testing::Test {
protected:
    void SetUp() override {
        image_ = tree_.file("disk.img", std::string(512, '\0'));
        mounted_ = dir_ / "mnt";
        spaced_ = dir_ / "usb stick";
        overmounted_ = dir_ / "over";
        tmpfs_ = dir_ / "tmp";
        for (const fs::path& folder : {mounted_, spaced_, overmounted_, tmpfs_}) {
            fs::create_directory(folder);
        }
        std::ofstream table(tree_.proc() / "self" / "mountinfo");
        table << "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
              << "40 22 8:17 / " << mounted_.string()
              << " rw,relatime shared:2 - vfat /dev/sdb1 rw,fmask=0022\n"
              << "41 22 8:33 / " << dir_.string()
              << "/usb\\040stick rw - vfat /dev/disk\\040by\\040label rw\n"
              << "42 22 8:49 / " << overmounted_.string() << " rw - vfat /dev/sdd1 rw\n"
              << "43 42 8:50 / " << overmounted_.string() << " rw - vfat /dev/sde1 rw\n"
              << "44 22 0:30 / " << tmpfs_.string() << " rw shared:5 - tmpfs tmpfs rw\n";
    }

    fake_system_tree tree_{"volume-name"};
    // The image and the mount points are made beside the tree.
    fs::path dir_ = tree_.root();
    fs::path image_, mounted_, spaced_, overmounted_, tmpfs_;
};

TEST_F(volume_name_queries, answer_for_images_and_mount_points) {
    const std::string image = image_.string();
    const std::string relative = "disk.img";
    struct {
        std::string path;
        std::optional<std::string> name;
    } cases[] = {
        {image, image + "/"},
        {image + "/", image + "/"},
        {image + "//", image + "/"},
        {dir_.string() + "/./mnt/../disk.img", image + "/"},
        {mounted_.string(), "/dev/sdb1/"},
        {mounted_.string() + "/", "/dev/sdb1/"},
        {spaced_.string(), "/dev/disk by label/"},
        {overmounted_.string(), "/dev/sde1/"},
        // Mounted from no device.
        {tmpfs_.string(), std::nullopt},
        // A folder that is no mount point, a missing path, an empty one.
        {dir_.string(), std::nullopt},
        {(dir_ / "missing.img").string(), std::nullopt},
        {(dir_ / "missing.img").string() + "/", std::nullopt},
        {"", std::nullopt},
        // Neither a block device nor a regular file.
        {"/dev/null", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(query(c.path), c.name) << c.path;
    }
    const fs::path previous = fs::current_path();
    fs::current_path(dir_);
    EXPECT_EQ(query(relative), image + "/");
    fs::current_path(previous);
}

TEST_F(volume_name_queries, a_symbolic_link_to_a_mount_point_names_its_device) {
    const fs::path link = dir_ / "link";
    fs::create_directory_symlink(mounted_, link);
    EXPECT_EQ(query(link.string()), std::optional<std::string>("/dev/sdb1/"));
}

// The kernel follows a symbolic link before it takes the ".." after it; the
// name is what the kernel opens, not the text with ".." cut away.
TEST_F(volume_name_queries, names_are_what_the_kernel_opens) {
    fs::create_directories(dir_ / "a" / "b");
    const fs::path inner = dir_ / "a" / "inner.img";
    std::ofstream(inner) << std::string(512, '\0');
    fs::create_directory_symlink(dir_ / "a" / "b", dir_ / "up");
    fs::create_symlink(image_, dir_ / "card.img");
    const std::string image = image_.string();
    struct {
        std::string path;
        std::optional<std::string> name;
    } cases[] = {
        {(dir_ / "up" / ".." / "inner.img").string(), inner.string() + "/"},
        {(dir_ / "up" / ".." / ".." / "disk.img").string(), image + "/"},
        // Cutting the text would name dir_/inner.img, which does not exist.
        {(dir_ / "inner.img").string(), std::nullopt},
        {(dir_ / "card.img").string(), image + "/"},
        {(dir_ / "up" / ".." / ".." / "mnt").string(), "/dev/sdb1/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(query(c.path), c.name) << c.path;
    }
}

// Any length the system accepts works; a longer name is refused with a debug
// line that says why.
TEST_F(volume_name_queries, long_names_work_up_to_what_the_system_refuses) {
    fs::path folder = dir_;
    while (folder.string().size() < 300) {
        folder /= std::string(40, 'd');
    }
    fs::create_directories(folder);
    const fs::path image = folder / "disk.img";
    std::ofstream(image) << std::string(512, '\0');
    ASSERT_GT(image.string().size(), 300u);
    {
        log_capture capture;
        EXPECT_EQ(query(image.string()), image.string() + "/");
        EXPECT_TRUE(capture.debug_lines().empty());
    }
    const std::string refused_text = std::strerror(ENAMETOOLONG);
    std::string dots;
    while (dots.size() <= PATH_MAX) {
        dots += "/.";
    }
    const std::vector<std::string> refused = {
        (dir_ / std::string(NAME_MAX + 1, 'n')).string(),  // one component too long
        dots + image.string(),                             // the whole path too long
    };
    for (const std::string& path : refused) {
        log_capture capture;
        EXPECT_EQ(query(path), std::nullopt);
        const std::vector<std::string> lines = capture.debug_lines();
        ASSERT_FALSE(lines.empty()) << path.size();
        for (const std::string& line : lines) {
            EXPECT_EQ(line.rfind("Name refused by the system for its length (", 0), 0u) << line;
            EXPECT_NE(line.find(refused_text), std::string::npos) << line;
        }
    }
}

TEST_F(volume_name_queries, no_mount_table_means_no_mount_points) {
    set_procfs_root((dir_ / "nowhere").string());
    EXPECT_EQ(query(mounted_.string()), std::nullopt);
    EXPECT_EQ(query(image_.string()), image_.string() + "/");
}

TEST(volume_name_devices, a_block_device_answers_with_its_path) {
    std::optional<std::string> device;
    for (const auto& entry : fs::directory_iterator("/dev")) {
        struct stat info {};
        if (!entry.is_symlink() && ::stat(entry.path().c_str(), &info) == 0 &&
            S_ISBLK(info.st_mode)) {
            device = entry.path().string();
            break;
        }
    }
    if (!device) {
        GTEST_SKIP() << "no block device in /dev";
    }
    EXPECT_EQ(query(*device), *device + "/");
    EXPECT_EQ(query(*device + "/"), *device + "/");
    // A link to the device (as in /dev/disk/by-label) names the device.
    char pattern[] = "/tmp/engine-device-link-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path link = fs::path(pattern) / "by-label";
    fs::create_symlink(*device, link);
    EXPECT_EQ(query(link.string()), *device + "/");
    fs::remove_all(pattern);
}

}  // namespace
