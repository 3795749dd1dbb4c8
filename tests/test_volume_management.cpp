// The volume walk, drive types, mount paths and volume names over fixture
// sysfs and procfs trees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <optional>

#include "engine/wide_text.h"
#include "platform/sysfs.h"
#include "platform/volume_management.h"
#include "platform/volume_name.h"
#include "tests/support/fake_system_tree.h"

namespace fs = std::filesystem;

namespace {

// Devices laid out as the kernel does: disks below devices/virtual/block,
// partitions as folders of their disk, each linked from class/block.
class VolumeManagement : public ::testing::Test {
protected:
    // A whole disk; returns its folder.
    fs::path disk(const std::string& name, uint32_t major, uint32_t minor, int64_t size,
                  int removable = 0) {
        // The removable flag written here is what sets drive_type_removable apart from
        // drive_type_fixed in DriveTypes: sdc, written with 1, and its partition sdc1 come out
        // removable, while sdb, written with 0, leaves sdb1 fixed. Without the class/block link
        // the walk does not list the device.
        const std::string dir = "devices/virtual/block/" + name;
        tree_.block_device(dir, name, major, minor, size);
        tree_.file("sys/" + dir + "/removable", std::to_string(removable) + "\n");
        tree_.file("sys/" + dir + "/ro", "0\n");
        tree_.link_class_block(dir, name);
        return tree_.sys() / dir;
    }

    // Each partition folder sits inside its disk's folder, so a partition has its disk as its
    // parent. That is how sdc1 takes on the removable flag that only sdc's folder carries.
    void partition(const std::string& disk_name, const std::string& name, uint32_t major,
                   uint32_t minor, int number, int64_t size) {
        const std::string dir = "devices/virtual/block/" + disk_name + "/" + name;
        tree_.partition(dir, name, major, minor, number, 2048, size);
        tree_.file("sys/" + dir + "/ro", "0\n");
        tree_.link_class_block(dir, name);
    }

    // This layout drives the walk's expected list. A disk with a partition is listed only through
    // the partition: sdb1 and sdc1 appear, sdb and sdc do not. loop0 is listed because it has a
    // backing file; loop1 is left out. sde is listed even though its size is 0.
    void SetUp() override {
        // A partition and its disk; a loop device with a backing file and one
        // without; a removable disk with a partition; a CD-ROM; an empty card
        // reader (size 0); a RAM disk.
        disk("sdb", 8, 16, 1000000);
        partition("sdb", "sdb1", 8, 17, 1, 900000);
        disk("loop0", 7, 0, 80000);
        // The backing file makes loop0 a backed loop, so the walk takes it. loop1 gets no such
        // file and is missing from every expected list.
        tree_.file("sys/devices/virtual/block/loop0/loop/backing_file", "/home/me/card.img\n");
        disk("loop1", 7, 1, 0);
        disk("sdc", 8, 32, 500000, 1);
        partition("sdc", "sdc1", 8, 33, 1, 400000);
        disk("sr0", 11, 0, 2000000, 1);
        // This empty reader is still walked as "/dev/sde/", but DriveTypes expects
        // drive_type_no_root_dir for it.
        disk("sde", 8, 64, 0, 1);
        disk("ram0", 1, 0, 8192);
        // sdb1 is mounted twice, once at a path with a blank; a folder of it is
        // bind-mounted elsewhere; sdc1 is not mounted.
        tree_.mountinfo(
            "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
            "40 22 8:17 / /media/my\\040card rw,relatime shared:1 - vfat /dev/sdb1 rw,fmask=0022\n"
            "41 22 8:17 / /mnt/x ro,relatime - vfat /dev/sdb1 rw\n"
            "42 22 8:17 /photos /srv/photos rw - vfat /dev/sdb1 rw\n");
        // The image has a blank in its name, so each test that uses it also covers paths with
        // spaces.
        image_ = tree_.file("card image.img", std::string(4096, '\0'));
    }
    // The image list set by set_volume_images outlives a single test, so it is cleared here.
    // Without this, a later test would see images from an earlier one, and
    // NoVolumeAtAllEndsTheWalkBeforeItStarts depends on the list being empty.
    void TearDown() override { set_volume_images({}); }

    // The call is expected to fill the buffer with zero-ended paths followed by a closing zero,
    // for example "/mnt/x/\0\0". The extra slot and the '#' filling mean the loop stops only on
    // zeros the call actually wrote. The value 12345 is there so the tests can see that the call
    // writes the length itself, even when it fails.
    std::vector<std::wstring> path_names(const std::wstring& name, uint32_t length = 260) {
        std::vector<wchar_t> buffer(length + 1, L'#');
        uint32_t returned = 12345;
        last_ok_ = volume_path_names(name.c_str(), buffer.data(), length, &returned);
        last_length_ = returned;
        std::vector<std::wstring> paths;
        if (!last_ok_) {
            return paths;
        }
        const wchar_t* at = buffer.data();
        // Each path starts one character past the end of the one before it. The empty string
        // formed by the closing zero ends the list.
        while (*at != L'\0') {
            paths.emplace_back(at);
            at += paths.back().size() + 1;
        }
        return paths;
    }

    fake_system_tree tree_{"volume-management"};
    fs::path image_;
    bool last_ok_ = false;
    uint32_t last_length_ = 0;
};

// The images named come first, so that a full list never leaves one out.
TEST_F(VolumeManagement, WalkTakesImagesThenPartitionsBareDisksAndBackedLoops) {
    set_volume_images({from_utf8(image_.string())});
    const std::vector<std::wstring> expected = {
        from_utf8(image_.string()) + L"/",
        L"/dev/loop0/",
        L"/dev/ram0/",
        L"/dev/sdb1/",
        L"/dev/sdc1/",
        L"/dev/sde/",
        L"/dev/sr0/",
    };
    // The expected order is the named images first, then the device names in the order listed
    // above.
    EXPECT_EQ(volume_walk_names(), expected);

    // The search hands out the same names one by one.
    wchar_t name[260];
    std::vector<std::wstring> walked;
    // The first call fills name with the first entry, and each later call fills it with the next
    // one until the call returns false. After that the search is closed.
    volume_search* search = find_first_volume(name, 260);
    ASSERT_NE(search, nullptr);
    do {
        walked.emplace_back(name);
    } while (find_next_volume(search, name, 260));
    find_volume_close(search);
    EXPECT_EQ(walked, expected);
}

// The working folder is changed only around set_volume_images, yet the names read later still
// point into the tree. So relative paths are made absolute when the images are set.
// "./sub/../other.img" ends up as root/other.img, although neither sub nor other.img exists.
TEST_F(VolumeManagement, RelativeImagePathsBecomeAbsolute) {
    const fs::path saved = fs::current_path();
    fs::current_path(tree_.root());
    set_volume_images({L"card image.img", L"./sub/../other.img"});
    fs::current_path(saved);
    auto names = volume_walk_names();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], from_utf8(image_.string()) + L"/");
    EXPECT_EQ(names[1], from_utf8((fs::path(tree_.root()) / "other.img").string()) + L"/");
}

TEST_F(VolumeManagement, NoVolumeAtAllEndsTheWalkBeforeItStarts) {
    // With sysfs pointed at a folder that does not exist and no images set (TearDown cleared
    // them), the walk has nothing to return.
    set_sysfs_root((fs::path(tree_.root()) / "empty").string());
    wchar_t name[260];
    EXPECT_EQ(find_first_volume(name, 260), nullptr);
    EXPECT_EQ(logical_drive_mask(), 0u);
}

// A trailing "/" is optional for both devices and images. A whole removable disk is removable just
// like its partition. A missing image or a plain folder is drive_type_no_root_dir, while an
// unknown device name is drive_type_unknown.
TEST_F(VolumeManagement, DriveTypes) {
    const std::wstring image = from_utf8(image_.string());
    struct type_case {
        std::wstring name;
        uint32_t type;
    } cases[] = {
        {L"/dev/sdb1/", drive_type_fixed},
        {L"/dev/sdb1", drive_type_fixed},
        {L"/dev/loop0/", drive_type_fixed},
        {L"/dev/sdc1/", drive_type_removable},
        {L"/dev/sdc/", drive_type_removable},
        {L"/dev/sr0/", drive_type_cdrom},
        {L"/dev/sde/", drive_type_no_root_dir},
        {L"/dev/ram0/", drive_type_ramdisk},
        {L"/dev/gone/", drive_type_unknown},
        {image + L"/", drive_type_fixed},
        {image, drive_type_fixed},
        {L"/no/such/file.img/", drive_type_no_root_dir},
        {from_utf8(tree_.root().string()) + L"/", drive_type_no_root_dir},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(drive_type(c.name.c_str()), c.type) << to_utf8(c.name);
    }
}

// An unmounted device or an image lists only its own name. The mount at /srv/photos has fs_root
// "/photos" rather than "/", so it is left out of sdb1's paths.
TEST_F(VolumeManagement, MountPathsOfMountedAndUnmountedVolumes) {
    const std::wstring image = from_utf8(image_.string());
    struct paths_case {
        std::wstring name;
        std::vector<std::wstring> paths;
    } cases[] = {
        // Each mount of the whole file system, unescaped; not the bind mount of a folder.
        {L"/dev/sdb1/", {L"/media/my card/", L"/mnt/x/"}},
        {L"/dev/sdc1/", {L"/dev/sdc1/"}},
        {image + L"/", {image + L"/"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_names(c.name), c.paths) << to_utf8(c.name);
        EXPECT_TRUE(last_ok_);
    }
}

TEST_F(VolumeManagement, MountPathsThatDoNotFitAskForTheLengthNeeded) {
    // "/media/my card/" (15) + zero, "/mnt/x/" (7) + zero, closing zero.
    const uint32_t needed = 15 + 1 + 7 + 1 + 1;
    path_names(L"/dev/sdb1/", needed - 1);
    EXPECT_FALSE(last_ok_);
    EXPECT_EQ(last_length_, needed);
    path_names(L"/dev/sdb1/", needed);
    EXPECT_TRUE(last_ok_);

    // A name that is no volume fails and sets the reported length to 0, overwriting the preset
    // 12345.
    path_names(L"/dev/gone/");
    EXPECT_FALSE(last_ok_);
    EXPECT_EQ(last_length_, 0u);
}

// /srv/photos is a bind mount of a folder, not of a volume's root. /proc is mounted from device
// 0:21 with source "proc". Neither one names a volume.
TEST_F(VolumeManagement, VolumeNamesAndRootDevices) {
    const std::wstring image = from_utf8(image_.string());
    struct name_case {
        std::wstring path;
        bool found;
        std::wstring name;
    } cases[] = {
        {L"/dev/sdb1/", true, L"/dev/sdb1/"},
        {L"/dev/sdb1", true, L"/dev/sdb1/"},
        {L"/media/my card/", true, L"/dev/sdb1/"},
        {L"/media/my card", true, L"/dev/sdb1/"},
        {L"/srv/photos", false, L""},
        {image, true, image + L"/"},
        {L"/dev/gone/", false, L""},
        {L"/proc", false, L""},
    };
    for (const auto& c : cases) {
        wchar_t buffer[260] = L"";
        EXPECT_EQ(volume_name_for_candidate(c.path.c_str(), buffer, 260), c.found)
            << to_utf8(c.path);
        if (c.found) {
            EXPECT_EQ(std::wstring(buffer), c.name) << to_utf8(c.path);
        }
    }
    // The device comes back without a trailing "/". An unmounted device or an image is its own
    // root device.
    EXPECT_EQ(root_device_of(L"/media/my card"), L"/dev/sdb1");
    EXPECT_EQ(root_device_of(L"/dev/sdc1"), L"/dev/sdc1");
    EXPECT_EQ(root_device_of(image), image);
}

TEST_F(VolumeManagement, MountTableFieldsAndReadOnlyMounts) {
    // The four mountinfo lines come back in file order, so index 1 is the first mount of sdb1.
    // Major and minor are taken from "8:17". Entry 2 has per-mount options "ro" but super options
    // "rw", so read_only follows the per-mount field.
    auto mounts = read_mount_table();
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[1].mount_path, "/media/my card");
    EXPECT_EQ(mounts[1].major, 8u);
    EXPECT_EQ(mounts[1].minor, 17u);
    EXPECT_EQ(mounts[1].source, "/dev/sdb1");
    EXPECT_FALSE(mounts[1].read_only);
    EXPECT_TRUE(mounts[2].read_only);
    EXPECT_EQ(mounts[3].fs_root, "/photos");
}

// Which volume a path names, one answer for the parser's query, the
// catalogue's volume name and root device, and the mount paths listed for the
// volume: device paths, images, mount points with and without "/", links to
// them, a block device node found by its numbers, and a bind mount of a folder
// (no volume's root).
TEST_F(VolumeManagement, EveryCallerGetsTheSameVolumeForAPath) {
    // The mount table is rewritten with folders that really exist under the tree, so the mount
    // points and links can be resolved on disk.
    const fs::path root = fs::path(tree_.root());
    const fs::path card = root / "mnt" / "card";
    const fs::path photos = root / "mnt" / "photos";
    fs::create_directories(card);
    fs::create_directories(photos);
    const std::string whole = "40 22 8:17 / " + card.string() + " rw - vfat /dev/sdb1 rw\n";
    const std::string bind = "42 22 8:17 /photos " + photos.string() + " rw - vfat /dev/sdb1 rw\n";
    tree_.mountinfo("22 1 0:21 / /proc rw,nosuid - proc proc rw\n" + whole + bind);
    fs::create_directory_symlink(card, root / "card-link");
    fs::create_symlink(image_, root / "image-link.img");
    // A device node of sdb1 outside /dev: named by its own path, found by its numbers.
    const fs::path node = root / "nodes" / "card-node";
    fs::create_directories(node.parent_path());
    // Making a block node usually needs privileges. When mknod fails, only the case that needs the
    // node is skipped.
    const bool have_node = ::mknod(node.c_str(), S_IFBLK | 0600, makedev(8, 17)) == 0;
    if (have_node) {
        fs::create_symlink(node, root / "node-link");
    }

    const std::string image = image_.string();
    struct name_case {
        std::string path;
        std::optional<std::string> name;
        bool needs_node;
    } cases[] = {
        {"/dev/sdb1", "/dev/sdb1/", false},
        {"/dev/sdb1/", "/dev/sdb1/", false},
        {image, image + "/", false},
        {image + "/", image + "/", false},
        {(root / "image-link.img").string(), image + "/", false},
        {card.string(), "/dev/sdb1/", false},
        {card.string() + "/", "/dev/sdb1/", false},
        {(root / "card-link").string(), "/dev/sdb1/", false},
        {photos.string(), std::nullopt, false},
        {photos.string() + "/", std::nullopt, false},
        {root.string(), std::nullopt, false},
        {"/proc", std::nullopt, false},
        {"/dev/gone", std::nullopt, false},
        {(root / "node-link").string(), node.string() + "/", true},
    };
    for (const auto& c : cases) {
        if (c.needs_node && !have_node) {
            continue;
        }
        const std::wstring path = from_utf8(c.path);
        std::wstring parser_name;
        const bool parser_found = volume_name_for_mount_point(path, parser_name);
        EXPECT_EQ(parser_found, c.name.has_value()) << c.path;
        EXPECT_EQ(volume_information(path), c.name.has_value()) << c.path;
        wchar_t buffer[260] = L"";
        EXPECT_EQ(volume_name_for_candidate(path.c_str(), buffer, 260), c.name.has_value())
            << c.path;
        if (c.name) {
            EXPECT_EQ(to_utf8(parser_name), *c.name) << c.path;
            EXPECT_EQ(to_utf8(buffer), *c.name) << c.path;
            // The volume lists the whole-volume mount, never the bind mount of a folder.
            const std::vector<std::wstring> mounted = {from_utf8(card.string()) + L"/"};
            const bool is_card =
                *c.name == "/dev/sdb1/" || (have_node && *c.name == node.string() + "/");
            if (is_card) {
                EXPECT_EQ(path_names(from_utf8(*c.name)), mounted) << c.path;
            }
        }
    }
    // The device behind a root: the mounted device for a mount point, else the root itself.
    EXPECT_EQ(root_device_of(from_utf8(card.string())), L"/dev/sdb1");
    // photos is only a bind mount of a folder, so no device stands behind it and the path itself
    // is returned.
    EXPECT_EQ(root_device_of(from_utf8(photos.string())), from_utf8(photos.string()));
    EXPECT_EQ(root_device_of(from_utf8(image)), from_utf8(image));
}

// Only a backslash followed by exactly three octal digits is decoded. "\04" at the end of a field
// and "\9aa" are kept as written.
TEST(MountField, UnescapesOctalSequencesOnly) {
    struct unescape_case {
        const char* field;
        const char* text;
    } cases[] = {
        {"/media/my\\040card", "/media/my card"},
        {"tab\\011here", "tab\there"},
        {"new\\012line", "new\nline"},
        {"back\\134slash", "back\\slash"},
        {"end\\04", "end\\04"},
        {"not\\9aa", "not\\9aa"},
        {"\\040\\040", "  "},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unescape_mountinfo_field(c.field), c.text) << c.field;
    }
}

// "XXXX-XXXX" is read as eight hex digits. A 16-digit id gives its last eight digits, 0x5E6F7081.
// A dash in the wrong place, a digit like "G", a full UUID or an empty string all give 0.
TEST(ProbedNames, SerialNumbersFromVolumeIds) {
    struct uuid_case {
        const char* uuid;
        uint32_t serial;
    } cases[] = {
        {"1234-ABCD", 0x1234ABCD},
        {"0001-abcd", 0x0001ABCD},
        {"1A2B3C4D5E6F7081", 0x5E6F7081},
        {"123-4ABCD", 0},
        {"12G4-ABCD", 0},
        {"3f0e2a9c-1111-4d2b-9a8e-0123456789ab", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serial_from_uuid(c.uuid), c.serial) << c.uuid;
    }
}

// FAT12 and FAT16 are both shown as "FAT", while FAT32 keeps its own name. For exfat and ntfs the
// version plays no part in the shown cases.
TEST(ProbedNames, FileSystemNamesAsUsersKnowThem) {
    struct name_case {
        const char* type;
        const char* version;
        const char* name;
    } cases[] = {
        {"vfat", "FAT32", "FAT32"}, {"vfat", "FAT16", "FAT"}, {"vfat", "FAT12", "FAT"},
        {"exfat", "1.0", "exFAT"},  {"ntfs", "", "NTFS"},     {"ext4", "1.0", "ext4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_system_name(c.type, c.version), c.name) << c.type << " " << c.version;
    }
}

}  // namespace
