// The user's sentences of refusals: every tag the volume layer and the mount
// checks can trace has one, values fill them, and a task's recorded reasons
// pick the sentence of the last precise one.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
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

// The tags named in the one header of tags: name and text.
std::map<std::string, std::string> named_tags() {
    const std::string text = read_source("engine/refusal_tags.h");
    std::map<std::string, std::string> tags;
    const std::string head = "inline constexpr char ";
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        const size_t name_end = text.find("[]", at);
        const size_t quote = text.find('"', name_end);
        tags[text.substr(at + head.size(), name_end - at - head.size())] =
            text.substr(quote + 1, 38);
    }
    return tags;
}

// The tags a source file uses by name ("refusal_tags::NAME").
std::set<std::string> used_tags(const std::string& relative) {
    const std::string text = read_source(relative);
    std::set<std::string> names;
    const std::string head = "refusal_tags::";
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        size_t end = at + head.size();
        while (end < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_')) {
            ++end;
        }
        names.insert(text.substr(at + head.size(), end - at - head.size()));
    }
    return names;
}

TEST(refusal_texts, every_mount_check_and_open_refusal_has_a_sentence) {
    const std::map<std::string, std::string> tags = named_tags();
    struct source {
        const char* path;
        size_t at_least;  // so that a changed way of naming tags is noticed
    };
    for (const source& s :
         {source{"fat32/partition_fat32.cpp", 30}, source{"volume/base_windows_volume.cpp", 9}}) {
        const std::set<std::string> names = used_tags(s.path);
        EXPECT_GE(names.size(), s.at_least) << s.path;
        for (const std::string& name : names) {
            ASSERT_EQ(tags.count(name), 1U) << s.path << ": " << name;
            const std::string& tag = tags.at(name);
            EXPECT_TRUE(is_refusal_tag(tag)) << s.path << ": " << tag;
            EXPECT_FALSE(refusal_sentence(tag, {}).empty()) << tag;
        }
    }
    // Every tag named has a sentence, but those whose lines say it all: the
    // backup mismatch (the log line after it says which) and the listing's
    // traces (the skip they lead to has a reason of its own).
    const std::set<std::string> without_sentence = {"backup_mismatch",    "mount_paths_unread",
                                                    "no_volume_guid",     "media_unresolved",
                                                    "media_inaccessible", "root_path_unusable",
                                                    "root_path_too_long"};
    EXPECT_GE(tags.size(), 80U);
    for (const auto& [name, tag] : tags) {
        EXPECT_EQ(is_refusal_tag(tag), without_sentence.count(name) == 0) << name;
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

TEST(refusal_record, picks_the_last_precise_reason_of_a_task) {
    namespace tags = refusal_tags;
    struct row {
        const char* what;
        std::vector<refusal_reason> traced;
        std::vector<refusal_reason> logged;
        std::string sentence;
    };
    const std::string no_such = std::strerror(ENOENT);
    const std::vector<row> rows = {
        {"a mount check, then the closing reason of the failed opening",
         {{tags::bios_drive, {"0"}}, {tags::cannot_open}},
         {},
         "the boot sector's drive number is 0, which this program does not accept"},
        {"only the closing reason, with the system's error text",
         {{tags::cannot_open, {}, no_such}},
         {},
         "the volume cannot be opened: " + no_such},
        {"a task-log error after a clean opening",
         {},
         {{tags::foreign_write,
           {"FAT sector 3 changed on the medium during the task: another program is writing "
            "this volume"}}},
         "another program changed the FAT while this task ran; nothing more was written; check "
         "the volume with fsck.fat"},
        {"a task-log error says its message",
         {},
         {{tags::entry_transfer, {"Can't read mark of cluster 77"}}},
         "a FAT entry could not be transferred (Can't read mark of cluster 77); the medium may "
         "be failing"},
        {"the task log's reason wins over the trace's, the later over the earlier",
         {{tags::not_durable, {"5"}}},
         {{tags::foreign_write, {"x"}}, {tags::write_back_failed, {"Can't write back the FAT"}}},
         "the changed FAT sectors could not all be written back; check the volume with "
         "fsck.fat"},
        {"a precise reason after the generic one",
         {{tags::cannot_open}, {tags::in_use}},
         {},
         "another program holds the device exclusively; close that program first"},
        {"nothing recorded", {}, {}, ""},
    };
    for (const row& r : rows) {
        refusal_record record;
        for (const auto& reason : r.traced) {
            record.traced(reason);
        }
        for (const auto& reason : r.logged) {
            record.logged(reason);
        }
        EXPECT_EQ(refusal_reason_sentence(record.chosen()), r.sentence) << r.what;
        // Taken into another record, the same reason is chosen.
        refusal_record outer;
        outer.traced({tags::cannot_open});
        outer.take(record);
        if (!r.sentence.empty()) {
            EXPECT_EQ(refusal_reason_sentence(outer.chosen()), r.sentence) << r.what;
        }
    }
}

}  // namespace
