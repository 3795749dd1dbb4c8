/*
 * Turns refusal tags and their value lines into sentences for the user, writes the same reasons to
 * the debug trace and the task log, and keeps track of which reason a task ends with. A fixed
 * table maps each tag to a sentence with numbered placeholders and to a bare fallback.
 * refusal_sentence looks the tag up and fills the placeholders with escaped values. refusal_record
 * holds a logged reason, a traced reason and a cannot_open reason. chosen picks among them in that
 * order.
 */
#include "engine/refusal_texts.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "engine/debug_output.h"
#include "engine/task_log.h"
#include "engine/wide_text.h"

namespace {

// One table row: the tag it answers and two wordings, one filled from value lines and one used
// when too few values are given.
struct refusal_text {
    const char* tag;
    const char* sentence;  // with {1}, {2} or {*} for the value lines
    const char* bare;      // when the value lines are missing
    // Rows with 0 here have a null bare text. refusal_sentence never returns it, because a value
    // count can never be below 0.
    int values;            // how many value lines the sentence needs
};

// Searched in order by tag text. A tag with no row here gets no sentence and is not a refusal tag
// to is_refusal_tag. Examples are backup_mismatch and the tags traced while a listing examines a
// candidate.
constexpr std::array refusal_table = {
    // Reading the boot region.
    refusal_text{refusal_tags::sector0_unreadable, "the first sector of the volume cannot be read",
                 nullptr, 0},
    refusal_text{refusal_tags::sector1_unreadable, "sector 1 of the volume cannot be read", nullptr,
                 0},
    refusal_text{refusal_tags::sector2_unreadable,
                 "sector 2 of the volume cannot be read; the volume is too short to be FAT32",
                 nullptr, 0},
    // The boot sector's fields, in the order they are checked.
    refusal_text{refusal_tags::boot_signature,
                 "the boot sector does not end in the boot signature (it holds {1}); this is not "
                 "a FAT32 volume",
                 "the boot sector does not end in the boot signature; this is not a FAT32 volume",
                 1},
    refusal_text{refusal_tags::bytes_per_sector,
                 "the boot sector says a sector holds {1} bytes; this program handles only 512",
                 "the boot sector's sector size is not 512 bytes, which this program needs", 1},
    refusal_text{refusal_tags::cluster_too_large,
                 "the boot sector says a cluster holds {1} sectors, more than the 64 this program "
                 "accepts",
                 "the boot sector's cluster size is more than the 64 sectors this program accepts",
                 1},
    refusal_text{refusal_tags::cluster_of_no_sectors,
                 "the boot sector says a cluster holds {1} sectors, which is not possible",
                 "the boot sector's cluster size is 0 sectors, which is not possible", 1},
    refusal_text{refusal_tags::cluster_not_power_of_two,
                 "the boot sector says a cluster holds {1} sectors, which is not a power of two",
                 "the boot sector's cluster size is not a power of two", 1},
    refusal_text{refusal_tags::reserved_sectors,
                 "the boot sector reserves {1} sectors, fewer than the 6 a FAT32 volume needs",
                 "the boot sector reserves fewer than the 6 sectors a FAT32 volume needs", 1},
    refusal_text{refusal_tags::number_of_fats,
                 "the volume has {1} FAT copies; this program handles only volumes with 2",
                 "the volume does not have 2 FAT copies, which this program needs", 1},
    refusal_text{refusal_tags::small_sector_count,
                 "the boot sector's 16-bit sector count is {1}, not 0 as on FAT32; this is not a "
                 "FAT32 volume",
                 "the boot sector's 16-bit sector count is not 0; this is not a FAT32 volume", 1},
    refusal_text{refusal_tags::root_entries,
                 "the boot sector gives {1} root directory entries, not 0 as on FAT32; this is "
                 "not a FAT32 volume",
                 "the boot sector gives a fixed root directory; this is not a FAT32 volume", 1},
    refusal_text{refusal_tags::media_descriptor,
                 "the boot sector's media descriptor is {1}; this program accepts only 248 (0xF8, "
                 "a fixed disk)",
                 "the boot sector's media descriptor is not 0xF8 (a fixed disk), which this "
                 "program needs",
                 1},
    refusal_text{refusal_tags::small_fat_size,
                 "the boot sector's 16-bit FAT size is {1}, not 0 as on FAT32; this is not a FAT32 "
                 "volume",
                 "the boot sector's 16-bit FAT size is not 0; this is not a FAT32 volume", 1},
    refusal_text{refusal_tags::sectors_per_track,
                 "the boot sector's sectors per track is 0, which this program does not accept",
                 nullptr, 0},
    refusal_text{refusal_tags::heads,
                 "the boot sector's number of heads is 0, which this program does not accept",
                 nullptr, 0},
    refusal_text{refusal_tags::large_sector_count,
                 "the boot sector's 32-bit sector count is 0; this is not a FAT32 volume", nullptr,
                 0},
    refusal_text{refusal_tags::sectors_per_fat,
                 "the boot sector says each FAT takes {1} sectors, fewer than the 512 this program "
                 "accepts",
                 "each FAT is smaller than the 512 sectors this program accepts", 1},
    refusal_text{refusal_tags::fat_not_mirrored,
                 "the boot sector says the FAT copies are not mirrored (flags {1}); this program "
                 "handles only mirrored FATs",
                 "the boot sector says the FAT copies are not mirrored, which this program needs",
                 1},
    refusal_text{refusal_tags::version,
                 "the boot sector's file system version is {1}; this program knows only version 0",
                 "the boot sector's file system version is not 0, the only one this program knows",
                 1},
    refusal_text{refusal_tags::root_cluster,
                 "the boot sector says the root directory starts at cluster {1}, before the first "
                 "cluster (2)",
                 "the boot sector's root directory cluster is before the first cluster (2)", 1},
    refusal_text{refusal_tags::fsinfo_sector,
                 "the boot sector names no FSInfo sector, which this program needs", nullptr, 0},
    refusal_text{refusal_tags::backup_boot_sector,
                 "the boot sector names no backup boot sector, which this program needs", nullptr,
                 0},
    refusal_text{refusal_tags::bios_drive,
                 "the boot sector's drive number is 0, which this program does not accept", nullptr,
                 0},
    refusal_text{refusal_tags::ext_boot_signature,
                 "the boot sector has no extended boot signature, which this program needs",
                 nullptr, 0},
    refusal_text{refusal_tags::serial_number,
                 "the boot sector's volume serial number is 0, which this program does not accept",
                 nullptr, 0},
    refusal_text{refusal_tags::file_system_name,
                 "the boot sector does not name the file system FAT32; this is not a FAT32 volume",
                 nullptr, 0},
    // The volume's size against its FAT and its medium.
    refusal_text{refusal_tags::too_few_clusters,
                 "the volume has only {1} clusters, too few for FAT32 (it is FAT12 or FAT16)",
                 "the volume has too few clusters for FAT32 (it is FAT12 or FAT16)", 1},
    refusal_text{refusal_tags::too_many_clusters,
                 "the boot sector gives {1} clusters, more than FAT32 can number (268435445)",
                 "the boot sector gives more clusters than FAT32 can number (268435445)", 1},
    refusal_text{refusal_tags::fat_too_small,
                 "each FAT copy has {1} sectors, too few to hold an entry for every cluster",
                 "the FAT copies are too small to hold an entry for every cluster", 1},
    refusal_text{refusal_tags::beyond_medium,
                 "the image is shorter than its boot sector says: the boot sector gives {1} "
                 "sectors, the image or device holds {2}",
                 "the image is shorter than its boot sector says", 2},
    // Opening the device or image.
    refusal_text{refusal_tags::mounted, "the volume is mounted at {1}; unmount it first",
                 "the volume is mounted; unmount it first", 1},
    refusal_text{refusal_tags::in_use,
                 "another program holds the device exclusively; close that program first", nullptr,
                 0},
    refusal_text{refusal_tags::image_locked,
                 "{1} holds the image's lock (another task may be running on it)",
                 "another program holds the image's lock (another task may be running on it)", 1},
    refusal_text{refusal_tags::backing_file_locked,
                 "{3} holds the lock of {2}, the image behind {1} (another task may be running "
                 "on it)",
                 "another program holds the lock of the image behind this loop device (another "
                 "task may be running on it)",
                 3},
    refusal_text{refusal_tags::loop_attached,
                 "the image is attached to a loop device; work on the device, or detach it "
                 "(losetup -d) first",
                 nullptr, 0},
    refusal_text{refusal_tags::open_for_writing,
                 "the volume is open for writing by {*}; close that program first",
                 "the volume is open for writing by another program; close it first", 1},
    refusal_text{refusal_tags::read_only,
                 "the volume is read-only here; it can be listed but not changed", nullptr, 0},
    refusal_text{refusal_tags::length_unknown,
                 "the device's length cannot be read here, so its boot sector cannot be checked "
                 "against it; nothing was changed",
                 nullptr, 0},
    refusal_text{refusal_tags::image_partitioned, "{1} holds a partition table; {2}",
                 "the image holds a partition table; name a partition as IMAGE@N", 2},
    refusal_text{refusal_tags::image_without_table,
                 "{1} holds no partition table, so {2} names no partition; name the image itself",
                 "the image holds no partition table; name the image itself", 2},
    refusal_text{refusal_tags::image_without_partition,
                 "{1} has no partition {2}; its partition table lists {3}",
                 "the image's partition table has no such partition", 3},
    refusal_text{refusal_tags::image_partition_not_fat32,
                 "{1} holds {2}, not FAT32; this program works only on FAT32",
                 "the partition holds another file system than FAT32", 2},
    refusal_text{refusal_tags::disk_unresolved,
                 "the volume's disk cannot be found, so positions counted from the start of the "
                 "disk cannot be used",
                 nullptr, 0},
    refusal_text{refusal_tags::cannot_open, "the volume cannot be opened: {1}",
                 "the volume cannot be opened", 1},
    refusal_text{
        refusal_tags::not_durable,
        "the changes could not be made durable (error {1}); check the volume with fsck.fat",
        "the changes could not be made durable; check the volume with fsck.fat", 1},
    // Task-log errors.
    refusal_text{refusal_tags::entry_transfer,
                 "a FAT entry could not be transferred ({1}); the medium may be failing",
                 "a FAT entry could not be transferred; the medium may be failing", 1},
    refusal_text{refusal_tags::foreign_write,
                 "another program changed the FAT while this task ran; nothing more was written; "
                 "check the volume with fsck.fat",
                 nullptr, 0},
    refusal_text{refusal_tags::write_back_failed,
                 "the changed FAT sectors could not all be written back; check the volume with "
                 "fsck.fat",
                 nullptr, 0},
    refusal_text{refusal_tags::data_check_failed,
                 "whether the range holds data could not be read; nothing was changed", nullptr, 0},
    refusal_text{refusal_tags::cancelled,
                 "the task was cancelled; what was changed before was written back", nullptr, 0},
    refusal_text{refusal_tags::blocks_not_marked, "{1}; the task log above says why",
                 "some listed blocks were not marked; the task log above says why", 1},
    refusal_text{refusal_tags::marks_not_restored, "{1}; the task log above says why",
                 "some listed clusters were not restored; the task log above says why", 1},
    // Why a listing left a candidate out.
    refusal_text{refusal_tags::catalogue_full, "the list holds at most {1} volumes",
                 "the list was full", 1},
    refusal_text{refusal_tags::unrecognised, "no file system was recognised on it", nullptr, 0},
    refusal_text{refusal_tags::nothing_there,
                 "there is no image file or device of that name (or it is empty)", nullptr, 0},
    refusal_text{refusal_tags::device_gone, "the device has gone", nullptr, 0},
    refusal_text{refusal_tags::optical_drive,
                 "it is an optical drive, which holds no FAT32 volume to work on", nullptr, 0},
    refusal_text{refusal_tags::unreadable, "the volume cannot be read", nullptr, 0},
    refusal_text{refusal_tags::not_examined, "it could not be examined; the task log says why",
                 nullptr, 0},
    // Why a listed volume cannot be chosen.
    refusal_text{refusal_tags::not_fat32_volume,
                 "{1} volume: this program frees bad clusters of FAT32 volumes only",
                 "this program frees bad clusters of FAT32 volumes only", 1},
    refusal_text{refusal_tags::medium_changed,
                 "the medium is not the one examined before the task ({1}); nothing was written",
                 "the medium is not the one examined before the task; nothing was written", 1},
    refusal_text{refusal_tags::image_extended_partition,
                 "{1} is an extended partition, which only holds other partitions; {2}",
                 "the partition is an extended partition, which only holds other partitions; "
                 "name one of those",
                 2},
    refusal_text{refusal_tags::image_large_sector_table,
                 "{1} holds a GPT written for 4096-byte sectors; this program works only on "
                 "512-byte sectors",
                 "the image holds a GPT written for 4096-byte sectors; this program works only "
                 "on 512-byte sectors",
                 1},
    refusal_text{refusal_tags::volume_not_fat32,
                 "{1} holds {2}, not FAT32; this program works only on FAT32",
                 "the volume holds another file system than FAT32", 2},
    refusal_text{refusal_tags::volume_unknown_file_system,
                 "{1} holds no file system that can be recognised, so no FAT32 volume",
                 "the volume holds no file system that can be recognised, so no FAT32 volume", 1},
    // A backup that could not be written: the task log's own line.
    refusal_text{refusal_tags::backup_failed, "{1}", "the backup could not be written", 1},
    // Standard output failed (its reader went away); the task itself went on.
    refusal_text{refusal_tags::output_lost,
                 "standard output could not take everything written to it ({1}); the task ran to "
                 "its end all the same",
                 "standard output could not take everything written to it; the task ran to its "
                 "end all the same",
                 1},
    // A task's work refused (refusal_cause).
    refusal_text{refusal_tags::out_of_range,
                 "clusters {1} reach outside the volume, whose clusters are 2-{2}; nothing was "
                 "changed",
                 "the range reaches outside the volume's clusters; nothing was changed", 2},
    refusal_text{refusal_tags::holds_data,
                 "the range was refused because some of it holds data; nothing was changed",
                 nullptr, 0},
    refusal_text{refusal_tags::another_volume,
                 "the backup is of another volume ({1}); nothing was restored (--force restores "
                 "it anyway)",
                 "the backup is of another volume; nothing was restored (--force restores it "
                 "anyway)",
                 1},
    refusal_text{refusal_tags::no_command,
                 "the task names no command (such as --mark); nothing was done", nullptr, 0},
    // The file a backup would be written to.
    refusal_text{refusal_tags::backup_own_image,
                 "{1} is the volume's own image; name another file for the backup",
                 "the file is the volume's own image; name another file for the backup", 1},
    refusal_text{
        refusal_tags::backup_disk_image,
        "{1} is the disk image that holds {2}; name another file for the backup",
        "the file is the disk image that holds the volume; name another file for the backup", 2},
    refusal_text{refusal_tags::backup_loop_backing,
                 "{1} backs the loop device {2}; name another file for the backup",
                 "the file backs the volume's loop device; name another file for the backup", 2},
    refusal_text{refusal_tags::backup_own_device,
                 "{1} is the volume's own device; name a file for the backup",
                 "the file is the volume's own device; name a file for the backup", 1},
    refusal_text{refusal_tags::backup_disk_device,
                 "{1} is the disk that holds {2}; name a file for the backup",
                 "the file is the disk that holds the volume; name a file for the backup", 2},
    refusal_text{refusal_tags::backup_block_device,
                 "{1} is a block device; name a file for the backup",
                 "the file is a block device; name a file for the backup", 1},
    refusal_text{refusal_tags::backup_folder, "{1} is a folder; name a file for the backup",
                 "the file is a folder; name a file for the backup", 1},
    refusal_text{refusal_tags::backup_socket, "{1} is a socket; name a file for the backup",
                 "the file is a socket; name a file for the backup", 1},
    refusal_text{refusal_tags::backup_holds_volume,
                 "{1} holds the boot sector of {2}, so it may be the file {2} is read from; "
                 "name another file for the backup",
                 "the file holds the volume's boot sector, so it may be the file the volume is "
                 "read from; name another file for the backup",
                 2},
    refusal_text{refusal_tags::backup_held_open,
                 "{1} is open in another program (a virtual disk attached from it included); "
                 "close it or name another file for the backup",
                 "the file is open in another program; close it or name another file for the "
                 "backup",
                 1},
};

// A linear search that compares text, not pointers, so any string equal to a tag finds its row.
// The first match wins, and an unknown tag gives null.
const refusal_text* find_text(std::string_view tag) {
    for (const refusal_text& text : refusal_table) {
        if (tag == text.tag) {
            return &text;
        }
    }
    return nullptr;
}

std::string joined(const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) {
        // Values are separated by a comma and a space: a, b and c give "a, b, c". No values give
        // an empty text.
        text += (text.empty() ? "" : ", ") + value;
    }
    return text;
}

}  // namespace

// Builds the sentence for a path that cannot be worked on, always starting with the escaped path.
// The none kind has no sentence and falls through to the empty text at the end.
std::string unusable_path_sentence(unusable_path kind, const std::string& path) {
    // Escaped once up front, so every wording shows the same form of the path.
    const std::string shown = escaped_bytes(path);
    switch (kind) {
        case unusable_path::folder:
            return shown + " is a folder, not a volume nor the mount point of one";
        case unusable_path::fifo: return shown + " is a FIFO (a named pipe), not a volume";
        case unusable_path::socket: return shown + " is a socket, not a volume";
        case unusable_path::character_device:
            return shown + " is a character device, not a disk or a volume";
        case unusable_path::name_not_utf8:
            return shown +
                   ": the name is not valid UTF-8, which a task text cannot carry; "
                   "rename the file or name it through a link whose name is UTF-8";
        case unusable_path::none: break;
    }
    return {};
}

// Matches the sentence of the holds_data row word for word, so it can be used without a tag
// lookup.
const char* const range_refused_sentence =
    "the range was refused because some of it holds data; nothing was changed";

// An unknown tag gives an empty text. Fewer values than the row needs give its bare text. Example:
// beyond_medium with only one value gives "the image is shorter than its boot sector says".
std::string refusal_sentence(std::string_view tag, const std::vector<std::string>& values) {
    const refusal_text* text = find_text(tag);
    if (text == nullptr) {
        return {};
    }
    if (static_cast<int>(values.size()) < text->values) {
        return text->bare;
    }
    // Works on a copy of the row's sentence; the table stays constant.
    std::string sentence = text->sentence;
    // Each pass resumes the search at `at`. After a replacement, `at` points past the inserted
    // value, so braces inside a value are never read as placeholders. An unclosed brace ends the
    // filling, and the rest stays as written.
    for (size_t at = sentence.find('{'); at != std::string::npos; at = sentence.find('{', at)) {
        const size_t end = sentence.find('}', at);
        if (end == std::string::npos) {
            break;
        }
        // Keys are one digit, so at most nine values can be placed by number. {1} takes values[0],
        // and the numbers need not appear in order: backing_file_locked puts {3} first.
        const std::string key = sentence.substr(at + 1, end - at - 1);
        std::string value;
        if (key == "*") {
            // {*} takes every value joined, so program names a and b become "a, b", and the joined
            // text is then escaped as a whole.
            value = joined(values);
        } else if (key.size() == 1 && key[0] >= '1' && key[0] <= '9') {
            // The index is in range: the count check above has passed, and no row's placeholder
            // number exceeds its own value count. {3}, for example, appears only in rows that need
            // 3 values.
            value = values[static_cast<size_t>(key[0] - '1')];
        } else {
            // Any other braced text, such as {x}, is left as written, and the search goes on after
            // it.
            at = end + 1;
            continue;
        }
        // A value may carry a name (a file, a label, a program): shown escaped.
        value = escaped_bytes(value);
        // Example: out_of_range with the values 5-9 and 1000 puts the escaped 5-9 in place of {1}
        // and the escaped 1000 in place of {2}.
        sentence.replace(at, end - at + 1, value);
        at += value.size();
    }
    return sentence;
}

// A reason for which recorded() is false gives an empty text. The system error, when there is one,
// goes after the reason's own values, so it fills the next placeholder. cannot_open with no values
// shows the error text as {1}, and not_durable shows it after "error".
std::string refusal_reason_sentence(const refusal_reason& reason) {
    if (!reason.recorded()) {
        return {};
    }
    // A copy, so the appended error does not change the reason itself.
    std::vector<std::string> values = reason.values;
    if (!reason.system_error.empty()) {
        values.push_back(reason.system_error);
    }
    return refusal_sentence(reason.tag, values);
}

// True only for tags that have a row in the table, so tags that are only traced answer false.
bool is_refusal_tag(std::string_view tag) {
    return find_text(tag) != nullptr;
}

// Writes one line per debug_output call, in this order: the tag, then ERROR: with the message,
// then each value escaped, then the system error escaped.
void trace_refusal(const refusal_reason& reason, const wchar_t* message) {
    debug_output(from_utf8(std::string(reason.tag) + "\n").c_str());
    debug_output((std::wstring(L"ERROR:") + message + L"\n").c_str());
    for (const std::string& value : reason.values) {
        debug_output(from_utf8(escaped_bytes(value) + "\n").c_str());
    }
    if (!reason.system_error.empty()) {
        debug_output(from_utf8(escaped_bytes(reason.system_error) + "\n").c_str());
    }
}

// Writes the tag after ";Error", then each escaped value on its own line after a semicolon. Unlike
// the trace, this does not write the system error.
void write_logged_refusal(const refusal_reason& reason) {
    std::wostream& log = tlog();
    log << L";Error " << from_utf8(reason.tag) << L"\n";
    for (const std::string& value : reason.values) {
        log << L";" << from_utf8(escaped_bytes(value)) << L"\n";
    }
}

// Formats 0x and eight upper-case hex digits, the form debug_print_hex uses without its newline:
// 255 gives 0x000000FF. The 16-byte buffer holds these 10 characters and the terminator.
std::string trace_hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// A cannot_open reason is kept apart from other traced reasons, so a later cannot_open does not
// replace a more specific reason already traced; traced_reason prefers the specific one. Reasons
// for which recorded() is false are dropped.
void refusal_record::traced(refusal_reason reason) {
    if (!reason.recorded()) {
        return;
    }
    if (std::string_view(reason.tag) == refusal_tags::cannot_open) {
        cannot_open_ = std::move(reason);
    } else {
        traced_ = std::move(reason);
    }
}

// Unrecorded reasons are ignored, so they never erase a reason kept earlier.
void refusal_record::logged(refusal_reason reason) {
    if (reason.recorded()) {
        logged_ = std::move(reason);
    }
}

// Merges a later record into this one slot by slot. Each slot the later record has filled replaces
// this record's slot with a copy, and the later record's empty slots leave this record's slots as
// they were.
void refusal_record::take(const refusal_record& later) {
    if (later.logged_.recorded()) {
        logged_ = later.logged_;
    }
    if (later.traced_.recorded()) {
        traced_ = later.traced_;
    }
    if (later.cannot_open_.recorded()) {
        cannot_open_ = later.cannot_open_;
    }
}

// The logged reason wins, then the traced one, then cannot_open. When none is recorded, the slot
// returned is the unrecorded cannot_open_ slot.
const refusal_reason& refusal_record::chosen() const {
    return logged_.recorded() ? logged_ : traced_reason();
}

// Shared with chosen, so the order between a specific traced reason and cannot_open is kept in one
// place.
const refusal_reason& refusal_record::traced_reason() const {
    return traced_.recorded() ? traced_ : cannot_open_;
}
