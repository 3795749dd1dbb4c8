// quorvane-cli driven as a user or a script would: real FAT32 images made by
// mkfs.fat, files put in with mcopy, results judged by fsck.fat.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/refusal_texts.h"
#include "tests/support/cli_runner.h"
#include "tests/support/fat_image.h"
#include "tests/support/lock_holder.h"
#include "tests/support/loop_device.h"

namespace fs = std::filesystem;

namespace {

struct cli_result {
    int status = -1;
    std::vector<std::string> out;  // standard output, line by line
    std::string err;               // standard error
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs quorvane-cli with the arguments; standard output and error apart.
cli_result run_cli(const std::vector<std::string>& args, const std::string& dir) {
    std::string command = fat_image::quote(QUORVANE_CLI);
    for (const auto& arg : args) {
        command.append(" ").append(fat_image::quote(arg));
    }
    const std::string out_path = dir + "/cli.out";
    const std::string err_path = dir + "/cli.err";
    // A group, so that the runner's own redirection does not mix the two streams.
    std::string grouped = "{ ";
    grouped.append(command);
    grouped.append(" >").append(fat_image::quote(out_path));
    grouped.append(" 2>").append(fat_image::quote(err_path)).append("; }");
    command = std::move(grouped);
    cli_result result;
    result.status = fat_image::run(command).status;
    result.out = fat_image::split_lines(slurp(out_path));
    result.err = slurp(err_path);
    return result;
}

// A FAT32 image with files and bad clusters in several FAT sectors, free
// clusters between them.
class cli_image : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fat_image::temp_dir("cli");
        image = dir + "/vol.img";
        auto made = fat_image::make(image, 40 * 1024);
        ASSERT_EQ(made.status, 0) << made.output;
        auto geo = fat_image::read_layout(image);
        ASSERT_TRUE(geo.has_value());
        layout = *geo;
        files = {{"SMALL.TXT", fat_image::pattern(700, 1)},
                 {"BIG.BIN", fat_image::pattern(300000, 2)}};
        for (const auto& [name, bytes] : files) {
            auto put = fat_image::put_file(image, name, bytes);
            ASSERT_EQ(put.status, 0) << put.output;
        }
        last_cluster = layout.count_of_clusters + 1;
        // 128 entries per FAT sector: these lie in different FAT sectors.
        bad = {5000, 5001, 5002, 9000, 40000, 40127, 40128, last_cluster - 1, last_cluster};
        ASSERT_TRUE(fat_image::mark_bad(image, bad));
        // The entries were changed behind the free count's back: mark it unknown.
        ASSERT_TRUE(fat_image::write_bytes(image, layout.fsinfo_sector * 512 + 488,
                                           {0xFF, 0xFF, 0xFF, 0xFF}));
    }

    int count_bad(int copy = 0) const {
        int n = 0;
        for (uint32_t word : fat_image::read_fat(image, copy)) {
            n += (word & 0x0FFFFFFF) == 0x0FFFFFF7 ? 1 : 0;
        }
        return n;
    }

    void expect_files_intact() const {
        for (const auto& [name, bytes] : files) {
            auto back = fat_image::get_file(image, name);
            ASSERT_TRUE(back.has_value()) << name;
            EXPECT_TRUE(*back == bytes) << name << " differs";
        }
    }

    std::string dir;
    std::string image;
    fat_image::layout layout;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    std::vector<int64_t> bad;
    int64_t last_cluster = 0;
};

TEST_F(cli_image, unmark_frees_every_bad_cluster_and_nothing_else) {
    const std::vector<uint32_t> before = fat_image::read_fat(image);
    ASSERT_EQ(count_bad(), static_cast<int>(bad.size()));

    cli_result r = run_cli({"unmark", image}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_bad(0), 0);
    EXPECT_EQ(count_bad(1), 0);
    EXPECT_TRUE(fat_image::fats_equal(image));

    const std::vector<uint32_t> after = fat_image::read_fat(image);
    ASSERT_EQ(before.size(), after.size());
    for (size_t c = 0; c < before.size(); ++c) {
        if ((before[c] & 0x0FFFFFFF) == 0x0FFFFFF7) {
            EXPECT_EQ(after[c] & 0x0FFFFFFF, 0u) << "cluster " << c;
        } else {
            EXPECT_EQ(after[c], before[c]) << "cluster " << c;
        }
    }
    expect_files_intact();
    auto fsck = fat_image::fsck(image);
    EXPECT_EQ(fsck.status, 0) << fsck.output;

    // A second run finds nothing to do and changes nothing.
    cli_result again = run_cli({"unmark", image}, dir);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(fat_image::read_fat(image), after);
}

TEST_F(cli_image, unmark_writes_the_task_log_to_standard_output) {
    const std::string id = fs::absolute(image).string();
    // Without the automatic backup, whose line names a file of its own.
    cli_result r = run_cli({"unmark", "--no-backup", image}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> expected = {
        "* Parsing task:",
        "1 --mark ; extended command",
        "2 as ; prep",
        "3 good ; state",
        "4 all ; object range (all clusters)",
        "5 on ; prep",
        "6 volume ; location",
        "offset: from beginning of volume",
        "volume(TB): " + id,
        "Success.",
        "* Checking task:",
        "Success.",
        ";2-" + std::to_string(last_cluster) + "\t; clusters are marked as good successfully.",
        ";" + std::to_string(bad.size()) +
            " clusters freed, 0 kept because the file system refers to them, 0 bad marks were in "
            "one FAT copy only",
    };
    EXPECT_EQ(r.out, expected);
}

// Runs quorvane-cli with standard output a pipe whose reading end is closed
// before the tool starts (as "| true" leaves it) and standard error to a
// file: the exit status; -1, after a failure, when a signal ended the tool.
int status_with_closed_output(const std::vector<std::string>& args, const std::string& err_path) {
    int ends[2];
    if (::pipe(ends) != 0) {
        ADD_FAILURE() << "pipe failed";
        return -1;
    }
    ::close(ends[0]);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return -1;
    }
    if (pid == 0) {
        // The tool starts with the signal's default action, as from a shell.
        ::signal(SIGPIPE, SIG_DFL);
        const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(ends[1], 1);
        dup2(err_fd, 2);
        std::vector<std::string> words = args;
        std::string cli = QUORVANE_CLI;
        std::vector<char*> argv{cli.data()};
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        execv(QUORVANE_CLI, argv.data());
        _exit(127);
    }
    ::close(ends[1]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "waitpid failed";
        return -1;
    }
    if (!WIFEXITED(status)) {
        ADD_FAILURE() << "ended by signal " << WTERMSIG(status);
        return -1;
    }
    return WEXITSTATUS(status);
}

// Standard output closed by its reader: a task that writes to the volume
// still runs to its end and writes back durably (both FAT copies, the exact
// free count), and the exit status (141, as for a program a closed pipe
// ends) and the closing line say that the output was lost. A task that only
// reads says the same. Standard error holds that line alone.
TEST_F(cli_image, a_closed_standard_output_does_not_stop_the_task) {
    struct row {
        const char* name;
        std::vector<std::string> args;  // IMAGE and LIST stand for the files
        bool restores;                  // the volume starts unmarked, LIST its backup
        bool writes;
    };
    const std::vector<row> rows = {
        {"unmark", {"unmark", "IMAGE"}, false, true},
        {"run marking good", {"run", "--mark as good all on volume IMAGE"}, false, true},
        {"restore", {"restore", "IMAGE", "LIST"}, true, true},
        {"bad-runs", {"bad-runs", "IMAGE"}, false, false},
    };
    const std::string model = dir + "/model.img";
    const std::string list = dir + "/list.txt";
    ASSERT_EQ(
        fat_image::run("cp " + fat_image::quote(image) + " " + fat_image::quote(model)).status, 0);
    ASSERT_EQ(run_cli({"backup", image, list}, dir).status, 0);
    const std::string lost =
        "quorvane-cli: standard output could not take everything written to it (Broken pipe); "
        "the task ran to its end all the same";
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(
            fat_image::run("cp " + fat_image::quote(model) + " " + fat_image::quote(image)).status,
            0);
        if (r.restores) {
            ASSERT_EQ(run_cli({"unmark", "--no-backup", image}, dir).status, 0);
            ASSERT_EQ(count_bad(), 0);
        }
        std::vector<std::string> args;
        for (std::string word : r.args) {
            for (const auto& [name, path] : {std::pair{"IMAGE", image}, std::pair{"LIST", list}}) {
                if (const size_t at = word.find(name); at != std::string::npos) {
                    word.replace(at, std::string(name).size(), path);
                }
            }
            args.push_back(word);
        }
        const std::string err_path = dir + "/closed.err";
        EXPECT_EQ(status_with_closed_output(args, err_path), 141);
        const std::vector<std::string> err = fat_image::split_lines(slurp(err_path));
        // The work succeeded: the closing line alone, without the trace kept
        // for failures.
        EXPECT_EQ(err, std::vector<std::string>{lost});
        const bool marks_left = !r.writes || r.restores;
        EXPECT_EQ(count_bad(0), marks_left ? static_cast<int>(bad.size()) : 0);
        EXPECT_TRUE(fat_image::fats_equal(image));
        expect_files_intact();
        if (r.writes) {
            // Written back to the end: the exact free count too.
            const auto fsck = fat_image::fsck(image);
            EXPECT_EQ(fsck.status, 0) << fsck.output;
            EXPECT_EQ(fsck.output.find("Free cluster summary"), std::string::npos) << fsck.output;
        }
    }
}

TEST_F(cli_image, bad_runs_lists_each_run_once) {
    cli_result r = run_cli({"bad-runs", image}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> runs;
    for (const auto& line : r.out) {
        if (line.find("\t; bad") != std::string::npos) {
            runs.push_back(line);
        }
    }
    const std::string end = std::to_string(last_cluster);
    const std::vector<std::string> expected = {"5000-5002\t; bad", "9000-9000\t; bad",
                                               "40000-40000\t; bad", "40127-40128\t; bad",
                                               std::to_string(last_cluster - 1) + "-" + end +
                                                   "\t; bad"};
    EXPECT_EQ(runs, expected);
}

// A path longer than the old limits, and a symbolic link to a folder followed
// by "..": the volume is what the kernel opens for the path.
TEST_F(cli_image, long_paths_and_links_name_what_the_kernel_opens) {
    fs::path nested = dir;
    while (nested.string().size() < 300) {
        nested /= std::string(50, 'n');
    }
    fs::create_directories(nested / "inner");
    const std::string moved = (nested / "vol.img").string();
    fs::rename(image, moved);
    image = moved;
    ASSERT_GT(image.size(), 300u);
    // dir/up/.. is nested, not dir: the kernel follows the link first.
    fs::create_directory_symlink(nested / "inner", fs::path(dir) / "up");
    const std::string through_link = dir + "/up/../vol.img";

    cli_result runs = run_cli({"bad-runs", through_link}, dir);
    EXPECT_EQ(runs.status, 0) << runs.err;
    EXPECT_NE(std::find(runs.out.begin(), runs.out.end(), "5000-5002\t; bad"), runs.out.end());

    // The task text's echo names the volume as the kernel resolved it.
    cli_result r = run_cli({"unmark", through_link}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(std::find(r.out.begin(), r.out.end(), "volume(TB): " + image), r.out.end());
    EXPECT_EQ(count_bad(0), 0);
    EXPECT_EQ(count_bad(1), 0);
    expect_files_intact();
}

// Names given relative to the working folder, as typed in a shell. Linux
// has no drive letters: a name like one ("a:", "Z:") is a file, whatever
// verb takes it, and the volume is that file. A name that begins with "-"
// is given after "--", which ends the options.
TEST_F(cli_image, relative_names_are_the_files_they_name) {
    struct row {
        std::vector<std::string> args;
        std::string line;  // a line of standard output ({} stands for the file's path)
    };
    const std::vector<row> rows = {
        {{"bad-runs", "{}"}, "5000-5002\t; bad"},
        {{"info", "{}"}, "Mount point: {}/"},
        {{"list", "{}"}, ""},
        {{"unmark", "--dry-run", "{}"}, "volume(TB): {}"},
        {{"backup", "{}", "backup.txt"}, ""},
    };
    for (const std::string name : {"a:", "Z:", "-lead.img"}) {
        const std::string path = dir + "/" + name;
        fs::copy_file(image, path);
        auto filled = [&](std::string text, const std::string& value) {
            for (size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at)) {
                text.replace(at, 2, value);
                at += value.size();
            }
            return text;
        };
        for (const row& r : rows) {
            std::vector<std::string> args;
            bool names_given = false;
            for (const std::string& arg : r.args) {
                if (arg == "{}" && name[0] == '-' && !names_given) {
                    args.push_back("--");
                    names_given = true;
                }
                args.push_back(filled(arg, name));
            }
            const cli_runner::result got = cli_runner::run(args, dir, dir);
            EXPECT_EQ(got.status, 0) << name << " " << r.args[0] << "\n" << got.err_text;
            if (!r.line.empty()) {
                EXPECT_TRUE(cli_runner::has_line(got.out, filled(r.line, path)))
                    << name << " " << r.args[0] << "\n"
                    << cli_runner::joined(got.out);
            }
        }
    }
}

// A relative path the kernel takes whose absolute path is longer than
// PATH_MAX: every verb works on the file it names (the file is a hard link of
// the fixture's image, so the image shows what was done). A relative path
// too long for the kernel itself is refused with that reason.
TEST_F(cli_image, relative_paths_whose_absolute_path_passes_path_max_work) {
    const size_t length = PATH_MAX - 6;
    std::string folder;
    while (folder.size() + 201 + 9 <= length) {
        folder += (folder.empty() ? "" : "/") + std::string(200, 'd');
    }
    folder += "/" + std::string(length - folder.size() - 9, 'e');
    const std::string name = folder + "/vol.img";
    ASSERT_EQ(name.size(), length);
    ASSERT_GT(dir.size() + 1 + name.size(), static_cast<size_t>(PATH_MAX));
    const auto made =
        fat_image::run("cd " + fat_image::quote(dir) + " && mkdir -p " + fat_image::quote(folder) +
                       " && ln vol.img " + fat_image::quote(name));
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string too_long = folder + "/" + std::string(40, 'z') + ".img";
    ASSERT_GE(too_long.size(), static_cast<size_t>(PATH_MAX));

    struct row {
        std::vector<std::string> args;
        int status;
        std::string part;  // a part of a line of standard output, or of standard error's last
    };
    const std::vector<row> rows = {
        {{"bad-runs", name}, 0, "5000-5002\t; bad"},
        {{"bad-runs", "--json", name}, 0, "5000"},
        {{"info", name}, 0, "File system: FAT32"},
        {{"list", name}, 0, "FAT32"},
        {{"backup", name, folder + "/backup.txt"}, 0, " runs written to "},
        {{"unmark", name}, 0, ";Backup of the bad marks written to "},
        {{"unmark", too_long}, 3, "quorvane-cli: " + too_long + ": File name too long"},
    };
    for (const row& r : rows) {
        const cli_runner::result got = cli_runner::run(r.args, dir, dir);
        EXPECT_EQ(got.status, r.status) << r.args[0] << "\n" << got.err_text;
        const std::vector<std::string> lines =
            r.status == 0 ? got.out
                          : std::vector<std::string>{got.err.empty() ? "" : got.err.back()};
        bool found = false;
        for (const std::string& line : lines) {
            found = found || line.find(r.part) != std::string::npos;
        }
        EXPECT_TRUE(found) << r.args[0] << ": " << r.part << "\n"
                           << cli_runner::joined(got.out) << got.err_text;
    }
    EXPECT_EQ(count_bad(0), 0);
    EXPECT_EQ(count_bad(1), 0);
    expect_files_intact();
    fat_image::run("cd " + fat_image::quote(dir) + " && rm -rf " +
                   fat_image::quote(folder.substr(0, folder.find('/'))));
}

TEST_F(cli_image, run_marks_free_clusters_bad_and_refuses_data) {
    cli_result r = run_cli({"run", "--mark as bad cluster 20000 count 3 on volume " + image}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    for (int64_t c : {20000, 20001, 20002}) {
        EXPECT_EQ(fat_image::read_entry(image, 0, c).value_or(0) & 0x0FFFFFFF, 0x0FFFFFF7u);
        EXPECT_EQ(fat_image::read_entry(image, 1, c).value_or(0) & 0x0FFFFFFF, 0x0FFFFFF7u);
    }
    // The root directory and the files sit at the start of the data region.
    const std::vector<uint32_t> before = fat_image::read_fat(image);
    cli_result refused = run_cli({"run", "--mark as bad clusters 2-100 on volume " + image}, dir);
    EXPECT_EQ(refused.status, 1);
    ASSERT_FALSE(refused.out.empty());
    EXPECT_EQ(refused.out.back(),
              "2-100\t; clusters not touched: least one of items allocated with data");
    EXPECT_EQ(fat_image::read_fat(image), before);
    expect_files_intact();
}

TEST_F(cli_image, tasks_that_change_nothing_or_fail_their_check) {
    struct row {
        std::string task;
        int status;
        std::string last_line;
    };
    const std::vector<row> rows = {
        {"--mark as free all on volume " + image, 0, ""},
        {"--mark as allocated all on volume " + image, 0, ""},
        {"--mark cluster 5 on volume " + image, 2,
         "State not defined (bad, good, free, allocated)"},
        {"--mark as good cluster 10-5 on volume " + image, 2,
         "Incorrect object's range pointed (FROM less then TO)"},
        {"--mark as good cluster 5", 2, "Can't resolve offset (not pointed)"},
        {"--mark as good bogus", 2, "Break on error."},
        {"cluster 5", 1, ""},
    };
    const std::vector<std::string> said = {
        "quorvane-cli: the task text was refused; the task log above says where",
        "quorvane-cli: the task names no command (such as --mark); nothing was done"};
    const std::vector<uint32_t> before = fat_image::read_fat(image);
    for (const auto& row : rows) {
        cli_result r = run_cli({"run", row.task}, dir);
        EXPECT_EQ(r.status, row.status) << row.task << "\n" << r.err;
        if (!row.last_line.empty()) {
            ASSERT_FALSE(r.out.empty()) << row.task;
            EXPECT_EQ(r.out.back(), row.last_line) << row.task;
        }
        EXPECT_EQ(fat_image::read_fat(image), before) << row.task;
        if (row.status != 0) {
            const std::vector<std::string> err = fat_image::split_lines(r.err);
            ASSERT_FALSE(err.empty()) << row.task;
            EXPECT_EQ(err.back(), said[row.status == 2 ? 0 : 1]) << row.task;
        }
    }
}

TEST_F(cli_image, a_volume_that_cannot_be_opened_gives_status_3_and_no_log_line) {
    // Another process holds the image's lock.
    int fd = ::open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const std::vector<uint32_t> before = fat_image::read_fat(image);
    cli_result r = run_cli({"unmark", image}, dir);
    ::close(fd);
    EXPECT_EQ(r.status, 3) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), "Success.");  // the check's, and nothing after it
    EXPECT_NE(r.err.find("ERROR:"), std::string::npos) << r.err;
    EXPECT_EQ(fat_image::read_fat(image), before);
}

TEST(cli, a_volume_that_is_not_fat32_fails_at_mount_with_its_debug_lines) {
    const std::string dir = fat_image::temp_dir("cli-fat16");
    const std::string image = dir + "/fat16.img";
    auto made = fat_image::run("mkfs.fat -F 16 -C " + fat_image::quote(image) + " 20000");
    ASSERT_EQ(made.status, 0) << made.output;
    cli_result r = run_cli({"unmark", image}, dir);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("ERROR:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("{A096DB7B-7B59-48e6-B7B4-2D92D555C4B8}"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ERROR:Cant open windows volume"), std::string::npos) << r.err;
}

TEST(cli, help_names_every_subcommand_and_the_exit_statuses) {
    const std::string dir = fat_image::temp_dir("cli-help");
    for (const std::string sub : {"unmark", "run", "bad-runs"}) {
        cli_result r = run_cli({sub, "--help"}, dir);
        EXPECT_EQ(r.status, 0) << sub;
        std::string all;
        for (const auto& line : r.out) {
            all += line + "\n";
        }
        EXPECT_NE(all.find("130"), std::string::npos) << sub << ":\n" << all;
    }
}

// A 32 GiB sparse image with 4 KiB clusters, about 8.4 million clusters to
// walk; its layout, none after a failure.
std::optional<fat_image::layout> big_image(const std::string& image) {
    auto made = fat_image::make(image, 32LL * 1024 * 1024, 8);
    EXPECT_EQ(made.status, 0) << made.output;
    return made.status == 0 ? fat_image::read_layout(image) : std::nullopt;
}

// Marks the clusters bad in both FAT copies; the entries change behind the
// free count's back, so the count is made unknown.
bool mark_bad_count_unknown(const std::string& image, const fat_image::layout& geo,
                            const std::vector<int64_t>& clusters) {
    return fat_image::mark_bad(image, clusters) &&
           fat_image::write_bytes(image, geo.fsinfo_sector * 512 + 488, {0xFF, 0xFF, 0xFF, 0xFF});
}

// Runs quorvane-cli with the arguments (output to /dev/null), sends it the
// signal as soon as it has the image open (its handler is in place by then)
// and answers its exit status; -1, after a failure, when it never opened the
// image or did not exit on its own.
int status_after_signal(const std::vector<std::string>& args, const std::string& image,
                        int signal) {
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return -1;
    }
    if (pid == 0) {
        int null_fd = ::open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        std::vector<char*> argv;
        std::string cli = QUORVANE_CLI;
        std::vector<std::string> words = args;
        argv.push_back(cli.data());
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        execv(QUORVANE_CLI, argv.data());
        _exit(127);
    }
    const std::string real = fs::canonical(image).string();
    bool opened = false;
    for (int i = 0; i < 20000 && !opened; ++i) {
        std::error_code ec;
        for (const auto& entry :
             fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            std::error_code link_ec;
            if (fs::read_symlink(entry.path(), link_ec).string() == real) {
                opened = true;
                break;
            }
        }
        if (!opened) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    if (!opened) {
        kill(pid, SIGKILL);
    }
    kill(pid, signal);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "waitpid failed";
        return -1;
    }
    if (!opened) {
        ADD_FAILURE() << "the tool never opened " << image;
        return -1;
    }
    if (!WIFEXITED(status)) {
        ADD_FAILURE() << "ended by signal " << WTERMSIG(status);
        return -1;
    }
    return WEXITSTATUS(status);
}

// A signal that asks the tool to stop (Ctrl-C, a service manager's SIGTERM, a
// closed terminal's SIGHUP) during the walk: the walk stops, what was changed
// is written back to both FAT copies, the files are intact, and the exit
// status is 128 + the signal's number.
TEST(cli, a_stop_signal_during_the_walk_cancels_with_its_status) {
    struct row {
        int signal;
        int status;
    };
    const std::vector<row> rows = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const row& r : rows) {
        SCOPED_TRACE("signal " + std::to_string(r.signal));
        const std::string dir = fat_image::temp_dir("cli-cancel");
        const std::string image = dir + "/big.img";
        const std::optional<fat_image::layout> geo = big_image(image);
        ASSERT_TRUE(geo.has_value());
        const int64_t last = geo->count_of_clusters + 1;
        ASSERT_TRUE(mark_bad_count_unknown(image, *geo, {100, last - 1}));
        auto bytes = fat_image::pattern(50000, 3);
        ASSERT_EQ(fat_image::put_file(image, "KEEP.BIN", bytes).status, 0);

        EXPECT_EQ(status_after_signal({"unmark", image}, image, r.signal), r.status);
        EXPECT_TRUE(fat_image::fats_equal(image));
        // The walk ends long before the last cluster.
        EXPECT_EQ(fat_image::read_entry(image, 0, last - 1).value_or(0) & 0x0FFFFFFF, 0x0FFFFFF7u);
        auto back = fat_image::get_file(image, "KEEP.BIN");
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == bytes);
        auto fsck = fat_image::fsck(image);
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        fs::remove_all(dir);
    }
}

// backup and restore stop on a stop signal as the other verbs do, with its
// status: the backup leaves no file behind (nor its temporary one), the
// restore leaves both FAT copies alike and the volume sound.
TEST(cli, backup_and_restore_stop_on_a_stop_signal) {
    const std::string dir = fat_image::temp_dir("cli-cancel-backup");
    const std::string image = dir + "/big.img";
    const std::optional<fat_image::layout> geo = big_image(image);
    ASSERT_TRUE(geo.has_value());
    const int64_t last = geo->count_of_clusters + 1;
    ASSERT_TRUE(mark_bad_count_unknown(image, *geo, {100, 5000000, last - 1}));
    const std::string kept = dir + "/kept.txt";
    ASSERT_EQ(run_cli({"backup", image, kept}, dir).status, 0);
    ASSERT_EQ(run_cli({"unmark", "--no-backup", image}, dir).status, 0);

    const std::string wanted = dir + "/wanted.txt";
    EXPECT_EQ(status_after_signal({"backup", image, wanted}, image, SIGTERM), 143);
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().filename().string().rfind("wanted", 0), std::string::npos)
            << entry.path();
    }

    EXPECT_EQ(status_after_signal({"restore", image, kept}, image, SIGINT), 130);
    EXPECT_TRUE(fat_image::fats_equal(image));
    auto fsck = fat_image::fsck(image);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    fs::remove_all(dir);
}

}  // namespace

namespace {

// A small tmpfs of our own, so that a write into a hole of the image can fail
// for want of space.
class full_tmpfs {
public:
    full_tmpfs() : dir_(fat_image::temp_dir("cli-tmpfs")) {
        mounted_ =
            fat_image::run("mount -t tmpfs -o size=4m tmpfs " + fat_image::quote(dir_)).status == 0;
    }
    ~full_tmpfs() {
        if (mounted_) {
            fat_image::run("umount " + fat_image::quote(dir_));
        }
    }
    bool mounted() const { return mounted_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    bool mounted_ = false;
};

}  // namespace

// The last FAT sector is written back only when the volume is closed; when
// that write fails, the task must not report success. The last cluster is
// marked bad, and the page of the second FAT copy that holds its entry is a
// hole in a full tmpfs, so that only that write fails.
TEST(cli, a_write_back_that_fails_at_the_end_is_not_reported_as_success) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a tmpfs";
    }
    full_tmpfs fs_dir;
    if (!fs_dir.mounted()) {
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    }
    const std::string image = fs_dir.dir() + "/vol.img";
    auto made = fat_image::make(image, 40 * 1024);
    ASSERT_EQ(made.status, 0) << made.output;
    auto geo = fat_image::read_layout(image);
    ASSERT_TRUE(geo.has_value());
    const int64_t last = geo->count_of_clusters + 1;

    // Free the page of the second FAT copy that holds the last entry, then
    // fill the file system, so that writing that page fails.
    const int64_t entry = (geo->reserved_sectors + geo->sectors_per_fat) * 512 + last * 4;
    const int64_t page = entry / 4096 * 4096;
    ASSERT_EQ(fat_image::run("fallocate -p -o " + std::to_string(page) + " -l 4096 " +
                             fat_image::quote(image))
                  .status,
              0);
    fat_image::run("dd if=/dev/zero of=" + fat_image::quote(fs_dir.dir() + "/filler") + " bs=4096");

    cli_result r =
        run_cli({"run", "--mark as bad cluster " + std::to_string(last) + " on volume " + image},
                fat_image::temp_dir("cli-tmpfs-out"));
    EXPECT_EQ(r.status, 4) << r.err;
    ASSERT_GE(r.out.size(), 4u);
    EXPECT_EQ(r.out[r.out.size() - 4], ";" + std::to_string(last) + "-" + std::to_string(last) +
                                           "\t; clusters are marked as bad successfully.");
    EXPECT_EQ(r.out[r.out.size() - 3], ";1 clusters marked bad");
    EXPECT_EQ(r.out[r.out.size() - 2], ";Error {6B0F4C2E-93A1-4D57-8E2B-C41F07D9A3E5}");
    EXPECT_EQ(r.out.back(), ";Can't write back the FAT");
}

// The same work on a block device: a loop device over an image.
TEST(cli, unmark_on_a_loop_device_and_refusal_while_it_is_held) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for loop devices";
    }
    const std::string dir = fat_image::temp_dir("cli-loop");
    const std::string image = dir + "/vol.img";
    ASSERT_EQ(fat_image::make(image, 40 * 1024).status, 0);
    auto geo = fat_image::read_layout(image);
    ASSERT_TRUE(geo.has_value());
    ASSERT_TRUE(fat_image::mark_bad(image, {777, 30000}));
    ASSERT_TRUE(
        fat_image::write_bytes(image, geo->fsinfo_sector * 512 + 488, {0xFF, 0xFF, 0xFF, 0xFF}));
    auto bytes = fat_image::pattern(20000, 4);
    ASSERT_EQ(fat_image::put_file(image, "KEEP.BIN", bytes).status, 0);

    {
        loop_device loop(image);
        if (loop.device().empty()) {
            GTEST_SKIP() << "loop devices are not available here: " << loop.error();
        }
        // While the image is attached, the image file itself is refused.
        cli_result on_image = run_cli({"unmark", image}, dir);
        EXPECT_EQ(on_image.status, 3) << on_image.err;

        // Another program holds the device exclusively: refused, nothing changed.
        const int held = ::open(loop.device().c_str(), O_RDONLY | O_EXCL);
        ASSERT_GE(held, 0);
        cli_result refused = run_cli({"unmark", loop.device()}, dir);
        ::close(held);
        EXPECT_EQ(refused.status, 3) << refused.err;
        EXPECT_NE(refused.err.find("ERROR:"), std::string::npos) << refused.err;

        cli_result r = run_cli({"unmark", loop.device()}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_GE(r.out.size(), 2u);
        EXPECT_EQ(r.out[r.out.size() - 2], ";2-" + std::to_string(geo->count_of_clusters + 1) +
                                               "\t; clusters are marked as good successfully.");
        EXPECT_EQ(r.out.back(),
                  ";2 clusters freed, 0 kept because the file system refers to them, 0 bad marks "
                  "were in one FAT copy only");
    }
    EXPECT_EQ(fat_image::read_entry(image, 0, 777).value_or(1) & 0x0FFFFFFF, 0u);
    EXPECT_EQ(fat_image::read_entry(image, 1, 30000).value_or(1) & 0x0FFFFFFF, 0u);
    EXPECT_TRUE(fat_image::fats_equal(image));
    auto back = fat_image::get_file(image, "KEEP.BIN");
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == bytes);
    auto fsck = fat_image::fsck(image);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
}

namespace {

// A process that holds a file open for reading and writing (as mcopy does,
// without any lock) until the object goes.
class writer_process {
public:
    explicit writer_process(const std::string& path) {
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = ::open(path.c_str(), O_RDWR);
            if (fd < 0) {
                _exit(126);
            }
            execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~writer_process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    writer_process(const writer_process&) = delete;
    writer_process& operator=(const writer_process&) = delete;

    pid_t pid() const { return pid_; }
    // True once the process runs "sleep" with the file open.
    bool ready(const std::string& path) const {
        const std::string real = fs::canonical(path).string();
        for (int i = 0; i < 5000; ++i) {
            std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
            std::string name;
            std::getline(comm, name);
            std::error_code ec;
            if (name == "sleep") {
                for (const auto& entry :
                     fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
                    std::error_code link_ec;
                    if (fs::read_symlink(entry.path(), link_ec).string() == real) {
                        return true;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace

// Another program keeps the image open for writing without a lock: both the
// marking and the listing are refused, naming that program, and nothing changes.
TEST_F(cli_image, a_volume_another_program_writes_is_refused_naming_it) {
    const std::string before = slurp(image);
    writer_process writer(image);
    ASSERT_GT(writer.pid(), 0);
    ASSERT_TRUE(writer.ready(image));
    const std::string named = "sleep (pid " + std::to_string(writer.pid()) + ")";
    for (const std::string command : {"unmark", "bad-runs"}) {
        cli_result r = run_cli({command, image}, dir);
        EXPECT_EQ(r.status, 3) << command << "\n" << r.err;
        EXPECT_NE(r.err.find("{A19E758C-6637-48D1-8A41-27CF7AC81F49}\n"
                             "ERROR:Volume is open for writing by another program\n" +
                             named + "\n"),
                  std::string::npos)
            << command << "\n"
            << r.err;
    }
    EXPECT_TRUE(slurp(image) == before) << "the image changed";
}

namespace {

// A FAT file system served by fusefat from a device, mounted read-write at a
// folder until the object goes.
class fusefat_mount {
public:
    fusefat_mount(const std::string& device, const std::string& mount_point)
        : mount_point_(mount_point) {
        fs::create_directories(mount_point);
        auto started = fat_image::run("fusefat -o rw+ " + fat_image::quote(device) + " " +
                                      fat_image::quote(mount_point) + " 2>&1");
        if (started.status != 0) {
            error_ = started.output;
            return;
        }
        mounted_ = true;
        // The daemon is the fusefat process holding the device.
        for (int i = 0; i < 5000 && daemon_ <= 0; ++i) {
            daemon_ = fusefat_holding(device);
            if (daemon_ <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    ~fusefat_mount() {
        if (mounted_) {
            fat_image::run("umount " + fat_image::quote(mount_point_));
        }
        // Wait until the daemon has let go of the device.
        for (int i = 0; daemon_ > 0 && i < 5000 && kill(daemon_, 0) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    fusefat_mount(const fusefat_mount&) = delete;
    fusefat_mount& operator=(const fusefat_mount&) = delete;

    bool mounted() const { return mounted_; }
    int daemon() const { return daemon_; }
    const std::string& error() const { return error_; }

private:
    static int fusefat_holding(const std::string& device) {
        std::error_code ec;
        for (const auto& process : fs::directory_iterator("/proc", ec)) {
            std::ifstream comm(process.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name != "fusefat") {
                continue;
            }
            std::error_code fd_ec;
            for (const auto& fd : fs::directory_iterator(process.path() / "fd", fd_ec)) {
                std::error_code link_ec;
                if (fs::read_symlink(fd.path(), link_ec).string() == device) {
                    return std::atoi(process.path().filename().c_str());
                }
            }
        }
        return -1;
    }

    std::string mount_point_;
    std::string error_;
    bool mounted_ = false;
    int daemon_ = -1;
};

}  // namespace

// A FUSE file system's daemon opens the device for writing without O_EXCL, so
// the kernel refuses nothing: the device and the mount point are both refused
// as mounted at the mount point, as a kernel mount is.
TEST(cli, a_device_served_by_a_fuse_daemon_is_refused_as_mounted) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for loop devices and FUSE mounts";
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "/dev/fuse is not available here";
    }
    if (fat_image::run("command -v fusefat").status != 0) {
        GTEST_SKIP() << "fusefat is not installed (scripts/setup.sh installs it)";
    }
    const std::string dir = fat_image::temp_dir("cli-fuse");
    const std::string image = dir + "/vol.img";
    ASSERT_EQ(fat_image::make(image, 40 * 1024).status, 0);
    ASSERT_TRUE(fat_image::mark_bad(image, {777, 30000}));
    const std::vector<uint32_t> fat0 = fat_image::read_fat(image, 0);
    const std::vector<uint32_t> fat1 = fat_image::read_fat(image, 1);
    {
        loop_device loop(image);
        if (loop.device().empty()) {
            GTEST_SKIP() << "loop devices are not available here: " << loop.error();
        }
        const std::string mount_point = dir + "/mnt";
        fusefat_mount mount(loop.device(), mount_point);
        if (!mount.mounted()) {
            GTEST_SKIP() << "fusefat cannot mount here: " << mount.error();
        }
        ASSERT_GT(mount.daemon(), 0) << "no fusefat process holds " << loop.device();
        for (const std::string& volume : {loop.device(), mount_point, mount_point + "/"}) {
            cli_result r = run_cli({"unmark", volume}, dir);
            EXPECT_EQ(r.status, 3) << volume << "\n" << r.err;
            EXPECT_NE(r.err.find("{717EA22F-B3D2-4b1f-9A91-AC53A6CB0969}\n"
                                 "ERROR:Volume is mounted\n" +
                                 mount_point + "\n"),
                      std::string::npos)
                << volume << "\n"
                << r.err;
        }
    }
    EXPECT_EQ(fat_image::read_fat(image, 0), fat0);
    EXPECT_EQ(fat_image::read_fat(image, 1), fat1);
}

namespace {

// Runs quorvane-cli as another user (uid and gid given), its output in dir.
cli_result run_cli_as(uid_t uid, gid_t gid, const std::vector<std::string>& args,
                      const std::string& dir) {
    const std::string out_path = dir + "/cli-user.out";
    const std::string err_path = dir + "/cli-user.err";
    cli_result result;
    const pid_t pid = fork();
    if (pid < 0) {
        return result;
    }
    if (pid == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(125);
        }
        // The group first: without root, it could no longer be changed.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            _exit(126);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(QUORVANE_CLI));
        for (const auto& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(QUORVANE_CLI, argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    result.out = fat_image::split_lines(slurp(out_path));
    result.err = slurp(err_path);
    return result;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

const std::string read_only_lines =
    "{E3CD8399-271D-42A7-AEB6-60DD4CE7D08F}\nERROR:Volume is read-only\n";

}  // namespace

// A user who may read the image but not write it lists its bad runs; a
// marking is refused as read-only before anything is read.
TEST_F(cli_image, a_user_who_can_only_read_lists_but_cannot_mark) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the tool as another user";
    }
    const uid_t nobody = 65534;
    ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    // Every folder above must let that user through.
    for (fs::path up = fs::path(dir); up != up.root_path(); up = up.parent_path()) {
        struct stat info {};
        ASSERT_EQ(::stat(up.c_str(), &info), 0);
        if ((info.st_mode & S_IXOTH) == 0) {
            GTEST_SKIP() << up << " cannot be passed by other users";
        }
    }
    const std::string before = slurp(image);

    cli_result runs = run_cli_as(nobody, nobody, {"bad-runs", image}, dir);
    EXPECT_EQ(runs.status, 0) << runs.err;
    EXPECT_TRUE(has_line(runs.out, "5000-5002\t; bad")) << runs.err;
    EXPECT_TRUE(has_line(runs.out, "40127-40128\t; bad")) << runs.err;

    cli_result info = run_cli_as(nobody, nobody, {"info", image}, dir);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(has_line(info.out, "File system: FAT32")) << info.err;
    EXPECT_TRUE(has_line(info.out, "Access: read-only")) << info.err;

    cli_result marked = run_cli_as(nobody, nobody, {"unmark", image}, dir);
    EXPECT_EQ(marked.status, 3) << marked.err;
    EXPECT_NE(marked.err.find(read_only_lines), std::string::npos) << marked.err;
    EXPECT_NE(marked.err.find(std::strerror(EACCES)), std::string::npos) << marked.err;
    EXPECT_EQ(marked.err.find("ERROR:ReadSector"), std::string::npos) << marked.err;
    EXPECT_TRUE(slurp(image) == before) << "the image changed";
}

// A device the kernel holds read-only (losetup -r): listing works, marking is
// refused as read-only. While the tool lists, the image keeps its shared lock,
// so a marking on the image itself is refused.
TEST_F(cli_image, a_read_only_loop_device_lists_but_cannot_mark) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for loop devices";
    }
    const std::string before = slurp(image);
    {
        loop_device loop(image, false, true);
        if (loop.device().empty()) {
            GTEST_SKIP() << "loop devices are not available here: " << loop.error();
        }
        cli_result marked = run_cli({"unmark", loop.device()}, dir);
        EXPECT_EQ(marked.status, 3) << marked.err;
        EXPECT_NE(marked.err.find(read_only_lines), std::string::npos) << marked.err;

        cli_result runs = run_cli({"bad-runs", loop.device()}, dir);
        EXPECT_EQ(runs.status, 0) << runs.err;
        EXPECT_TRUE(has_line(runs.out, "9000-9000\t; bad")) << runs.err;
    }
    EXPECT_TRUE(slurp(image) == before) << "the image changed";
}

// Read-only opening keeps the exclusions: a shared lock does not pass another's
// exclusive one, and an image attached to a loop device is still refused.
TEST_F(cli_image, listing_is_still_refused_while_another_holds_the_volume) {
    int fd = ::open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    cli_result locked = run_cli({"bad-runs", image}, dir);
    ::close(fd);
    EXPECT_EQ(locked.status, 3) << locked.err;
    EXPECT_NE(locked.err.find("ERROR:Image is locked by another program"), std::string::npos)
        << locked.err;

    // A shared lock of another reader does not stop a listing.
    fd = ::open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
    cli_result shared = run_cli({"bad-runs", image}, dir);
    ::close(fd);
    EXPECT_EQ(shared.status, 0) << shared.err;

    if (geteuid() == 0) {
        loop_device loop(image);
        if (!loop.device().empty()) {
            cli_result attached = run_cli({"bad-runs", image}, dir);
            EXPECT_EQ(attached.status, 3) << attached.err;
            EXPECT_NE(attached.err.find("ERROR:Image is attached to a loop device"),
                      std::string::npos)
                << attached.err;
            // Held exclusively by another program: the device is refused too.
            const int held = ::open(loop.device().c_str(), O_RDONLY | O_EXCL);
            ASSERT_GE(held, 0);
            cli_result in_use = run_cli({"bad-runs", loop.device()}, dir);
            ::close(held);
            EXPECT_EQ(in_use.status, 3) << in_use.err;
            EXPECT_NE(in_use.err.find("ERROR:Volume is in use by another program"),
                      std::string::npos)
                << in_use.err;
        }
    }
}

namespace {

std::vector<std::string> err_lines(const cli_result& r) {
    return fat_image::split_lines(r.err);
}

}  // namespace

// A path that is not there or cannot be opened: one plain line, status 3, and
// no task text at all.
TEST(cli, a_volume_path_that_cannot_be_opened_is_said_in_one_line) {
    const std::string dir = fat_image::temp_dir("cli-missing");
    const std::string missing = dir + "/card.img";
    for (const std::string command : {"unmark", "bad-runs", "info"}) {
        cli_result r = run_cli({command, missing}, dir);
        EXPECT_EQ(r.status, 3) << command;
        EXPECT_EQ(err_lines(r), std::vector<std::string>{"quorvane-cli: " + missing + ": " +
                                                         std::strerror(ENOENT)})
            << command;
        EXPECT_TRUE(r.out.empty()) << command << ": " << r.out.front();
    }
    if (geteuid() != 0) {
        return;
    }
    // An image its user may not read.
    const std::string image = dir + "/secret.img";
    ASSERT_EQ(fat_image::make(image, 40 * 1024).status, 0);
    ASSERT_EQ(::chmod(image.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    cli_result r = run_cli_as(65534, 65534, {"bad-runs", image}, dir);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(err_lines(r),
              std::vector<std::string>{"quorvane-cli: " + image + ": " + std::strerror(EACCES)});
}

// The task given as several words: each is one word, so a file name with a
// blank needs no quotes of its own.
TEST_F(cli_image, run_takes_each_argument_as_one_word) {
    const std::string spaced = dir + "/my card.img";
    fs::rename(image, spaced);
    image = spaced;
    cli_result r = run_cli({"run", "--mark", "as", "good", "all", "on", "volume", spaced}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.out, "volume(TB): " + spaced)) << r.err;
    EXPECT_EQ(count_bad(0), 0);
    EXPECT_EQ(count_bad(1), 0);
    // One argument is still a whole task text.
    cli_result one =
        run_cli({"run", "--mark as bad cluster 20000 on volume \"" + spaced + "\""}, dir);
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(count_bad(0), 1);
}

// Each refusal ends with one plain sentence after the trace.
TEST_F(cli_image, a_refusal_ends_with_its_sentence) {
    struct row {
        const char* what;
        std::function<void()> damage;
        std::function<void()> repair;
        std::string sentence;
        int status;
    };
    const std::vector<uint8_t> boot = fat_image::read_bytes(image, 0, 512);
    const int64_t size = static_cast<int64_t>(fs::file_size(image));
    int lock_fd = -1;
    const std::vector<row> rows = {
        {"drive number 0", [&] { fat_image::write_bytes(image, 64, {0}); },
         [&] { fat_image::write_bytes(image, 0, boot); },
         "the boot sector's drive number is 0, which this program does not accept", 3},
        {"image cut short", [&] { fs::resize_file(image, size - 512 * 100); },
         [&] { fs::resize_file(image, size); },
         "the image is shorter than its boot sector says: the boot sector gives " +
             std::to_string(size / 512) + " sectors, the image or device holds " +
             std::to_string(size / 512 - 100),
         3},
        {"locked by another",
         [&] {
             lock_fd = ::open(image.c_str(), O_RDONLY);
             ::flock(lock_fd, LOCK_EX | LOCK_NB);
         },
         [&] { ::close(lock_fd); },
         // The test itself holds the lock, and the refusal names it.
         this_process_as_holder() + " holds the image's lock (another task may be running on it)",
         3},
    };
    for (const row& r : rows) {
        r.damage();
        cli_result result = run_cli({"unmark", image}, dir);
        r.repair();
        EXPECT_EQ(result.status, r.status) << r.what << "\n" << result.err;
        const std::vector<std::string> lines = err_lines(result);
        ASSERT_GE(lines.size(), 2u) << r.what;
        EXPECT_EQ(lines.back(), "quorvane-cli: " + r.sentence) << r.what;
        // Before it, the trace.
        EXPECT_EQ(lines[lines.size() - 2].rfind("quorvane-cli: ", 0), std::string::npos) << r.what;
    }
    // A task that does its work says nothing more.
    cli_result done = run_cli({"bad-runs", image}, dir);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.err.find("quorvane-cli: "), std::string::npos) << done.err;
}

// A sector range over data is refused as a cluster range is: status 1.
TEST_F(cli_image, a_refused_sector_range_exits_1) {
    const std::vector<uint32_t> before = fat_image::read_fat(image);
    const int64_t first = static_cast<int64_t>(layout.first_data_sector);
    cli_result r = run_cli({"run", "--mark as bad sectors " + std::to_string(first) + "-" +
                                       std::to_string(first + 40) + " on volume " + image},
                           dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(err_lines(r).back(), std::string("quorvane-cli: ") + range_refused_sentence) << r.err;
    EXPECT_EQ(fat_image::read_fat(image), before);
}

TEST(cli, version_names_the_project_version) {
    const std::string dir = fat_image::temp_dir("cli-version");
    cli_result r = run_cli({"--version"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::vector<std::string>{std::string("quorvane-cli ") + QUORVANE_VERSION});
}
