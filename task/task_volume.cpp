// The opening of a task's volume with the comparison of its medium against
// the one examined, and its closing into the task's result.
#include "task/task_volume.h"

#include <string>
#include <vector>

#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "platform/volume_management.h"
#include "volume/base_windows_volume.h"
#include "volume/dry_run_endpoint.h"
#include "volume/entry_texts.h"

namespace {

std::wstring number_text(int64_t value) {
    return std::to_wstring(value);
}

// What differs between the medium behind the name as it was examined and as
// the task found it, one phrase each; nothing is compared that either side
// does not know.
void compare_medium(const medium_identity& seen, const medium_identity& now,
                    std::vector<std::wstring>& changes) {
    if (!seen.known || !now.known) {
        return;
    }
    if (seen.file_known && now.file_known &&
        (seen.file_device != now.file_device || seen.file_inode != now.file_inode)) {
        if (!seen.backing_file.empty() || !now.backing_file.empty()) {
            changes.push_back(L"loop device backing file " + from_utf8(seen.backing_file) +
                              L", now " + from_utf8(now.backing_file) + L" (another file)");
        } else {
            changes.push_back(L"another image file under the same name");
        }
    }
    if (seen.disk != now.disk) {
        changes.push_back(L"disk " + from_utf8(seen.disk) + L", now " + from_utf8(now.disk));
        return;
    }
    if (seen.disk_sequence >= 0 && now.disk_sequence >= 0 &&
        seen.disk_sequence != now.disk_sequence) {
        changes.push_back(L"the medium of " + from_utf8(now.disk) + L" was changed (medium " +
                          number_text(seen.disk_sequence) + L", now " +
                          number_text(now.disk_sequence) + L")");
    }
    if (!seen.disk_serial.empty() && !now.disk_serial.empty() &&
        seen.disk_serial != now.disk_serial) {
        changes.push_back(L"disk serial number " + from_utf8(seen.disk_serial) + L", now " +
                          from_utf8(now.disk_serial));
    }
    if (!seen.disk_wwid.empty() && !now.disk_wwid.empty() && seen.disk_wwid != now.disk_wwid) {
        changes.push_back(L"disk WWID " + from_utf8(seen.disk_wwid) + L", now " +
                          from_utf8(now.disk_wwid));
    }
    if (seen.disk_sectors >= 0 && now.disk_sectors >= 0 && seen.disk_sectors != now.disk_sectors) {
        changes.push_back(L"disk size " + number_text(seen.disk_sectors * 512) + L" bytes, now " +
                          number_text(now.disk_sectors * 512));
    }
}

// The changes the task finds on its opened volume. mounted: the FAT32 volume
// opened, so its boot sector's serial number is read; otherwise only what the
// file-system probe reads is compared.
std::vector<std::wstring> medium_changes(const expected_volume& expected,
                                         const kr_base_windows_volume& volume, bool mounted) {
    std::vector<std::wstring> changes;
    compare_medium(expected.medium, medium_identity_of(*volume.handle), changes);
    volume_info info;
    const bool probed = read_volume_information_of(*volume.handle, info);
    if (!probed && !mounted) {
        return changes;
    }
    if (expected.file_system && probed && info.file_system != *expected.file_system) {
        changes.push_back(L"file system " + *expected.file_system + L", now " + info.file_system);
    }
    if (expected.serial_number) {
        const uint32_t serial =
            mounted ? volume.partition->volume_serial_number : info.serial_number;
        if ((mounted || probed) && serial != *expected.serial_number) {
            changes.push_back(L"serial number " + serial_text(*expected.serial_number) + L", now " +
                              serial_text(serial));
        }
    }
    if (expected.label && probed && info.label != *expected.label) {
        changes.push_back(L"label \"" + *expected.label + L"\", now \"" + info.label + L"\"");
    }
    if (expected.volume_length) {
        const std::optional<int64_t> length = device_length(*volume.handle);
        if (length && *length != *expected.volume_length) {
            changes.push_back(L"size " + number_text(*expected.volume_length) + L" bytes, now " +
                              number_text(*length));
        }
    }
    return changes;
}

}  // namespace

task_volume::task_volume(Ttask_mark& task) : task_(task) {
    auto volume = std::make_unique<kr_base_windows_volume>();
    // A listing and a backup only read: they work on a volume the user may
    // read but not write.
    // So does a dry run, whose FAT writes go to an endpoint that keeps them.
    const bad_mark_job job = task.bad_marks.job;
    volume->read_only_access = task.command == task_code::command_list || task.bad_marks.dry_run ||
                               job == bad_mark_job::backup || job == bad_mark_job::bad_runs;
    volume->dry_run_access = task.bad_marks.dry_run && task.command != task_code::command_list &&
                             job != bad_mark_job::backup && job != bad_mark_job::bad_runs;
    const int rc = volume->open_volume(task.volume_id.c_str(), task.media_relative);
    // The medium is compared before anything is written; what it holds may
    // also be why the opening failed.
    if (volume->handle) {
        const std::vector<std::wstring> changes = medium_changes(task.expected, *volume, rc == 0);
        if (!changes.empty()) {
            std::wstring said;
            for (const std::wstring& change : changes) {
                said += (said.empty() ? L"" : L"; ") + change;
            }
            task.reasons.take(volume->reasons());
            refusal_reason changed{refusal_tags::medium_changed, {to_utf8(said)}};
            write_logged_refusal(changed);
            task.reasons.logged(std::move(changed));
            task.medium_changed = true;
            // Dropped without close_volume: nothing is written back.
            return;
        }
    }
    if (rc != 0) {
        task.reasons.take(volume->reasons());
        task_log->on_open_failed(task.volume_id.c_str(), rc);
        return;
    }
    if (task.bad_marks.dry_run) {
        task.dry_run_writes = std::make_unique<dry_run_endpoint>(*volume);
        volume->partition->endpoint = task.dry_run_writes.get();
        volume->partition->dry_run = true;
    }
    task.volume = volume.get();
    volume->partition->attach_progress(&task.progress);
    volume_ = std::move(volume);
}

task_volume::~task_volume() {
    if (volume_) {
        finish(task_result_cancelled);
    }
}

int32_t task_volume::not_opened_result() const {
    return task_.medium_changed ? task_result_medium_changed : task_result_not_opened;
}

krPartitionFAT32& task_volume::partition() {
    return *volume_->partition;
}

int32_t task_volume::finish(int32_t r) {
    const std::unique_ptr<kr_base_windows_volume> volume = std::move(volume_);
    // The FAT engine recorded why it refused a range.
    if (r == task_result_refused && !task_.refusal.recorded()) {
        task_.refusal = volume->partition->range_refusal;
    }
    task_.volume = nullptr;
    volume->close_volume();
    task_.reasons.take(volume->reasons());
    const int32_t error = volume->partition->write_back_error;
    if (error == fat_changed_under_task) {
        // The FAT engine has said which sector another program changed.
        return r == 0 ? error : r;
    }
    if (error != 0) {
        refusal_reason unwritten{refusal_tags::write_back_failed, {"Can't write back the FAT"}};
        write_logged_refusal(unwritten);
        task_.reasons.logged(std::move(unwritten));
        if (r == 0) {
            r = task_result_write_back_failed;
        }
    }
    return r;
}
