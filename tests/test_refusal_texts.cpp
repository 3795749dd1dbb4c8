// The user's sentences of refusals: every tag the volume layer and the mount
// checks can trace has one, values fill them, and a task's traces pick the
// sentence of the last precise tag.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/refusal_texts.h"

namespace {

std::string read_source(const std::string& relative) {
    std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/" + relative);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The tags a source file writes to the debug output: wide literals "{GUID}\n".
std::set<std::string> traced_tags(const std::string& relative) {
    const std::string text = read_source(relative);
    std::set<std::string> tags;
    const std::string head = "L\"{";
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        const std::string tag = text.substr(at + 2, 38);
        if (tag.size() == 38 && tag.back() == '}' && text.compare(at + 40, 3, "\\n\"") == 0 &&
            tag.find_first_not_of("{}-0123456789ABCDEFabcdef") == std::string::npos) {
            tags.insert(tag);
        }
    }
    return tags;
}

TEST(refusal_texts, every_mount_check_and_open_refusal_has_a_sentence) {
    struct source {
        const char* path;
        size_t at_least;  // so that a changed way of writing tags is noticed
    };
    for (const source& s :
         {source{"fat32/partition_fat32.cpp", 30}, source{"volume/base_windows_volume.cpp", 9}}) {
        const std::set<std::string> tags = traced_tags(s.path);
        EXPECT_GE(tags.size(), s.at_least) << s.path;
        for (const std::string& tag : tags) {
            EXPECT_TRUE(is_refusal_tag(tag)) << s.path << ": " << tag;
            EXPECT_FALSE(refusal_sentence(tag, {}).empty()) << tag;
        }
    }
    // The task log's error tags.
    for (const char* tag :
         {"{CD792E29-96E0-4871-99C5-CF1A49D3721F}", "{3F6C2A91-58D4-4E7B-B0A3-9D1E6C4F2875}",
          "{6B0F4C2E-93A1-4D57-8E2B-C41F07D9A3E5}", "{9E41B7C3-2D58-4A06-B1F9-73C5E08A2D64}",
          "{44D5C9CE-BA69-4131-A295-3A4D117AAB06}"}) {
        EXPECT_TRUE(is_refusal_tag(tag)) << tag;
    }
    EXPECT_FALSE(is_refusal_tag("{00000000-0000-0000-0000-000000000000}"));
    EXPECT_EQ(refusal_sentence("{00000000-0000-0000-0000-000000000000}", {"1"}), "");
}

TEST(refusal_texts, value_lines_fill_the_sentence) {
    struct row {
        std::string tag;
        std::vector<std::string> values;
        std::string sentence;
    };
    const std::vector<row> rows = {
        {"{144D53DD-1EB4-4226-83F5-D6CE47B280B5}",
         {"0"},
         "the boot sector's drive number is 0, which this program does not accept"},
        {"{5E3A8C21-7D4B-4F6A-9C1E-2B8D0F4A6E13}",
         {"81920", "40960"},
         "the image is shorter than its boot sector says: the boot sector gives 81920 sectors, "
         "the image or device holds 40960"},
        // One of the two values missing: the sentence without values.
        {"{5E3A8C21-7D4B-4F6A-9C1E-2B8D0F4A6E13}",
         {"81920"},
         "the image is shorter than its boot sector says"},
        {"{717EA22F-B3D2-4b1f-9A91-AC53A6CB0969}",
         {"/media/x"},
         "the volume is mounted at /media/x; unmount it first"},
        {"{717EA22F-B3D2-4b1f-9A91-AC53A6CB0969}", {}, "the volume is mounted; unmount it first"},
        {"{A19E758C-6637-48D1-8A41-27CF7AC81F49}",
         {"mcopy (pid 12)", "dd (pid 40)"},
         "the volume is open for writing by mcopy (pid 12), dd (pid 40); close that program "
         "first"},
        // A block list partly not marked: the count line is the value.
        {"{9E41B7C3-2D58-4A06-B1F9-73C5E08A2D64}",
         {"2 listed clusters and 1 listed blocks were not marked"},
         "2 listed clusters and 1 listed blocks were not marked; the task log above says why"},
        {"{9E41B7C3-2D58-4A06-B1F9-73C5E08A2D64}",
         {},
         "some listed blocks were not marked; the task log above says why"},
        // A value holding braces is not read as a place of its own.
        {"{A096DB7B-7B59-48e6-B7B4-2D92D555C4B8}",
         {"{1} {2}"},
         "the volume cannot be opened: {1} {2}"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(refusal_sentence(r.tag, r.values), r.sentence) << r.tag;
    }
}

TEST(refusal_collector, picks_the_last_precise_tag_of_a_task) {
    struct row {
        const char* what;
        std::vector<std::string> debug;
        std::vector<std::string> log;
        std::string sentence;
    };
    const std::string no_such = std::strerror(ENOENT);
    const std::vector<row> rows = {
        {"a mount check, then the closing lines of the failed opening",
         {"Cant resolve physical media", "{144D53DD-1EB4-4226-83F5-D6CE47B280B5}",
          "ERROR:bios_drive", "0", "{A096DB7B-7B59-48e6-B7B4-2D92D555C4B8}",
          "ERROR:Cant open windows volume"},
         {"* Parsing task:", "Success."},
         "the boot sector's drive number is 0, which this program does not accept"},
        {"only the closing lines, with the system's error text",
         {"{A096DB7B-7B59-48e6-B7B4-2D92D555C4B8}", "ERROR:Cant open windows volume", no_such},
         {},
         "the volume cannot be opened: " + no_such},
        {"a task-log error after a clean opening",
         {"Cant resolve physical media"},
         {";2-100\t; clusters", ";Error {3F6C2A91-58D4-4E7B-B0A3-9D1E6C4F2875}",
          ";FAT sector 3 changed on the medium during the task: another program is writing this "
          "volume"},
         "another program changed the FAT while this task ran; nothing more was written; check "
         "the volume with fsck.fat"},
        {"a task-log error keeps only its message line",
         {},
         {";Error {CD792E29-96E0-4871-99C5-CF1A49D3721F}", ";Can't read mark of cluster 77",
          ";later line"},
         "a FAT entry could not be transferred (Can't read mark of cluster 77); the medium may "
         "be failing"},
        {"unknown tags are passed over",
         {"{4894C447-2DAB-4a56-B994-FA4F014D34FE}", "ERROR:Volume is in use by another program",
          "{11111111-2222-3333-4444-555555555555}", "ERROR:something else"},
         {";Error {99999999-2222-3333-4444-555555555555}", ";what"},
         "another program holds the device exclusively; close that program first"},
        {"nothing known", {"Cant resolve physical media"}, {"Success."}, ""},
    };
    for (const row& r : rows) {
        refusal_collector collector;
        for (const auto& line : r.debug) {
            collector.debug_line(line);
        }
        for (const auto& line : r.log) {
            collector.log_line(line);
        }
        EXPECT_EQ(collector.sentence(), r.sentence) << r.what;
    }
}

}  // namespace
