// What the command-line tool says when it refuses: each cause has its own
// closing line on standard error and its exit status, and no cause borrows
// another's sentence; the diagnostic trace reaches standard error only on
// request or on failure; labels with control characters stay one line.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/cli_runner.h"
#include "tests/support/fat_image.h"

namespace {

using cli_runner::result;

// Gives an empty string when nothing reached standard error, so a silent run fails the comparison
// with a readable message instead of calling back() on an empty vector.
std::string last_err_line(const result& r) {
    return r.err.empty() ? std::string() : r.err.back();
}

// A FAT32 image with files (clusters 3 on hold data) and one bad cluster.
class cli_refusals : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test works in its own temporary folder, and each path below is built under it, so
        // the refusal sentences can be matched against exact paths.
        dir = fat_image::temp_dir("cli-refusals");
        image = dir + "/vol.img";
        auto made = fat_image::make(image, 40 * 1024);
        ASSERT_EQ(made.status, 0) << made.output;
        auto put = fat_image::put_file(image, "DATA.BIN", fat_image::pattern(200000, 7));
        ASSERT_EQ(put.status, 0) << put.output;
        auto geo = fat_image::read_layout(image);
        ASSERT_TRUE(geo.has_value());
        // FAT32 numbers data clusters from 2, so the last one is count_of_clusters + 1; with 10000
        // clusters the valid range is 2-10001, and that bound appears in the out-of-range
        // sentence.
        last_cluster = static_cast<int64_t>(geo->count_of_clusters) + 1;
        // The bad cluster sits five below the end, away from the data clusters that the "range
        // with data" row hits with 2-100.
        ASSERT_TRUE(fat_image::mark_bad(image, {last_cluster - 5}));
    }

    // Each run goes through cli_runner with the fixture's folder, and the result gives status,
    // stdout and stderr split into lines, plus err_text for failure messages.
    result cli(const std::vector<std::string>& args) const { return cli_runner::run(args, dir); }

    // A sparse image of size_mib MiB partitioned by sfdisk with the script.
    std::string partitioned(const std::string& name, int size_mib, const std::string& script,
                            const std::string& sfdisk_options = "") const {
        const std::string path = dir + "/" + name;
        // The script holds literal backslash-n pairs (written "\\n" in C++), and printf turns them
        // into the line feeds sfdisk reads, one partition per line; truncate first makes a sparse
        // file of the requested size.
        const auto made =
            fat_image::run("truncate -s " + std::to_string(size_mib) + "M " +
                           fat_image::quote(path) + " && printf " + fat_image::quote(script) +
                           " | sfdisk -q " + sfdisk_options + " " + fat_image::quote(path));
        // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions that
        // return void, and this one returns the path.
        EXPECT_EQ(made.status, 0) << made.output;
        return path;
    }

    std::string dir;
    std::string image;
    int64_t last_cluster = 0;
};

// A GPT written for 4096-byte sectors: a protective MBR in sector 0 and the
// GPT header at byte 4096 (LBA 1 of 4096 bytes), none at byte 512.
void write_large_sector_gpt(const std::string& path) {
    // Eight MiB of zeros; only sector 0 and the signature at byte 4096 are filled in, so nothing
    // else in the file looks like a GPT.
    std::vector<uint8_t> bytes(8 * 1024 * 1024, 0);
    // Protective MBR entry: type 0xEE from LBA 1 over the disk.
    bytes[446 + 4] = 0xEE;
    // The classic MBR layout puts the first partition entry at byte 446; offset 8 is its starting
    // LBA, and bytes 12-15 set to all ones make the length cover the whole disk.
    bytes[446 + 8] = 1;
    for (int i = 12; i < 16; ++i) {
        bytes[446 + i] = 0xFF;
    }
    // The 0x55 0xAA pair at the end of sector 0 is the standard MBR boot signature.
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
    const std::string signature = "EFI PART";
    // The GPT signature is written at byte 4096, where a reader using 4096-byte sectors looks for
    // LBA 1; byte 512 stays zero.
    std::copy(signature.begin(), signature.end(), bytes.begin() + 4096);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

TEST_F(cli_refusals, each_cause_has_its_own_sentence_and_status) {
    // A backup of this volume, then the same with another serial number.
    const std::string backup = dir + "/own.txt";
    // The backup must succeed first, because the foreign copy is derived from its text.
    ASSERT_EQ(cli({"backup", image, backup}).status, 0);
    const std::string foreign = dir + "/foreign.txt";
    {
        std::ifstream in(backup);
        std::ofstream out(foreign);
        std::string line;
        while (std::getline(in, line)) {
            // rfind with position 0 acts as a starts-with test, so only the serial header line is
            // swapped and every other line is copied unchanged.
            out << (line.rfind("# serial: ", 0) == 0 ? "# serial: 0BAD-F00D" : line) << "\n";
        }
    }
    const std::string folder = dir + "/folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string fifo = dir + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string ext4 = dir + "/ext4.img";
    ASSERT_EQ(fat_image::run("truncate -s 8M " + fat_image::quote(ext4) + " && mkfs.ext4 -q -F " +
                             fat_image::quote(ext4))
                  .status,
              0);
    // Never created, so any command that opens it meets the operating system's missing-file error.
    const std::string missing = dir + "/missing.img";
    // Partition 2 is extended and holds logical partition 5.
    const std::string extended =
        partitioned("extended.img", 64,
                    "label: dos\\nstart=2048,size=20480,type=c\\nstart=22528,size=40960,type=5\\n"
                    "start=24576,size=20480,type=c\\n");
    const std::string large_gpt = dir + "/gpt4k.img";
    write_large_sector_gpt(large_gpt);
    // The 0xFF byte cannot appear in valid UTF-8, and the expected sentence shows it as the
    // escaped text \xFF.
    const std::string odd_name = dir + "/card\xff.img";
    ASSERT_EQ(
        fat_image::run("cp " + fat_image::quote(image) + " " + fat_image::quote(odd_name)).status,
        0);

    struct row {
        std::string cause;
        std::vector<std::string> args;
        int status;
        std::string line;  // the last line on standard error
    };
    const std::string last = std::to_string(last_cluster);
    // Each row's line must equal the last stderr line exactly, except for the foreign backup,
    // whose line is only a prefix because the volume's own serial follows and can differ between
    // runs.
    std::vector<row> rows = {
        {"out of range",
         {"run", "--mark as bad cluster 2-999999999 on volume " + image},
         1,
         "quorvane-cli: clusters 2-999999999 reach outside the volume, whose clusters are 2-" +
             last + "; nothing was changed"},
        {"another volume's backup",
         {"restore", image, foreign},
         1,
         "quorvane-cli: the backup is of another volume (serial number 0BAD-F00D in the backup, "},
        {"a range with data",
         {"run", "--mark as bad cluster 2-100 on volume " + image},
         1,
         "quorvane-cli: the range was refused because some of it holds data; nothing was "
         "changed"},
        {"a folder",
         {"unmark", folder},
         3,
         "quorvane-cli: " + folder + " is a folder, not a volume nor the mount point of one"},
        {"a FIFO",
         {"unmark", fifo},
         3,
         "quorvane-cli: " + fifo + " is a FIFO (a named pipe), not a volume"},
        {"a FIFO listed",
         {"list", fifo},
         3,
         "quorvane-cli: " + fifo + " is a FIFO (a named pipe), not a volume"},
        {"/dev/zero",
         {"bad-runs", "/dev/zero"},
         3,
         "quorvane-cli: /dev/zero is a character device, not a disk or a volume"},
        {"an ext4 image",
         {"info", ext4},
         1,
         "quorvane-cli: " + ext4 + " holds ext4, not FAT32; this program works only on FAT32"},
        {"a missing image listed",
         {"list", missing},
         3,
         "quorvane-cli: " + missing + ": No such file or directory"},
        {"an extended partition",
         {"unmark", extended + "@2"},
         3,
         "quorvane-cli: " + extended +
             "@2 is an extended partition, which only holds other "
             "partitions; name one of those: " +
             extended + "@5"},
        {"a GPT for 4096-byte sectors",
         {"unmark", large_gpt + "@1"},
         3,
         "quorvane-cli: " + large_gpt +
             " holds a GPT written for 4096-byte sectors; this "
             "program works only on 512-byte sectors"},
        {"a name that is not UTF-8",
         {"unmark", odd_name},
         3,
         "quorvane-cli: " + dir +
             "/card\\xFF.img: the name is not valid UTF-8, which a task "
             "text cannot carry; rename the file or name it through a link whose name is UTF-8"},
        {"an empty --block-size=",
         {"bad-runs", "--format=badblocks", "--block-size=", image},
         2,
         "Run with --help for more information."},
        {"an unknown verb", {"bogus", image}, 2, "Run with --help for more information."},
    };
    // The usage errors' own line, before the hint.
    std::map<std::string, std::string> usage_lines = {
        {"an empty --block-size=", "quorvane-cli: the option --block-size is given an empty value"},
        {"an unknown verb", "quorvane-cli: bogus is not a verb of this tool; the verbs are "},
    };
    // A name that begins with "-" is an unknown option of any verb, said as
    // such (not as a missing argument), with the way to give it as a name.
    const std::vector<std::pair<std::string, std::vector<std::string>>> dash_words = {
        {"unmark", {"unmark", "-lead.img"}},
        {"info", {"info", "-lead.img"}},
        {"bad-runs", {"bad-runs", "--json", "-lead.img"}},
        {"backup", {"backup", "-lead.img", "out.txt"}},
        {"restore", {"restore", image, "-lead.txt"}},
        {"mark-bad", {"mark-bad", "--from", "-blocks.txt", "-lead.img"}},
        {"list", {"list", "-lead.img"}},
    };
    // Each verb gets its own row and its own expected sentence, so the uniqueness check below also
    // covers the unknown-option wording for every verb.
    for (const auto& [verb, args] : dash_words) {
        const std::string cause = "an unknown option of " + verb;
        // Takes the last argument that starts with a single dash; "--from" and "--json" are
        // skipped, and every list above holds exactly one such word, so the search always finds
        // one.
        const std::string word =
            *std::find_if(args.rbegin(), args.rend(), [](const std::string& a) {
                return a.size() > 1 && a[0] == '-' && a.rfind("--", 0) != 0;
            });
        rows.push_back({cause, args, 2, "Run with --help for more information."});
        usage_lines[cause] = "quorvane-cli: " + word + " is not an option of " + verb +
                             "; -- ends the options, so a name that begins with - goes after "
                             "it (" +
                             verb + " -- " + word + ")";
    }
    // The volume's bytes before any refusal; the comparison after the loop shows that none of the
    // refusing commands changed the image.
    const std::vector<uint8_t> before = fat_image::read_all(image);
    std::vector<std::pair<std::string, std::string>> said;  // cause, sentence with paths taken out
    for (const row& r : rows) {
        const result got = cli(r.args);
        EXPECT_EQ(got.status, r.status) << r.cause << "\n" << got.err_text;
        std::string line = last_err_line(got);
        // Usage errors end with the shared hint, so their own sentence is the line just before it,
        // and the run must print nothing on stdout and exactly those two lines on stderr.
        if (const auto usage = usage_lines.find(r.cause); usage != usage_lines.end()) {
            EXPECT_EQ(line, r.line) << r.cause;
            ASSERT_GE(got.err.size(), 2u) << r.cause << "\n" << got.err_text;
            line = got.err[got.err.size() - 2];
            EXPECT_EQ(line.rfind(usage->second, 0), 0u) << r.cause << "\n" << got.err_text;
            EXPECT_EQ(got.out.size(), 0u) << r.cause;
            EXPECT_EQ(got.err.size(), 2u) << r.cause << "\n" << got.err_text;
        } else if (r.cause == "another volume's backup") {
            EXPECT_EQ(line.rfind(r.line, 0), 0u) << line;
            EXPECT_NE(line.find("nothing was restored"), std::string::npos) << line;
        } else {
            EXPECT_EQ(line, r.line) << r.cause << "\n" << got.err_text;
        }
        // Paths are replaced with PATH so that two causes whose sentences differ only in the path
        // they name still count as the same sentence.
        std::string sentence = line;
        for (const std::string& path :
             {odd_name, large_gpt, extended, missing, ext4, fifo, folder, foreign, image, dir}) {
            for (size_t at = sentence.find(path); at != std::string::npos;
                 at = sentence.find(path)) {
                sentence.replace(at, path.size(), "PATH");
            }
        }
        said.emplace_back(r.cause, sentence);
    }
    EXPECT_EQ(fat_image::read_all(image), before);
    // No cause says the sentence of another (the two FIFO rows are one cause,
    // and the two usage errors share the hint, their own lines differ).
    for (size_t i = 0; i < said.size(); ++i) {
        for (size_t j = i + 1; j < said.size(); ++j) {
            // Both FIFO rows share a cause, so their matching sentences are allowed.
            const bool same_cause =
                said[i].first.rfind("a FIFO", 0) == 0 && said[j].first.rfind("a FIFO", 0) == 0;
            // Two usage rows both end with the hint line; their own lines were already checked
            // against different prefixes above.
            const bool both_usage =
                usage_lines.count(said[i].first) != 0 && usage_lines.count(said[j].first) != 0;
            if (!same_cause && !both_usage) {
                EXPECT_NE(said[i].second, said[j].second)
                    << said[i].first << " and " << said[j].first;
            }
        }
    }
    // The old default sentence is said only of the range that holds data.
    for (const auto& [cause, sentence] : said) {
        // "holds data" outside its own row would mean another refusal had fallen back to the data
        // sentence.
        if (cause != "a range with data") {
            EXPECT_EQ(sentence.find("holds data"), std::string::npos) << cause << ": " << sentence;
        }
    }
}

TEST_F(cli_refusals, the_trace_is_shown_on_request_or_on_failure) {
    // This line from the diagnostic trace must appear only when the trace is requested or a
    // command fails.
    const std::string trace_line = "Cant resolve physical media";
    const result quiet = cli({"bad-runs", image});
    EXPECT_EQ(quiet.status, 0) << quiet.err_text;
    // A successful run without a request must leave standard error completely empty, not just free
    // of the trace.
    EXPECT_EQ(quiet.err_text, "");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--trace", "bad-runs", image},
          std::vector<std::string>{"bad-runs", "-v", image}}) {
        const result traced = cli(args);
        EXPECT_EQ(traced.status, 0) << traced.err_text;
        EXPECT_TRUE(cli_runner::has_line(traced.err, trace_line)) << traced.err_text;
        EXPECT_EQ(traced.out, quiet.out);
    }
    // A failure shows the trace before its closing line.
    const result failed = cli({"run", "--mark as bad cluster 2-100 on volume " + image});
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(cli_runner::has_line(failed.err, trace_line)) << failed.err_text;
    ASSERT_FALSE(failed.err.empty());
    // The trace comes first and the tool's own prefixed sentence must still be the final stderr
    // line.
    EXPECT_EQ(failed.err.back().rfind("quorvane-cli: ", 0), 0u) << failed.err_text;
}

TEST_F(cli_refusals, an_unwritable_backup_path_ends_with_its_reason) {
    // The parent folder does not exist, so opening the target fails with the system's reason,
    // which must close the message.
    const std::string target = dir + "/no-such-folder/backup.txt";
    const result r = cli({"backup", image, target});
    // Status 4 separates a write failure from refusals (1), bad targets (3) and usage errors (2).
    EXPECT_EQ(r.status, 4) << r.err_text;
    EXPECT_EQ(last_err_line(r),
              "quorvane-cli: Can't write the backup to " + target + ": No such file or directory");
}

// A name that holds control characters (a terminal's colour or title
// sequence, a line feed) is shown escaped wherever the tool shows it, as list
// and info show a label: in a refusal line, in the task log's echo and in the
// backup's own line. No line of either stream carries a control character
// other than the log's tab.
TEST_F(cli_refusals, names_with_control_characters_are_shown_escaped_everywhere) {
    // ESC ] 0;TITLE BEL is a terminal title sequence; the copy makes it a usable volume image.
    const std::string titled = dir + "/v\x1b]0;TITLE\x07.img";
    ASSERT_EQ(
        fat_image::run("cp " + fat_image::quote(image) + " " + fat_image::quote(titled)).status, 0);
    const std::string coloured = dir + "/l\x1b[2J";
    // A symbolic link whose name holds ESC [2J points at the volume image, so backing up onto it
    // targets the volume itself.
    ASSERT_EQ(::symlink(image.c_str(), coloured.c_str()), 0);
    // The form the tool must print: ESC as \x1B and BEL as \x07.
    const std::string titled_shown = dir + "/v\\x1B]0;TITLE\\x07.img";
    struct row {
        std::string cause;
        std::vector<std::string> args;
        int status;
        bool on_stdout;    // where the line is
        std::string part;  // a part of one of its lines
    };
    const std::vector<row> rows = {
        {"a missing backup to restore",
         {"restore", image, dir + "/no\x1b[31mRED"},
         2,
         false,
         "quorvane-cli: " + dir + "/no\\x1B[31mRED: No such file or directory"},
        {"a backup name with a line feed",
         {"restore", image, dir + "/no\nline"},
         2,
         false,
         "quorvane-cli: " + dir + "/no\\nline: No such file or directory"},
        {"a missing block list",
         {"mark-bad", "--from", dir + "/no\x1b[31mRED", image},
         2,
         false,
         "quorvane-cli: " + dir + "/no\\x1B[31mRED: No such file or directory"},
        {"a backup's own line",
         {"backup", image, dir + "/b\x1b[31m.txt"},
         0,
         true,
         " written to " + dir + "/b\\x1B[31m.txt"},
        {"a backup that cannot be written",
         {"backup", image, dir + "/no\x1b[31m/b.txt"},
         4,
         false,
         "quorvane-cli: Can't write the backup to " + dir +
             "/no\\x1B[31m/b.txt: No such file or directory"},
        {"a backup onto the volume through a link",
         {"backup", image, coloured},
         2,
         false,
         "quorvane-cli: " + dir + "/l\\x1B[2J is the volume's own image"},
        {"the task log's echo of the volume",
         {"unmark", "--dry-run", titled},
         0,
         true,
         "volume(TB): " + titled_shown},
        {"the task log's echo of a word",
         {"run", "--dry-run", "--mark as good all on volume " + image + " x\x1b[2J"},
         2,
         true,
         "8 x\\x1B[2J ; incorrect keyword"},
        {"the listing's log", {"list", "--log", titled}, 0, true, titled_shown},
    };
    for (const row& r : rows) {
        const result got = cli(r.args);
        EXPECT_EQ(got.status, r.status) << r.cause << "\n" << got.err_text;
        // Each row names the stream where its expected fragment must appear; the control-character
        // check below still covers both.
        const std::vector<std::string>& lines = r.on_stdout ? got.out : got.err;
        bool found = false;
        for (const std::string& line : lines) {
            found = found || line.find(r.part) != std::string::npos;
        }
        EXPECT_TRUE(found) << r.cause << ": " << r.part << "\n" << cli_runner::joined(lines);
        // Every byte of both streams is checked: anything below 0x20 except tab, or 0x7F, fails
        // the row.
        for (const std::vector<std::string>* stream : {&got.out, &got.err}) {
            for (const std::string& line : *stream) {
                for (const char ch : line) {
                    const auto byte = static_cast<unsigned char>(ch);
                    EXPECT_FALSE((byte < 0x20 && byte != '\t') || byte == 0x7F)
                        << r.cause << ": " << line;
                }
            }
        }
        // The line feed stays inside its line.
        if (r.cause == "a backup name with a line feed") {
            // An escaped line feed keeps the refusal to one stderr line; a raw one would split it
            // into two.
            EXPECT_EQ(got.err.size(), 1u) << got.err_text;
        }
    }
}

TEST_F(cli_refusals, labels_with_control_characters_stay_one_line) {
    // The label "AB" in the boot sector and in the root directory's label
    // entry becomes A, ESC, "[2J", line feed, "BCDE".
    const std::string labelled = dir + "/label.img";
    // A fresh image with the label AB, made apart from the fixture's volume so the fixture stays
    // unchanged.
    ASSERT_EQ(fat_image::make(labelled, 40 * 1024, 1, "-n AB").status, 0);
    // FAT stores the volume label as 11 bytes padded with spaces, so AB takes nine spaces after
    // it.
    const std::string plain = "AB         ";
    // Also 11 bytes (A, ESC, "[2J", line feed, "BCDE", one space), so each write overwrites
    // exactly the old label and nothing next to it.
    const std::string hostile = std::string("A\x1b[2J\nBCDE ");
    std::vector<uint8_t> bytes = fat_image::read_bytes(labelled, 0, 4 * 1024 * 1024);
    int replaced = 0;
    // Every match in the first 4 MiB is replaced, so both the boot sector copy and the root
    // directory entry get the new label.
    for (size_t at = 0; at + plain.size() <= bytes.size(); ++at) {
        if (std::equal(plain.begin(), plain.end(), bytes.begin() + static_cast<long>(at))) {
            ASSERT_TRUE(
                fat_image::write_bytes(labelled, static_cast<int64_t>(at),
                                       std::vector<uint8_t>(hostile.begin(), hostile.end())));
            ++replaced;
        }
    }
    // At least two replacements show that both copies of the label were found.
    ASSERT_GE(replaced, 2);
    // The expected printed form: ESC shown as \x1B, line feed as \n, and the trailing space
    // dropped.
    const std::string shown = "A\\x1B[2J\\nBCDE";
    const result info = cli({"info", labelled});
    EXPECT_EQ(info.status, 0) << info.err_text;
    EXPECT_TRUE(cli_runner::has_line(info.out, "Label: " + shown)) << cli_runner::joined(info.out);
    const result list = cli({"list", labelled});
    EXPECT_EQ(list.status, 0) << list.err_text;
    bool row_found = false;
    for (const std::string& line : list.out) {
        // No raw ESC may reach any line of the listing, and the escaped label must appear in at
        // least one of them.
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        row_found = row_found || line.find(shown) != std::string::npos;
    }
    EXPECT_TRUE(row_found) << cli_runner::joined(list.out);
}

}  // namespace
