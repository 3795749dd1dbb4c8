/*
 * Fills the shared volume catalogue by passing each candidate through examine_volume: first over
 * the system's volume walk, then over each drive letter in the logical drive mask. An entry is
 * appended for each candidate that passes. examine_volume tests drive type, mount paths, floppy
 * letter, file-system information, compression, read-only state, names, physical disk and root
 * path in that order, and it stops at the first refusal. list_volumes points a file-scope pointer
 * at the skip list for the length of its run, so its refusals are recorded. examine_volume_again
 * runs the same checks on one name into a one-entry scratch catalogue, with recording off.
 */
#include "volume/volume_catalogue.h"

#include <cwchar>

#include "engine/refusal_tags.h"
#include "engine/task_log.h"
#include "platform/path_separator.h"
#include "engine/wide_text.h"
#include "platform/volume_management.h"
#include "volume/device_queries.h"
#include "volume/entry_texts.h"

RT_P_INFO volume_catalogue[volume_catalogue_capacity];

namespace {

// Read by examine_volume for each candidate; when false, a read-only volume is skipped.
bool takes_read_only = false;

// Mount paths and volume names end in "/" here and in "\" on Windows.
bool is_path_separator(wchar_t ch) {
    return ch == L'/' || ch == L'\\';
}

// The reasons a candidate is left out, as tags of the shared sentence table.
constexpr const char* full_tag = refusal_tags::catalogue_full;
constexpr const char* unrecognised_tag = refusal_tags::unrecognised;
constexpr const char* nothing_there_tag = refusal_tags::nothing_there;
constexpr const char* device_gone_tag = refusal_tags::device_gone;
constexpr const char* optical_tag = refusal_tags::optical_drive;
constexpr const char* unreadable_tag = refusal_tags::unreadable;
constexpr const char* read_only_tag = refusal_tags::read_only;
constexpr const char* not_examined_tag = refusal_tags::not_examined;

// Cleared at the start of each list_volumes and filled only through recording, so it holds the
// last listing's refusals until the next listing.
std::vector<catalogue_skip> skips;
// Set while list_volumes runs: examining a volume again records nothing.
std::vector<catalogue_skip>* recording = nullptr;

// Set while a candidate beyond the listing's limit is examined: the log says
// only that it was left out.
thread_local bool quiet_log = false;

template <typename... Values>
void catalogue_log(const wchar_t* format, Values... values) {
    if (!quiet_log) {
        log_formatted(format, values...);
    }
}

// Does nothing outside list_volumes, so examine_volume_again leaves the last listing's skips
// untouched.
void record_skip(const wchar_t* name, const char* tag, std::vector<std::string> values = {}) {
    if (recording != nullptr) {
        recording->push_back({name, tag, std::move(values)});
    }
}

// The volume's mount paths as a zero-separated list in a buffer of the length
// it needs; false, with the length asked for in needed, when there is none.
bool mount_path_list(const wchar_t* name, std::vector<wchar_t>& list, uint32_t& needed) {
    needed = 0;
    // The first call passes no buffer and only asks for the needed length; zero means there is no
    // path list, and the second call fills a buffer of exactly that length.
    volume_path_names(name, nullptr, 0, &needed);
    if (needed == 0) {
        return false;
    }
    list.assign(needed, L'\0');
    return volume_path_names(name, list.data(), needed, &needed);
}

// Splits a zero-separated list of mount paths, stopping at the first empty one.
std::vector<std::wstring> split_path_list(const wchar_t* list, uint32_t length) {
    std::vector<std::wstring> paths;
    uint32_t at = 0;
    // Example: "/mnt/a/\0/mnt/b/\0\0" with length 17 gives two paths; the loop ends at the empty
    // entry after the second path.
    while (at < length && list[at] != L'\0') {
        std::wstring path;
        while (at < length && list[at] != L'\0') {
            path += list[at++];
        }
        paths.push_back(std::move(path));
        ++at;
    }
    return paths;
}

// The drive of a volume name that the drive-letter walk made ("\\.\X:" and
// the separator); 0 for any other name.
wchar_t drive_walk_letter(const std::wstring& volume_name) {
    const bool drive_form = volume_name.size() == 7 && volume_name.compare(0, 4, L"\\\\.\\") == 0 &&
                            volume_name[5] == L':' && volume_name[6] == path_separator;
    if (!drive_form) {
        return 0;
    }
    const wchar_t letter = volume_name[4];
    return (letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z') ? letter : 0;
}

}  // namespace

const char* const catalogue_full_tag = full_tag;
const char* const catalogue_unrecognised_tag = unrecognised_tag;

const std::vector<catalogue_skip>& catalogue_skips() {
    return skips;
}

void set_catalogue_takes_read_only(bool take) {
    takes_read_only = take;
}

void set_catalogue_images(const std::vector<std::wstring>& paths) {
    set_volume_images(paths);
}

int examine_volume(volume_search* search, wchar_t* name, uint32_t length, RT_P_INFO* catalogue) {
    const bool volume_walk = search != nullptr;
    // The limit is clamped to the array, so that no listing writes past it.
    uint32_t limit = catalogue[0].limit < volume_catalogue_capacity ? catalogue[0].limit
                                                                    : volume_catalogue_capacity;
    uint32_t& count = catalogue[0].count;
    // A candidate beyond the limit is examined all the same, into a scratch
    // entry and without log lines, so that only volumes count as left out.
    const bool beyond_limit = count >= limit;
    // beyond is a local scratch entry, so whatever the checks write into it is discarded when
    // examine_volume returns.
    RT_P_INFO beyond;
    RT_P_INFO& entry = beyond_limit ? beyond : catalogue[count];
    // Set before the first log line and cleared after the block, because catalogue_log reads it
    // throughout the examination.
    quiet_log = beyond_limit;

    // Each "continue" below skips the candidate: it leaves this block for the end step.
    do {
        catalogue_log(L"\n");
        // The log shows names with their control characters escaped.
        catalogue_log(L"Volume found is \"%ls\".\n", escaped_controls(name).c_str());

        // Optical drives, vanished drives and drives without a root directory are refused before
        // anything else is read from them.
        switch (drive_type(name)) {
            case drive_type_cdrom:
                catalogue_log(L"skip CD_ROM\n");
                record_skip(name, optical_tag);
                continue;
            case drive_type_unknown:
                catalogue_log(L"skip UNKNOWN\n");
                record_skip(name, device_gone_tag);
                continue;
            case drive_type_no_root_dir:
                catalogue_log(L"skip NO_ROOT_DIR\n");
                record_skip(name, nothing_there_tag);
                continue;
            default: break;
        }

        std::vector<wchar_t> paths;
        uint32_t paths_length = 0;
        // Only the volume walk has a path list to read; a drive-letter candidate uses its own name
        // as the root directory further down.
        if (volume_walk) {
            if (!mount_path_list(name, paths, paths_length)) {
                catalogue_log(L"@@@skip Error %ls 0x%08X\n",
                              from_utf8(refusal_tags::mount_paths_unread).c_str(), 0u);
                record_skip(name, not_examined_tag);
                continue;
            }
        }

        // Any name whose first character is A or B, in either case, is refused as a floppy drive.
        if (name[0] == L'A' || name[0] == L'B' || name[0] == L'a' || name[0] == L'b') {
            catalogue_log(L"%ls", escaped_controls(name).c_str());
            catalogue_log(L"\nskip Floppy\n");
            record_skip(name, not_examined_tag);
            continue;
        }

        volume_info info;
        if (!read_volume_information(name, info)) {
            catalogue_log(L"Error %ls\r\n", from_utf8(unrecognised_tag).c_str());
            record_skip(name, unrecognised_tag);
            continue;
        }
        // Fields are written as each check passes, but count moves only at the end, so a refused
        // candidate's partial fields are overwritten by the next candidate that uses the slot.
        entry.serial_number = info.serial_number;
        if ((info.flags & volume_flag_compressed) != 0) {
            catalogue_log(L"skip Compresed\n");
            record_skip(name, not_examined_tag);
            continue;
        }
        // When takes_read_only is set, a read-only volume is kept and marked; otherwise it is
        // refused with the read-only tag.
        entry.read_only = (info.flags & volume_flag_read_only) != 0;
        if (entry.read_only) {
            if (!takes_read_only) {
                catalogue_log(L"skip Read only\n");
                record_skip(name, read_only_tag);
                continue;
            }
            catalogue_log(L"Read only\n");
        }
        entry.label = info.label;
        catalogue_log(L"FS: %ls\n", escaped_controls(info.file_system).c_str());
        entry.file_system = info.file_system;
        entry.file_system_version = info.version;

        wchar_t volume_name[candidate_name_length];
        // When the system gives no volume name, the candidate's own name is copied instead,
        // truncated to fit and always terminated.
        if (!volume_name_for_candidate(name, volume_name, candidate_name_length)) {
            catalogue_log(L"Warning %ls\n", from_utf8(refusal_tags::no_volume_guid).c_str());
            catalogue_log(L"No guid\n");
            std::wcsncpy(volume_name, name, candidate_name_length - 1);
            volume_name[candidate_name_length - 1] = L'\0';
        }
        entry.volume_name = volume_name;
        entry.volume_device = entry.volume_name;
        // Drops one trailing separator to get the device form; a lone "/" is left as it is, so the
        // device name is never emptied.
        if (entry.volume_device.size() > 1 && is_path_separator(entry.volume_device.back())) {
            entry.volume_device.pop_back();
        }

        entry.drive_number = -1;
        entry.drive_resolved = 0;

        // The drive-letter walk replaces the device with "\\.\X:" built from the drive letter, and
        // the volume name is that device plus the separator.
        if (!volume_walk) {
            // Drive-letter walk: the drive's own device path.
            entry.volume_device = L"\\\\.\\_:";
            entry.volume_device[4] = name[0];
            entry.volume_name = entry.volume_device + path_separator;
        }

        int32_t disk =
            resolve_physical_media(entry.volume_device.c_str(), entry.disk_extent, nullptr);
        // Only an unopenable device (-2) refuses the candidate; any other negative result just
        // leaves the disk unresolved, and the entry is still kept.
        if (disk == -2) {
            catalogue_log(L"Warning %ls\n", from_utf8(unreadable_tag).c_str());
            catalogue_log(L"skip Can't read volume\n");
            record_skip(name, unreadable_tag);
            continue;
        }
        if (disk < 0) {
            catalogue_log(L"Warning %ls\n", from_utf8(refusal_tags::media_unresolved).c_str());
            catalogue_log(L"ignore Can't resolve physical media\n");
            catalogue_log(L"Warning %ls\n", from_utf8(refusal_tags::media_inaccessible).c_str());
            catalogue_log(L"ignore Can't access physical media\n");
        } else {
            entry.drive_number = disk;
            entry.drive_resolved = 1;
        }

        // The path list is read a second time here, and its first path becomes the root directory;
        // an empty list leaves the root directory empty, which the next check refuses.
        if (volume_walk) {
            if (!mount_path_list(name, paths, paths_length)) {
                catalogue_log(L"skip Error %ls 0x%08X\n",
                              from_utf8(refusal_tags::mount_paths_unread).c_str(), paths_length);
                record_skip(name, not_examined_tag);
                continue;
            }
            std::vector<std::wstring> list =
                split_path_list(paths.data(), static_cast<uint32_t>(paths.size()));
            entry.root_directory = list.empty() ? std::wstring() : list.front();
            for (const auto& path : list) {
                catalogue_log(L"Path: %ls\n", escaped_controls(path).c_str());
            }
        } else {
            entry.root_directory = name;
        }

        const size_t n = entry.root_directory.size();
        // A root directory must be longer than one character and end in a separator, so "/" alone
        // and "/mnt/card" without a trailing separator are both refused.
        if (n <= 1 || !is_path_separator(entry.root_directory.back())) {
            catalogue_log(L"skip Error %ls 0x%08X\n",
                          from_utf8(refusal_tags::root_path_unusable).c_str(),
                          static_cast<unsigned>(n));
            record_skip(name, not_examined_tag);
            continue;
        }
        entry.root_name = entry.root_directory.substr(0, n - 1);

        // Keeps room for six characters beyond the root directory within a candidate-name buffer.
        if (n + 6 >= candidate_name_length) {
            catalogue_log(L"skip Error %ls 0x%08X\n",
                          from_utf8(refusal_tags::root_path_too_long).c_str(),
                          static_cast<unsigned>(n));
            record_skip(name, not_examined_tag);
            continue;
        }
        entry.root_device = root_device_of(entry.root_name);

        // This second query, on the root's device, clears and then refills the extent and gives
        // volume_length; a failure here is only logged and leaves the length at 0, which the
        // information lines show as unknown.
        if (resolve_physical_media(entry.root_device.c_str(), entry.disk_extent,
                                   &entry.volume_length) < 0) {
            catalogue_log(L"ignore Cant open for reading B\n");
        }

        // A candidate beyond the limit has passed every check, so it is logged and recorded as
        // left out because the listing is full, with the limit as its value; count does not move.
        if (beyond_limit) {
            quiet_log = false;
            catalogue_log(L"skip Error %ls\n", from_utf8(full_tag).c_str());
            record_skip(name, full_tag, {std::to_string(limit)});
            break;
        }
        ++count;
    } while (false);
    // Cleared again for the paths that left the block through continue while beyond the limit.
    quiet_log = false;

    // The next name is fetched whether or not this candidate passed, so a refusal never stops the
    // walk.
    if (volume_walk) {
        return find_next_volume(search, name, length) ? 1 : 0;
    }
    return 0;
}

namespace {

int list_volumes_recorded(RT_P_INFO* catalogue) {
    const uint32_t mask = logical_drive_mask();
    wchar_t name[candidate_name_length];
    volume_search* search = find_first_volume(name, candidate_name_length);
    if (search == nullptr) {
        log_formatted(L"No volumes found!\n");
        return -1;
    }
    while (examine_volume(search, name, candidate_name_length, catalogue) != 0) {
    }
    find_volume_close(search);

    // Bit 0 is A and bit 25 is Z; each present letter is examined as "X:" plus the separator, so
    // A: and B: are reached here only to be refused as floppy drives.
    for (uint32_t bit = 0; bit < 26; ++bit) {
        if ((mask & (1u << bit)) == 0) {
            continue;
        }
        wchar_t letter_root[4] = {static_cast<wchar_t>(L'A' + bit), L':', path_separator, L'\0'};
        examine_volume(nullptr, letter_root, 4, catalogue);
    }
    return 0;
}

}  // namespace

int list_volumes(RT_P_INFO* catalogue) {
    skips.clear();
    // Recording is on only during this call, so only the listing's own examinations add skips.
    recording = &skips;
    const int result = list_volumes_recorded(catalogue);
    recording = nullptr;
    return result;
}

bool examine_volume_again(const std::wstring& volume_name, RT_P_INFO& entry) {
    if (volume_name.empty() || volume_name.size() + 1 > candidate_name_length) {
        return false;
    }
    // Limit 1 and count 0 let the scratch catalogue take exactly one entry, so a count of 1
    // afterwards means the name passed every check.
    RT_P_INFO scratch[1];
    scratch[0].limit = 1;
    scratch[0].count = 0;
    if (const wchar_t letter = drive_walk_letter(volume_name); letter != 0) {
        // An entry of the drive-letter walk is examined as that walk did,
        // from its drive's root: its name is no volume the system lists.
        wchar_t root[4] = {letter, L':', path_separator, L'\0'};
        examine_volume(nullptr, root, 4, scratch);
    } else {
        // A walk over this one name: examine_volume fetches no further name.
        volume_search* search = volume_search_over({});
        std::vector<wchar_t> name(candidate_name_length, L'\0');
        std::wmemcpy(name.data(), volume_name.c_str(), volume_name.size());
        examine_volume(search, name.data(), candidate_name_length, scratch);
        find_volume_close(search);
    }
    if (scratch[0].count != 1) {
        return false;
    }
    entry = scratch[0];
    // The header fields are cleared because the entry is returned on its own, not as the first
    // entry of a catalogue.
    entry.limit = 0;
    entry.count = 0;
    entry.selected = 0;
    // Fills the texts a listing would have shown, since examine_volume itself never sets
    // serial_text or location_text.
    fill_entry_texts(entry);
    return true;
}
