// One medium, one task, whatever name reaches it: a task on an image and a
// task on a loop device of that image exclude each other in both orders (and
// so do IMAGE@N and the partition of a loop device of IMAGE), the refusal
// naming the holder; the lock goes with the first task's volume.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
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
