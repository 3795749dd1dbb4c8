// One medium, one task, whatever name reaches it: a task on an image and a
// task on a loop device of that image exclude each other in both orders (and
// so do IMAGE@N and the partition of a loop device of IMAGE, and the loop
// devices of a chain, one attached to another or to its partition), the
// refusal naming the holder; the lock goes with the first task's volume.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/refusal_texts.h"
#include "engine/wide_text.h"
#include "platform/block_device.h"
#include "tests/support/fat_image.h"
#include "tests/support/lock_holder.h"
#include "tests/support/log_capture.h"
#include "tests/support/loop_device.h"
#include "volume/base_windows_volume.h"

namespace fs = std::filesystem;
using fat_image::quote;

namespace {

struct medium {
    std::string image;     // the image file
    std::string as_image;  // the volume named through the file: IMAGE or IMAGE@1
    std::string as_loop;   // the same volume through a loop device: /dev/loopN or /dev/loopNp1
    std::string loop;      // the loop device
    std::shared_ptr<loop_device> attached;
    std::string skip;
};

// A plain FAT32 image, or a disk image whose partition 1 holds FAT32.
medium make_medium(bool partitioned) {
    medium m;
    const std::string dir = fs::canonical(fat_image::temp_dir("medium-locks")).string();
    m.image = dir + (partitioned ? "/disk.img" : "/card.img");
    const auto made =
        partitioned
            ? fat_image::run("truncate -s 48M " + quote(m.image) +
                             " && echo 'start=2048, size=81920, type=c' | sfdisk -q " +
                             quote(m.image) + " && mkfs.fat -F 32 -s 1 -S 512 --offset 2048 " +
                             quote(m.image) + " 40960")
            : fat_image::make(m.image, 40000);
    EXPECT_EQ(made.status, 0) << made.output;
    m.as_image = partitioned ? m.image + "@1" : m.image;
    return m;
}

// Attaches the image to a loop device (partitions added for a disk image);
// false, with skip set, when that cannot be done here.
bool attach(medium& m, bool partitioned) {
    m.attached = std::make_shared<loop_device>(m.image, partitioned);
    m.loop = m.attached->device();
    if (m.loop.empty()) {
        m.skip = "loop devices are not available here: " + m.attached->error();
        return false;
    }
    m.as_loop = m.loop;
    if (partitioned) {
        m.as_loop = m.loop + "p1";
        if (!fs::exists(m.as_loop)) {
            fat_image::run("partx -a " + quote(m.loop));
        }
        if (!fs::exists(m.as_loop)) {
            m.skip = m.as_loop + " did not appear";
            return false;
        }
    }
    return true;
}

struct order_case {
    const char* name;
    bool partitioned;
    bool loop_first;  // the first task opens the loop device, the second the image
};

const order_case order_cases[] = {
    {"image_then_loop_device", false, false},
    {"loop_device_then_image", false, true},
    {"image_at_n_then_loop_partition", true, false},
    {"loop_partition_then_image_at_n", true, true},
};

class MediumLocks : public ::testing::TestWithParam<order_case> {};

TEST_P(MediumLocks, TheSecondTaskIsRefusedNamingTheFirst) {
    const order_case& c = GetParam();
    medium m = make_medium(c.partitioned);
    // A task on the image opens before the loop device comes (an attached
    // image is refused anyway); a task on the loop device needs it first.
    auto first = std::make_unique<kr_base_windows_volume>();
    if (c.loop_first) {
        if (!attach(m, c.partitioned)) {
            GTEST_SKIP() << m.skip;
        }
        ASSERT_EQ(first->open_volume(from_utf8(m.as_loop).c_str(), 0), 0) << m.as_loop;
    } else {
        ASSERT_EQ(first->open_volume(from_utf8(m.as_image).c_str(), 0), 0) << m.as_image;
        if (!attach(m, c.partitioned)) {
            GTEST_SKIP() << m.skip;
        }
    }
    const std::string second_name = c.loop_first ? m.as_image : m.as_loop;
    {
        log_capture quiet;
        kr_base_windows_volume second;
        EXPECT_EQ(second.open_volume(from_utf8(second_name).c_str(), 0), -1) << second_name;
        const std::string expected =
            c.loop_first
                ? this_process_as_holder() +
                      " holds the image's lock (another task may be running on it)"
                : this_process_as_holder() + " holds the lock of " + m.image +
                      ", the image behind " + m.loop + " (another task may be running on it)";
        // The sentence the command-line tool would close with.
        EXPECT_EQ(refusal_reason_sentence(second.reasons().chosen()), expected);
    }
    EXPECT_EQ(first->close_volume(), 0);
    first.reset();

    // The lock went with the first volume: a task on the loop device now
    // opens (a task on the image still is refused while the device is attached).
    kr_base_windows_volume again;
    EXPECT_EQ(again.open_volume(from_utf8(m.as_loop).c_str(), 0), 0) << m.as_loop;
    EXPECT_EQ(again.close_volume(), 0);
}

INSTANTIATE_TEST_SUITE_P(Orders, MediumLocks, ::testing::ValuesIn(order_cases),
                         [](const testing::TestParamInfo<order_case>& info) {
                             return std::string(info.param.name);
                         });

// A loop device attached to another loop device, or to a partition of one,
// reads the same image: its tasks and those of the device below exclude each
// other in both orders, the refusal naming the holder and the image at the
// end of the chain, and the lock goes with the first task's volume.
struct stacked_case {
    const char* name;
    bool partitioned;   // a disk image, its FAT32 in partition 1
    bool on_partition;  // the upper device is attached to the lower one's partition 1
    bool upper_first;   // the first task opens the upper device
};

const stacked_case stacked_cases[] = {
    {"lower_then_upper", false, false, false},
    {"upper_then_lower", false, false, true},
    {"lower_partition_then_loop_on_it", true, true, false},
    {"loop_on_a_partition_then_the_partition", true, true, true},
    {"lower_partition_then_upper_partition", true, false, false},
    {"upper_partition_then_lower_partition", true, false, true},
};

struct stacked_media {
    medium lower;                        // the image and the loop device on it
    std::shared_ptr<loop_device> upper;  // the loop device on the lower one
    std::string as_lower;                // the volume through the lower device
    std::string as_upper;                // the volume through the upper device
    std::string upper_loop;              // the upper loop device itself
    std::string skip;
};

stacked_media make_stacked(const stacked_case& c) {
    stacked_media s;
    s.lower = make_medium(c.partitioned);
    if (!attach(s.lower, c.partitioned)) {
        s.skip = s.lower.skip;
        return s;
    }
    s.as_lower = s.lower.as_loop;
    const std::string under = c.on_partition ? s.lower.as_loop : s.lower.loop;
    const bool scan = c.partitioned && !c.on_partition;
    s.upper = std::make_shared<loop_device>(under, scan);
    s.upper_loop = s.upper->device();
    if (s.upper_loop.empty()) {
        s.skip = "a loop device cannot be attached to " + under + ": " + s.upper->error();
        return s;
    }
    s.as_upper = s.upper_loop;
    if (scan) {
        s.as_upper = s.upper_loop + "p1";
        if (!fs::exists(s.as_upper)) {
            fat_image::run("partx -a " + quote(s.upper_loop));
        }
        if (!fs::exists(s.as_upper)) {
            s.skip = s.as_upper + " did not appear";
        }
    }
    return s;
}

class StackedLoopLocks : public ::testing::TestWithParam<stacked_case> {};

TEST_P(StackedLoopLocks, TheSecondTaskIsRefusedNamingTheFirstAndTheImage) {
    const stacked_case& c = GetParam();
    stacked_media s = make_stacked(c);
    if (!s.skip.empty()) {
        GTEST_SKIP() << s.skip;
    }
    const std::string first_name = c.upper_first ? s.as_upper : s.as_lower;
    const std::string second_name = c.upper_first ? s.as_lower : s.as_upper;
    const std::string second_loop = c.upper_first ? s.lower.loop : s.upper_loop;
    auto first = std::make_unique<kr_base_windows_volume>();
    ASSERT_EQ(first->open_volume(from_utf8(first_name).c_str(), 0), 0) << first_name;
    {
        log_capture quiet;
        kr_base_windows_volume second;
        EXPECT_EQ(second.open_volume(from_utf8(second_name).c_str(), 0), -1) << second_name;
        EXPECT_EQ(refusal_reason_sentence(second.reasons().chosen()),
                  this_process_as_holder() + " holds the lock of " + s.lower.image +
                      ", the image behind " + second_loop + " (another task may be running on it)");
    }
    EXPECT_EQ(first->close_volume(), 0);
    first.reset();

    kr_base_windows_volume again;
    EXPECT_EQ(again.open_volume(from_utf8(second_name).c_str(), 0), 0) << second_name;
    EXPECT_EQ(again.close_volume(), 0);
}

INSTANTIATE_TEST_SUITE_P(Chains, StackedLoopLocks, ::testing::ValuesIn(stacked_cases),
                         [](const testing::TestParamInfo<stacked_case>& info) {
                             return std::string(info.param.name);
                         });

// The bad clusters of a FAT copy of an image.
std::set<int64_t> bad_clusters_of(const std::string& image, int copy) {
    std::set<int64_t> bad;
    const std::vector<uint32_t> fat = fat_image::read_fat(image, copy);
    for (size_t cluster = 2; cluster < fat.size(); ++cluster) {
        if ((fat[cluster] & 0x0FFFFFFF) == 0x0FFFFFF7) {
            bad.insert(static_cast<int64_t>(cluster));
        }
    }
    return bad;
}

std::set<int64_t> cluster_range(int64_t first, int64_t count) {
    std::set<int64_t> clusters;
    for (int64_t cluster = first; cluster < first + count; ++cluster) {
        clusters.insert(cluster);
    }
    return clusters;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// quorvane-cli restore through /dev/loopA and unmark through /dev/loopB,
// attached to /dev/loopA, started together, twenty times: each time either
// one is refused naming the other as the holder of the image's lock and the
// other did its work alone, or both ran, one after the other; the two FAT
// copies never differ and fsck.fat finds the volume clean.
TEST(StackedLoopRace, RestoreBelowAndUnmarkAboveRunOneAtATime) {
    const std::string dir = fs::canonical(fat_image::temp_dir("stacked-race")).string();
    const std::string model = dir + "/model.img";
    const std::string list = dir + "/list.txt";
    const std::string cli = quote(QUORVANE_CLI);
    ASSERT_EQ(fat_image::make(model, 40000).status, 0);
    // The backup lists 10000 clusters; the volume starts with 2000 others marked.
    const std::set<int64_t> listed = cluster_range(5000, 10000);
    const std::set<int64_t> marked = cluster_range(1000, 2000);
    const std::string prepare =
        cli + " run '--mark as bad cluster 5000 count 10000 on volume " + model + "' && " + cli +
        " backup " + quote(model) + " " + quote(list) + " && " + cli + " unmark --no-backup " +
        quote(model) + " && " + cli + " run '--mark as bad cluster 1000 count 2000 on volume " +
        model + "'";
    const auto prepared = fat_image::run(prepare);
    ASSERT_EQ(prepared.status, 0) << prepared.output;
    ASSERT_EQ(bad_clusters_of(model, 0), marked);
    std::set<int64_t> both = marked;
    both.insert(listed.begin(), listed.end());

    int refusals = 0;
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string image = dir + "/card.img";
        ASSERT_EQ(fat_image::run("cp " + quote(model) + " " + quote(image)).status, 0);
        std::string restore_status;
        std::string unmark_status;
        std::string restore_err;
        std::string unmark_err;
        {
            loop_device lower(image);
            if (lower.device().empty()) {
                GTEST_SKIP() << "loop devices are not available here: " << lower.error();
            }
            loop_device upper(lower.device());
            if (upper.device().empty()) {
                GTEST_SKIP() << "a loop device cannot be attached to " << lower.device() << ": "
                             << upper.error();
            }
            const std::string race =
                cli + " restore " + quote(lower.device()) + " " + quote(list) + " >" +
                quote(dir + "/restore.out") + " 2>" + quote(dir + "/restore.err") +
                " & restore=$!; " + cli + " unmark " + quote(upper.device()) + " >" +
                quote(dir + "/unmark.out") + " 2>" + quote(dir + "/unmark.err") +
                " & unmark=$!; wait $restore; echo $? >" + quote(dir + "/restore.status") +
                "; wait $unmark; echo $? >" + quote(dir + "/unmark.status");
            fat_image::run(race);
            restore_status = file_text(dir + "/restore.status");
            unmark_status = file_text(dir + "/unmark.status");
            restore_err = file_text(dir + "/restore.err");
            unmark_err = file_text(dir + "/unmark.err");
        }
        const std::set<int64_t> bad = bad_clusters_of(image, 0);
        EXPECT_TRUE(fat_image::fats_equal(image)) << "the FAT copies differ";
        const auto fsck = fat_image::fsck(image);
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        const std::string holder = "quorvane-cli (pid ";
        const std::string lock = " holds the lock of " + image + ", the image behind ";
        if (restore_status == "0\n" && unmark_status == "0\n") {
            // Restore, then unmark: nothing marked. Unmark, then restore: the list.
            EXPECT_TRUE(bad.empty() || bad == listed) << bad.size() << " clusters marked bad";
        } else if (restore_status == "0\n" && unmark_status == "3\n") {
            ++refusals;
            EXPECT_NE(unmark_err.find(holder), std::string::npos) << unmark_err;
            EXPECT_NE(unmark_err.find(lock), std::string::npos) << unmark_err;
            EXPECT_EQ(bad, both) << bad.size() << " clusters marked bad";
        } else if (restore_status == "3\n" && unmark_status == "0\n") {
            ++refusals;
            EXPECT_NE(restore_err.find(holder), std::string::npos) << restore_err;
            EXPECT_NE(restore_err.find(lock), std::string::npos) << restore_err;
            EXPECT_TRUE(bad.empty()) << bad.size() << " clusters marked bad";
        } else {
            ADD_FAILURE() << "restore exited " << restore_status << restore_err << "unmark exited "
                          << unmark_status << unmark_err;
        }
    }
    // How often the two met, for the log (std::cout feeds the task log);
    // either outcome is sound.
    std::printf("%d of 20 rounds refused one task\n", refusals);
}

// Read-only tasks share the lock: two listings, one through the image's
// loop device and one through the image, may run side by side as far as the
// lock goes (the image is then refused only because a loop device has it).
TEST(MediumLocksShared, AListingOnTheLoopDeviceDoesNotLockOutAnotherListing) {
    medium m = make_medium(false);
    if (!attach(m, false)) {
        GTEST_SKIP() << m.skip;
    }
    std::unique_ptr<block_device> first;
    {
        device_open_failure failure;
        first = open_device_for_task(m.loop, device_access::read_only, failure);
        ASSERT_TRUE(first) << static_cast<int>(failure.refusal);
    }
    device_open_failure failure;
    EXPECT_FALSE(open_device_for_task(m.image, device_access::read_only, failure));
    EXPECT_EQ(failure.refusal, device_refusal::loop_attached);
    // A marking on the image is refused by the listing's lock, naming it.
    EXPECT_FALSE(open_device_for_task(m.image, device_access::read_write, failure));
    EXPECT_EQ(failure.refusal, device_refusal::locked);
    ASSERT_EQ(failure.lock_holders.size(), 1u);
    EXPECT_EQ(failure.lock_holders[0].id, static_cast<uint64_t>(::getpid()));
}

}  // namespace
