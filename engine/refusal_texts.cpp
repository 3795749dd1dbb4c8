#include "engine/refusal_texts.h"

#include <algorithm>
#include <array>

#include "engine/wide_text.h"

namespace {

struct refusal_text {
    const char* tag;
    const char* sentence;  // with {1}, {2} or {*} for the value lines
    const char* bare;      // when the value lines are missing
    int values;            // how many value lines the sentence needs
};

// The tag that closes every failed opening; it stands back for any other.
constexpr const char* generic_open_tag = "{A096DB7B-7B59-48e6-B7B4-2D92D555C4B8}";
constexpr const char* partitioned_tag = "{7B0EB003-4D50-4E90-BAE5-4D70FAD564FC}";
constexpr const char* without_table_tag = "{AD632A30-A8CE-451B-851C-4C976133C908}";
constexpr const char* not_fat32_tag = "{A8CAE278-01FF-412D-9365-C6A7B9CA7FFA}";
constexpr const char* without_partition_tag = "{725C9DF7-E773-46A2-82DD-88AE59F8DE6A}";
constexpr const char* extended_tag = "{3C9E5A17-0B82-4D6F-A1E3-58F2C7B04D96}";
constexpr const char* large_sector_tag = "{F14B8E03-6D29-47A5-9C1B-E0A73D5F2816}";
constexpr const char* volume_other_fs_tag = "{6A0D4F92-E1B7-4358-8C6A-1F9B3E72D05C}";
constexpr const char* volume_unknown_fs_tag = "{B8E27C45-3A1D-4F60-9E84-C2D5071A6B3F}";
constexpr const char* backup_failed_tag = "{7D3E9B52-1C4A-4F8E-9A06-5B2C8E1F4D73}";
// The refusals of a task's work, recorded as values (refusal_cause).
constexpr const char* out_of_range_tag = "{5B1E0C7A-94D2-4F3B-8A6E-2C7D9F1B3E48}";
constexpr const char* holds_data_tag = "{C4A7E2D9-1F6B-4E83-9B52-7D0A3F8C6E15}";
constexpr const char* another_volume_tag = "{8D5F2B60-3E9A-4C71-A0B4-6E1C7F92D38A}";
constexpr const char* no_command_tag = "{E7D3B91F-5A2C-4C08-B6E4-93F1A0D2C57B}";

constexpr std::array refusal_table = {
    // Reading the boot region.
    refusal_text{"{CC2DF118-77EB-4dc9-B89D-6C758742CFCC}",
                 "the first sector of the volume cannot be read", nullptr, 0},
    refusal_text{"{BC6E33D7-D0CD-4b9a-800C-39DC0C6DA758}", "sector 1 of the volume cannot be read",
                 nullptr, 0},
    refusal_text{"{E1CAF374-21E1-49c4-AE7E-5C158918BBAB}",
                 "sector 2 of the volume cannot be read; the volume is too short to be FAT32",
                 nullptr, 0},
    // The boot sector's fields, in the order they are checked.
    refusal_text{"{05FB7A3F-EDCD-4ad3-A0C1-B92E65EC0BCD}",
                 "the boot sector does not end in the boot signature (it holds {1}); this is not "
                 "a FAT32 volume",
                 "the boot sector does not end in the boot signature; this is not a FAT32 volume",
                 1},
    refusal_text{"{8C631074-A711-48a2-8F36-F08EB4344676}",
                 "the boot sector says a sector holds {1} bytes; this program handles only 512",
                 "the boot sector's sector size is not 512 bytes, which this program needs", 1},
    refusal_text{"{8FD67956-54FA-4121-A0D2-AD976C5ECB47}",
                 "the boot sector says a cluster holds {1} sectors, more than the 64 this program "
                 "accepts",
                 "the boot sector's cluster size is more than the 64 sectors this program accepts",
                 1},
    refusal_text{"{3438C1FA-29E7-4d43-B289-B51DE16C48D8}",
                 "the boot sector says a cluster holds {1} sectors, which is not possible",
                 "the boot sector's cluster size is 0 sectors, which is not possible", 1},
    refusal_text{"{32CC81E4-357D-40ad-BCEE-E9ABAEE92F77}",
                 "the boot sector says a cluster holds {1} sectors, which is not a power of two",
                 "the boot sector's cluster size is not a power of two", 1},
    refusal_text{"{291458E2-0B87-4a22-A187-3A94DF54D909}",
                 "the boot sector reserves {1} sectors, fewer than the 6 a FAT32 volume needs",
                 "the boot sector reserves fewer than the 6 sectors a FAT32 volume needs", 1},
    refusal_text{"{AB9942FB-F5C4-4296-8D52-3153A9B30F6D}",
                 "the volume has {1} FAT copies; this program handles only volumes with 2",
                 "the volume does not have 2 FAT copies, which this program needs", 1},
    refusal_text{"{D160B1E0-6A23-46cf-A30E-20A52E5D6E45}",
                 "the boot sector's 16-bit sector count is {1}, not 0 as on FAT32; this is not a "
                 "FAT32 volume",
                 "the boot sector's 16-bit sector count is not 0; this is not a FAT32 volume", 1},
    refusal_text{"{5CA925DA-056A-4235-A1B3-7B21B3D327EE}",
                 "the boot sector gives {1} root directory entries, not 0 as on FAT32; this is "
                 "not a FAT32 volume",
                 "the boot sector gives a fixed root directory; this is not a FAT32 volume", 1},
    refusal_text{"{B28BBACA-3D0B-456e-A404-CCBDB92098EB}",
                 "the boot sector's media descriptor is {1}; this program accepts only 248 (0xF8, "
                 "a fixed disk)",
                 "the boot sector's media descriptor is not 0xF8 (a fixed disk), which this "
                 "program needs",
                 1},
    refusal_text{"{9F2B3FFD-44D6-4e1d-BE86-D394936149CE}",
                 "the boot sector's 16-bit FAT size is {1}, not 0 as on FAT32; this is not a FAT32 "
                 "volume",
                 "the boot sector's 16-bit FAT size is not 0; this is not a FAT32 volume", 1},
    refusal_text{"{8B26B7A6-E5EE-4499-B676-45A5291E533B}",
                 "the boot sector's sectors per track is 0, which this program does not accept",
                 nullptr, 0},
    refusal_text{"{B027E84C-0C5A-4daf-9E0C-FB087463D31C}",
                 "the boot sector's number of heads is 0, which this program does not accept",
                 nullptr, 0},
    refusal_text{"{3D9A96A5-63C5-4304-84AA-5933CBE30CD3}",
                 "the boot sector's 32-bit sector count is 0; this is not a FAT32 volume", nullptr,
                 0},
    refusal_text{"{25885266-0D8B-4347-B2FE-A8FDDD3FA32A}",
                 "the boot sector says each FAT takes {1} sectors, fewer than the 512 this program "
                 "accepts",
                 "each FAT is smaller than the 512 sectors this program accepts", 1},
    refusal_text{"{0616EA1A-1325-4d12-9D40-1F881D9BD20B}",
                 "the boot sector says the FAT copies are not mirrored (flags {1}); this program "
                 "handles only mirrored FATs",
                 "the boot sector says the FAT copies are not mirrored, which this program needs",
                 1},
    refusal_text{"{2BEB3993-7BA4-45bb-BDE6-539092765DD9}",
                 "the boot sector's file system version is {1}; this program knows only version 0",
                 "the boot sector's file system version is not 0, the only one this program knows",
                 1},
    refusal_text{"{8BF43FCD-A757-4787-B033-FB9622D4C185}",
                 "the boot sector says the root directory starts at cluster {1}, before the first "
                 "cluster (2)",
                 "the boot sector's root directory cluster is before the first cluster (2)", 1},
    refusal_text{"{627AC5B9-9868-40e5-B332-FE9931F84804}",
                 "the boot sector names no FSInfo sector, which this program needs", nullptr, 0},
    refusal_text{"{F7F0B2EB-26FC-4bf8-892B-D643C3D74D66}",
                 "the boot sector names no backup boot sector, which this program needs", nullptr,
                 0},
    refusal_text{"{144D53DD-1EB4-4226-83F5-D6CE47B280B5}",
                 "the boot sector's drive number is 0, which this program does not accept", nullptr,
                 0},
    refusal_text{"{9899D082-484D-4026-A5C2-6E5D7967BE11}",
                 "the boot sector has no extended boot signature, which this program needs",
                 nullptr, 0},
    refusal_text{"{4AD36986-96D7-4f9a-B277-C2151687DFB8}",
                 "the boot sector's volume serial number is 0, which this program does not accept",
                 nullptr, 0},
    refusal_text{"{B3EFAF6A-56DE-4619-9043-2DDB9F9C652B}",
                 "the boot sector does not name the file system FAT32; this is not a FAT32 volume",
                 nullptr, 0},
    // The volume's size against its FAT and its medium.
    refusal_text{"{66FAE078-B42A-4e64-B17A-7B3BFBD1FE78}",
                 "the volume has only {1} clusters, too few for FAT32 (it is FAT12 or FAT16)",
                 "the volume has too few clusters for FAT32 (it is FAT12 or FAT16)", 1},
    refusal_text{"{9B1F4E67-3C2A-4D8E-A5F0-71C6E2B9D034}",
                 "the boot sector gives {1} clusters, more than FAT32 can number (268435445)",
                 "the boot sector gives more clusters than FAT32 can number (268435445)", 1},
    refusal_text{"{ED6DDDD3-92CB-4bbb-A892-BC876E2A800A}",
                 "each FAT copy has {1} sectors, too few to hold an entry for every cluster",
                 "the FAT copies are too small to hold an entry for every cluster", 1},
    refusal_text{"{5E3A8C21-7D4B-4F6A-9C1E-2B8D0F4A6E13}",
                 "the image is shorter than its boot sector says: the boot sector gives {1} "
                 "sectors, the image or device holds {2}",
                 "the image is shorter than its boot sector says", 2},
    // Opening the device or image.
    refusal_text{"{717EA22F-B3D2-4b1f-9A91-AC53A6CB0969}",
                 "the volume is mounted at {1}; unmount it first",
                 "the volume is mounted; unmount it first", 1},
    refusal_text{"{4894C447-2DAB-4a56-B994-FA4F014D34FE}",
                 "another program holds the device exclusively; close that program first", nullptr,
                 0},
    refusal_text{"{9EDCBBD4-70DF-4731-B37C-DFF5A12B8852}",
                 "{1} holds the image's lock (another task may be running on it)",
                 "another program holds the image's lock (another task may be running on it)", 1},
    refusal_text{"{00B219BF-FB3D-4E48-B663-296E3D8B13B4}",
                 "{3} holds the lock of {2}, the image behind {1} (another task may be running "
                 "on it)",
                 "another program holds the lock of the image behind this loop device (another "
                 "task may be running on it)",
                 3},
    refusal_text{"{6DEE022A-22AF-4f6d-A199-9B6956793329}",
                 "the image is attached to a loop device; work on the device, or detach it "
                 "(losetup -d) first",
                 nullptr, 0},
    refusal_text{"{A19E758C-6637-48D1-8A41-27CF7AC81F49}",
                 "the volume is open for writing by {*}; close that program first",
                 "the volume is open for writing by another program; close it first", 1},
    refusal_text{"{E3CD8399-271D-42A7-AEB6-60DD4CE7D08F}",
                 "the volume is read-only here; it can be listed but not changed", nullptr, 0},
    refusal_text{"{8C2F5A41-6B3D-4E97-A1C8-5D0E7F29B463}",
                 "the device's length cannot be read here, so its boot sector cannot be checked "
                 "against it; nothing was changed",
                 nullptr, 0},
    refusal_text{partitioned_tag, "{1} holds a partition table; {2}",
                 "the image holds a partition table; name a partition as IMAGE@N", 2},
    refusal_text{without_table_tag,
                 "{1} holds no partition table, so {2} names no partition; name the image itself",
                 "the image holds no partition table; name the image itself", 2},
    refusal_text{without_partition_tag, "{1} has no partition {2}; its partition table lists {3}",
                 "the image's partition table has no such partition", 3},
    refusal_text{not_fat32_tag, "{1} holds {2}, not FAT32; this program works only on FAT32",
                 "the partition holds another file system than FAT32", 2},
    refusal_text{"{2CB2C7FF-4A5A-4f96-ABA2-AD4A9B066FC1}",
                 "the volume's disk cannot be found, so positions counted from the start of the "
                 "disk cannot be used",
                 nullptr, 0},
    refusal_text{generic_open_tag, "the volume cannot be opened: {1}",
                 "the volume cannot be opened", 1},
    refusal_text{
        "{47075A67-6576-4581-829E-68B7F58154ED}",
        "the changes could not be made durable (error {1}); check the volume with fsck.fat",
        "the changes could not be made durable; check the volume with fsck.fat", 1},
    // Task-log errors.
    refusal_text{"{CD792E29-96E0-4871-99C5-CF1A49D3721F}",
                 "a FAT entry could not be transferred ({1}); the medium may be failing",
                 "a FAT entry could not be transferred; the medium may be failing", 1},
    refusal_text{"{3F6C2A91-58D4-4E7B-B0A3-9D1E6C4F2875}",
                 "another program changed the FAT while this task ran; nothing more was written; "
                 "check the volume with fsck.fat",
                 nullptr, 0},
    refusal_text{"{6B0F4C2E-93A1-4D57-8E2B-C41F07D9A3E5}",
                 "the changed FAT sectors could not all be written back; check the volume with "
                 "fsck.fat",
                 nullptr, 0},
    refusal_text{"{0C2DDCBF-11A8-4250-9403-71617E6679AA}",
                 "whether the range holds data could not be read; nothing was changed", nullptr, 0},
    refusal_text{"{BB6B0867-B83B-47d2-B949-3F319F043370}",
                 "the task was cancelled; what was changed before was written back", nullptr, 0},
    refusal_text{"{9E41B7C3-2D58-4A06-B1F9-73C5E08A2D64}", "{1}; the task log above says why",
                 "some listed blocks were not marked; the task log above says why", 1},
    refusal_text{"{44D5C9CE-BA69-4131-A295-3A4D117AAB06}", "{1}; the task log above says why",
                 "some listed clusters were not restored; the task log above says why", 1},
    // Why a listing left a candidate out.
    refusal_text{"{100C910B-5266-4f21-8068-804F1BD11FF4}", "the list holds at most {1} volumes",
                 "the list was full", 1},
    refusal_text{"{70CF18CC-2C49-4b54-B695-0EF5D7000EC4}", "no file system was recognised on it",
                 nullptr, 0},
    refusal_text{"{CA5B5C85-EAA0-48B0-A28A-7A5246898E21}",
                 "there is no image file or device of that name (or it is empty)", nullptr, 0},
    refusal_text{"{9F230935-BE2B-49D6-BAA6-17FF5866DA1E}", "the device has gone", nullptr, 0},
    refusal_text{"{BECBE9C1-CDCC-44FB-A093-970DC37BB817}",
                 "it is an optical drive, which holds no FAT32 volume to work on", nullptr, 0},
    refusal_text{"{E42A5DB6-3C61-4cfc-A5C7-B379164558D5}", "the volume cannot be read", nullptr, 0},
    refusal_text{"{6607CB09-F3B1-440B-9A90-E930AAE4DD90}",
                 "it could not be examined; the task log says why", nullptr, 0},
    // Why a listed volume cannot be chosen.
    refusal_text{"{B6E7E254-5CD6-4597-B57B-88AA44084FA1}",
                 "{1} volume: this program frees bad clusters of FAT32 volumes only",
                 "this program frees bad clusters of FAT32 volumes only", 1},
    refusal_text{"{71654266-5E2F-4B9A-A308-1ADED50B5E49}",
                 "the medium is not the one examined before the task ({1}); nothing was written",
                 "the medium is not the one examined before the task; nothing was written", 1},
    refusal_text{extended_tag,
                 "{1} is an extended partition, which only holds other partitions; {2}",
                 "the partition is an extended partition, which only holds other partitions; "
                 "name one of those",
                 2},
    refusal_text{large_sector_tag,
                 "{1} holds a GPT written for 4096-byte sectors; this program works only on "
                 "512-byte sectors",
                 "the image holds a GPT written for 4096-byte sectors; this program works only "
                 "on 512-byte sectors",
                 1},
    refusal_text{volume_other_fs_tag, "{1} holds {2}, not FAT32; this program works only on FAT32",
                 "the volume holds another file system than FAT32", 2},
    refusal_text{volume_unknown_fs_tag,
                 "{1} holds no file system that can be recognised, so no FAT32 volume",
                 "the volume holds no file system that can be recognised, so no FAT32 volume", 1},
    // A backup that could not be written: the task log's own line.
    refusal_text{backup_failed_tag, "{1}", "the backup could not be written", 1},
    // A task's work refused (refusal_cause).
    refusal_text{out_of_range_tag,
                 "clusters {1} reach outside the volume, whose clusters are 2-{2}; nothing was "
                 "changed",
                 "the range reaches outside the volume's clusters; nothing was changed", 2},
    refusal_text{holds_data_tag,
                 "the range was refused because some of it holds data; nothing was changed",
                 nullptr, 0},
    refusal_text{another_volume_tag,
                 "the backup is of another volume ({1}); nothing was restored (--force restores "
                 "it anyway)",
                 "the backup is of another volume; nothing was restored (--force restores it "
                 "anyway)",
                 1},
    refusal_text{no_command_tag, "the task names no command (such as --mark); nothing was done",
                 nullptr, 0},
    // The file a backup would be written to.
    refusal_text{"{F8AFC162-E3AB-46A6-9A68-FF027928474B}",
                 "{1} is the volume's own image; name another file for the backup",
                 "the file is the volume's own image; name another file for the backup", 1},
    refusal_text{
        "{E46F72D2-0C6C-4466-81A0-CB9B35633AF0}",
        "{1} is the disk image that holds {2}; name another file for the backup",
        "the file is the disk image that holds the volume; name another file for the backup", 2},
    refusal_text{"{21EC40E5-829A-4DD7-A00A-E014793489EE}",
                 "{1} backs the loop device {2}; name another file for the backup",
                 "the file backs the volume's loop device; name another file for the backup", 2},
    refusal_text{"{25600098-0D91-4D7C-999C-4569A8BA338F}",
                 "{1} is the volume's own device; name a file for the backup",
                 "the file is the volume's own device; name a file for the backup", 1},
    refusal_text{"{5C8EEB52-DCAA-4186-B2E2-3BC14187D9AB}",
                 "{1} is the disk that holds {2}; name a file for the backup",
                 "the file is the disk that holds the volume; name a file for the backup", 2},
    refusal_text{"{946C121C-5A84-481F-A8AF-EA61B92931E0}",
                 "{1} is a block device; name a file for the backup",
                 "the file is a block device; name a file for the backup", 1},
    refusal_text{"{9F4F4EF3-3BD4-4485-A160-5098D3F6F988}",
                 "{1} is a folder; name a file for the backup",
                 "the file is a folder; name a file for the backup", 1},
    refusal_text{"{FFA66080-C5CD-4722-8038-C07A6FE160BF}",
                 "{1} is a socket; name a file for the backup",
                 "the file is a socket; name a file for the backup", 1},
};

const refusal_text* find_text(std::string_view tag) {
    for (const refusal_text& text : refusal_table) {
        if (tag == text.tag) {
            return &text;
        }
    }
    return nullptr;
}

bool is_tag_line(const std::string& line) {
    return line.size() == 38 && line.front() == '{' && line.back() == '}';
}

std::string joined(const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) {
        text += (text.empty() ? "" : ", ") + value;
    }
    return text;
}

}  // namespace

const char* const image_partitioned_tag = partitioned_tag;
const char* const image_without_table_tag = without_table_tag;
const char* const image_without_partition_tag = without_partition_tag;
const char* const image_partition_not_fat32_tag = not_fat32_tag;

const char* const not_fat32_volume_tag = "{B6E7E254-5CD6-4597-B57B-88AA44084FA1}";
const char* const image_extended_partition_tag = extended_tag;
const char* const image_large_sector_table_tag = large_sector_tag;
const char* const volume_not_fat32_tag = volume_other_fs_tag;
const char* const volume_unknown_file_system_tag = volume_unknown_fs_tag;

std::string unusable_path_sentence(unusable_path kind, const std::string& path) {
    const std::string shown = escaped_bytes(path);
    switch (kind) {
        case unusable_path::folder:
            return shown + " is a folder, not a volume nor the mount point of one";
        case unusable_path::fifo:
            return shown + " is a FIFO (a named pipe), not a volume";
        case unusable_path::socket:
            return shown + " is a socket, not a volume";
        case unusable_path::character_device:
            return shown + " is a character device, not a disk or a volume";
        case unusable_path::name_not_utf8:
            return shown + ": the name is not valid UTF-8, which a task text cannot carry; "
                           "rename the file or name it through a link whose name is UTF-8";
        case unusable_path::none:
            break;
    }
    return {};
}

const char* const range_refused_sentence =
    "the range was refused because some of it holds data; nothing was changed";

std::string refusal_sentence(std::string_view tag, const std::vector<std::string>& values) {
    const refusal_text* text = find_text(tag);
    if (text == nullptr) {
        return {};
    }
    if (static_cast<int>(values.size()) < text->values) {
        return text->bare;
    }
    std::string sentence = text->sentence;
    for (size_t at = sentence.find('{'); at != std::string::npos; at = sentence.find('{', at)) {
        const size_t end = sentence.find('}', at);
        if (end == std::string::npos) {
            break;
        }
        const std::string key = sentence.substr(at + 1, end - at - 1);
        std::string value;
        if (key == "*") {
            value = joined(values);
        } else if (key.size() == 1 && key[0] >= '1' && key[0] <= '9') {
            value = values[static_cast<size_t>(key[0] - '1')];
        } else {
            at = end + 1;
            continue;
        }
        sentence.replace(at, end - at + 1, value);
        at += value.size();
    }
    return sentence;
}

std::string refusal_reason_sentence(const refusal_reason& reason) {
    switch (reason.cause) {
        case refusal_cause::out_of_range:
            return refusal_sentence(out_of_range_tag, reason.values);
        case refusal_cause::holds_data:
            return refusal_sentence(holds_data_tag, reason.values);
        case refusal_cause::another_volume:
            return refusal_sentence(another_volume_tag, reason.values);
        case refusal_cause::no_command:
            return refusal_sentence(no_command_tag, reason.values);
        case refusal_cause::none:
            break;
    }
    return {};
}

bool is_refusal_tag(std::string_view tag) {
    return find_text(tag) != nullptr;
}

void refusal_collector::debug_line(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (is_tag_line(line)) {
        debug_traces_.push_back({std::move(line), {}});
        return;
    }
    if (debug_traces_.empty() || line.rfind("ERROR:", 0) == 0) {
        return;
    }
    debug_traces_.back().values.push_back(std::move(line));
}

void refusal_collector::log_line(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    constexpr std::string_view error_head = ";Error ";
    if (line.rfind(error_head, 0) == 0 && is_tag_line(line.substr(error_head.size()))) {
        log_traces_.push_back({line.substr(error_head.size()), {}});
        log_open_ = true;
        return;
    }
    if (!log_open_ || line.empty() || line[0] != ';') {
        log_open_ = false;
        return;
    }
    // A task-log error has one message line.
    log_traces_.back().values.push_back(line.substr(1));
    log_open_ = false;
}

std::string refusal_collector::sentence() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const trace* chosen = nullptr;
    const trace* generic = nullptr;
    for (const auto* traces : {&debug_traces_, &log_traces_}) {
        for (const trace& t : *traces) {
            if (!is_refusal_tag(t.tag)) {
                continue;
            }
            if (t.tag == generic_open_tag) {
                generic = &t;
            } else {
                chosen = &t;
            }
        }
    }
    if (chosen == nullptr) {
        chosen = generic;
    }
    return chosen == nullptr ? std::string() : refusal_sentence(chosen->tag, chosen->values);
}
