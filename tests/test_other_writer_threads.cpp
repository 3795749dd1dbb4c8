// Another program writing the volume while a task is paused: mtools takes no
// lock on an image, so mcopy can add a file under a running unmark. The task,
// resumed, must notice that a FAT sector it holds changed on the medium, stop
// without writing anything more, and leave mcopy's new file and chain intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/progress.h"
#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "tests/support/fat_image.h"
#include "tests/support/log_capture.h"
#include "volume/base_windows_volume.h"

namespace {

// The task's progress object, which asks for a pause by itself at its n-th
// position, as if the user had pressed Pause there.
struct pausing_progress : Tprocess {
    int32_t set_position(int64_t position) override {
        if (++calls == pause_at_call) {
            pause_requested.store(1);
        }
        return Tprocess::set_position(position);
    }
    int64_t pause_at_call = -1;
    int64_t calls = 0;
};

bool wait_for(const std::atomic<int32_t>& flag, int32_t value) {
    for (int i = 0; i < 400; ++i) {
        if (flag.load() == value) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

TEST(OtherWriter, McopyDuringAPausedUnmarkStopsTheTask) {
    const std::string dir = fat_image::temp_dir("other-writer");
    const std::string image = dir + "/v.img";
    ASSERT_EQ(fat_image::make(image, 34000, 1).status, 0);
    const std::vector<uint8_t> first_file = fat_image::pattern(3000, 1);
    ASSERT_EQ(fat_image::put_file(image, "A.BIN", first_file).status, 0);
    // One bad cluster in the first FAT sector, where mcopy will write its
    // chain, and one far away, so that the walk must leave the first sector.
    ASSERT_TRUE(fat_image::mark_bad(image, {40, 5000}));
    // The marks were written behind the file system's back: let fsck.fat bring
    // the free count in line, so that any complaint later is the task's.
    fat_image::run("fsck.fat -a " + fat_image::quote(image));
    ASSERT_EQ(fat_image::fsck(image).status, 0);

    pausing_progress progress;  // outlives the volume, as the task's own does
    kr_base_windows_volume volume;
    log_capture capture;
    ASSERT_EQ(volume.open_volume(from_utf8(image).c_str(), 0), 0);
    volume.partition->attach_progress(&progress);
    // The first pass reports once per FAT sector; the second at cluster 40,
    // then at 128 before it leaves the first sector: pause there, with 40
    // freed in the cached sector.
    progress.pause_at_call = (volume.partition->count_of_clusters + 1) / 128 + 1 + 2;

    std::atomic<int32_t> result{1000};
    std::thread worker([&] {
        attach_thread_log();
        const int32_t good = 0;
        const int32_t r = volume.partition->mark_items(1, -1, &good, -1);
        volume.close_volume();
        detach_thread_log();
        result.store(r);
    });
    ASSERT_TRUE(wait_for(progress.paused, 1)) << "the task did not pause";

    const std::vector<uint8_t> new_file = fat_image::pattern(20000, 2);
    const auto copied = fat_image::put_file(image, "NEW.BIN", new_file);
    progress.pause_requested.store(0);
    worker.join();
    ASSERT_EQ(copied.status, 0) << copied.output;

    EXPECT_EQ(result.load(), fat_changed_under_task);
    EXPECT_EQ(volume.partition->write_back_error, fat_changed_under_task);
    const std::vector<std::string> lines = capture.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], ";Error {3F6C2A91-58D4-4E7B-B0A3-9D1E6C4F2875}");
    EXPECT_EQ(lines.back(),
              ";FAT sector 0 changed on the medium during the task: another program is writing "
              "this volume");

    // Nothing of the task reached the medium; mcopy's work is whole.
    for (int copy = 0; copy < 2; ++copy) {
        EXPECT_EQ(fat_image::read_entry(image, copy, 40).value_or(0) & 0x0FFFFFFF, 0x0FFFFFF7u);
        EXPECT_EQ(fat_image::read_entry(image, copy, 5000).value_or(0) & 0x0FFFFFFF, 0x0FFFFFF7u);
    }
    EXPECT_TRUE(fat_image::fats_equal(image));
    EXPECT_EQ(fat_image::get_file(image, "NEW.BIN"), new_file);
    EXPECT_EQ(fat_image::get_file(image, "A.BIN"), first_file);
    const fat_image::command_result check = fat_image::fsck(image);
    EXPECT_EQ(check.status, 0) << check.output;
}

}  // namespace
