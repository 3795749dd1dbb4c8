// Jobs asked for directly with create_job: the bad-run job against the task
// listing of the same image, a request naming no job, and the opening.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/command_line_split.h"
#include "engine/wide_text.h"
#include "task/task_runner.h"
#include "tests/support/fat_image.h"
#include "tests/support/log_capture.h"

namespace {

constexpr uint32_t bad_word = 0x0FFFFFF7;

class job_requests : public ::testing::Test {
protected:
    void SetUp() override {
        image = fat_image::temp_dir("job-requests") + "/vol.img";
        auto made = fat_image::make(image, 40 * 1024);
        ASSERT_EQ(made.status, 0) << made.output;
        const auto layout = fat_image::read_layout(image);
        ASSERT_TRUE(layout.has_value());
        geometry = *layout;
        ASSERT_TRUE(fat_image::mark_bad(image, {300, 301, 30000}));
    }

    job_request request(bad_mark_job job) const {
        job_request asked;
        asked.volume_id = from_utf8(image);
        asked.settings.job = job;
        asked.settings.output = std::make_shared<bad_mark_output>();
        return asked;
    }

    // Runs the task to its end: its result, and its task-log lines.
    static int64_t run(std::unique_ptr<Ttask_mark> task, std::vector<std::string>& lines) {
        log_capture log;
        EXPECT_NE(task, nullptr);
        if (!task) {
            return -1000;
        }
        resume_task(*task);
        wait_for_task(*task);
        EXPECT_TRUE(task_finished(*task));
        lines = log.lines();
        return task->result.load();
    }

    std::string image;
    fat_image::layout geometry;
};

// The bad-run job with its run lines says what the task listing says (once
// the listing has been checked), line for line, and leaves the same runs for
// its caller; without run lines only the count line stays, and a request
// without a log writes none. Each row adds marks to those before it.
TEST_F(job_requests, the_bad_run_job_matches_the_task_listing) {
    struct mark {
        int copy;
        int64_t cluster;
        uint32_t word;
    };
    struct row {
        const char* name;
        std::vector<mark> marks;
        std::vector<cluster_run> runs;
    };
    const int64_t last = geometry.count_of_clusters + 1;
    const std::vector<row> rows = {
        {"marked_in_both_copies", {}, {{300, 301}, {30000, 30000}}},
        {"a_mark_in_the_second_copy_only", {{1, 302, bad_word}}, {{300, 302}, {30000, 30000}}},
        // 128 entries to a FAT sector: the run crosses from one to the next.
        {"a_run_across_two_fat_sectors",
         {{0, 127, bad_word}, {1, 128, bad_word}},
         {{127, 128}, {300, 302}, {30000, 30000}}},
        // The top four bits of an entry are not part of its value.
        {"reserved_bits_set",
         {{1, 40000, 0xFFFFFFF7}},
         {{127, 128}, {300, 302}, {30000, 30000}, {40000, 40000}}},
        {"the_last_cluster",
         {{0, last, bad_word}, {1, last, bad_word}},
         {{127, 128}, {300, 302}, {30000, 30000}, {40000, 40000}, {last, last}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (const mark& m : r.marks) {
            ASSERT_TRUE(fat_image::write_entry(image, m.copy, m.cluster, m.word));
        }
        task_options listing;
        listing.pace = false;
        listing.list_bad_runs = true;
        std::vector<std::string> listed;
        ASSERT_EQ(run(create_task(L"j --mark all on volume " + quote_for_split(from_utf8(image)),
                                  listing),
                      listed),
                  0);

        job_request with_lines = request(bad_mark_job::bad_runs);
        with_lines.settings.log_runs = true;
        const std::shared_ptr<bad_mark_output> output = with_lines.settings.output;
        std::vector<std::string> lines;
        ASSERT_EQ(run(create_job(with_lines), lines), 0);
        ASSERT_EQ(lines.size(), r.runs.size() + 1);
        EXPECT_EQ(lines, listed);
        EXPECT_EQ(output->runs, r.runs);
        EXPECT_EQ(output->geometry.first_data_sector, geometry.first_data_sector);
        EXPECT_EQ(output->geometry.sectors_per_cluster, geometry.sectors_per_cluster);
        EXPECT_EQ(output->geometry.clusters, geometry.count_of_clusters);

        std::vector<std::string> count_only;
        ASSERT_EQ(run(create_job(request(bad_mark_job::bad_runs)), count_only), 0);
        EXPECT_EQ(count_only, std::vector<std::string>{listed.back()});

        job_request unlogged = request(bad_mark_job::bad_runs);
        unlogged.log = false;
        const std::shared_ptr<bad_mark_output> counted = unlogged.settings.output;
        std::vector<std::string> none;
        ASSERT_EQ(run(create_job(unlogged), none), 0);
        EXPECT_TRUE(none.empty());
        EXPECT_EQ(counted->runs, r.runs);
    }
}

TEST_F(job_requests, a_request_that_names_no_job_makes_no_task) {
    log_capture log;
    EXPECT_EQ(create_job(request(bad_mark_job::none)), nullptr);
    EXPECT_TRUE(log.lines().empty());
}

// While another reader holds the image (a shared lock, which a writer's
// opening is refused by), the jobs that only read open it and those that
// write are refused; a medium other than the one expected is refused before
// anything is read. Nothing is written either way.
TEST_F(job_requests, which_jobs_open_the_volume_for_reading_only) {
    struct row {
        const char* name;
        bad_mark_job job;
        bool reader_holds_it;
        bool dry_run;
        bool other_serial;
        int64_t result;
    };
    const std::vector<row> rows = {
        {"backup", bad_mark_job::backup, true, false, false, 0},
        {"bad_runs", bad_mark_job::bad_runs, true, false, false, 0},
        {"restore", bad_mark_job::restore, true, false, false, task_result_not_opened},
        {"mark_blocks", bad_mark_job::mark_blocks, true, false, false, task_result_not_opened},
        {"mark_blocks_dry_run", bad_mark_job::mark_blocks, true, true, false, 0},
        {"backup_of_another_medium", bad_mark_job::backup, false, false, true,
         task_result_medium_changed},
        {"restore_of_another_medium", bad_mark_job::restore, false, false, true,
         task_result_medium_changed},
    };
    const std::vector<uint8_t> before = fat_image::read_all(image);
    ASSERT_GT(before.size(), 71u);
    // The boot sector's volume serial number, at byte 67.
    const uint32_t serial =
        static_cast<uint32_t>(before[67]) | static_cast<uint32_t>(before[68]) << 8 |
        static_cast<uint32_t>(before[69]) << 16 | static_cast<uint32_t>(before[70]) << 24;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const int reader = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        if (r.reader_holds_it) {
            ASSERT_EQ(::flock(reader, LOCK_SH | LOCK_NB), 0);
        }
        job_request asked = request(r.job);
        asked.settings.backup_file = "-";
        asked.settings.dry_run = r.dry_run;
        asked.settings.restore_from.runs = {{500, 501}};
        // Free clusters well inside the data region.
        asked.settings.blocks = {
            {geometry.first_data_sector + 1000, geometry.first_data_sector + 1001}};
        asked.settings.block_size = 512;
        if (r.other_serial) {
            asked.expected.serial_number = serial + 1;
        }
        const std::shared_ptr<bad_mark_output> output = asked.settings.output;
        std::vector<std::string> lines;
        EXPECT_EQ(run(create_job(asked), lines), r.result);
        ::close(reader);
        EXPECT_EQ(r.job == bad_mark_job::backup && r.result == 0, !output->backup_text.empty());
    }
    EXPECT_TRUE(fat_image::read_all(image) == before) << "the image changed";
}

}  // namespace
