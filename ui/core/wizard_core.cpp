#include "ui/core/wizard_core.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include "engine/command_line_split.h"
#include "engine/refusal_texts.h"
#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "fat32/partition_fat32.h"
#include "platform/unmounting.h"
#include "platform/volume_management.h"
#include "task/backup_file.h"
#include "task/task_runner.h"
#include "ui/core/processing_core.h"
#include "volume/catalogue_rows.h"
#include "volume/entry_texts.h"

using wc = wizard_control;

namespace {

std::wstring joined(const std::vector<std::wstring>& texts, const std::wstring& between) {
    std::wstring text;
    for (size_t i = 0; i < texts.size(); ++i) {
        text += (i == 0 ? std::wstring() : between) + texts[i];
    }
    return text;
}

// The last part of a path, after its last separator.
std::wstring file_name_of(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"/\\");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The bad-run job that counts the clusters marked bad on a volume (a device
// path or an image path, as a task names it), read-only; its lines are not
// kept (the wizard says the count in its own words). Its worker waits until
// resumed; none when no thread could be made.
std::unique_ptr<Ttask_mark> bad_cluster_count_job(const std::wstring& volume,
                                                  std::shared_ptr<bad_mark_output> output) {
    job_request request;
    request.volume_id = volume;
    request.settings.job = bad_mark_job::bad_runs;
    request.settings.output = std::move(output);
    request.log = false;
    return create_job(std::move(request));
}

// What a finished count job found: its result, the count, and the reason its
// closing sentence would say.
struct bad_cluster_count {
    int32_t result = task_result_not_opened;
    int64_t count = 0;
    refusal_reason why;
};

bad_cluster_count count_of(const Ttask_mark* task, const bad_mark_output& output) {
    bad_cluster_count counted;
    if (task != nullptr) {
        counted.result = static_cast<int32_t>(task->result.load(std::memory_order_acquire));
        counted.why = closing_reason(*task);
        if (counted.result == 0) {
            counted.count = clusters_in(output.runs);
        }
    }
    return counted;
}

// The page that holds a page command.
wc page_of_command(wc command) {
    return command == wc::b_kr_refresh_list ? wc::TabSheet4 : wc::tSelect;
}

// The image files the program was given, for every window of the process.
std::vector<std::wstring>& remembered_image_list() {
    static std::vector<std::wstring> images;
    return images;
}

// The volume a list name stands for, as a task names it: the name without
// its closing separator. The long-path prefix stays: without it, an image's
// path that begins with a drive letter would name that whole drive.
std::wstring task_volume_of(std::wstring name) {
    if (!name.empty() && (name.back() == L'/' || name.back() == L'\\')) {
        name.pop_back();
    }
    return name;
}

// The path a list name stands for: without its closing separator, nor the
// long-path prefix the Windows catalogue names images with.
std::wstring without_separator(std::wstring name) {
    name = task_volume_of(std::move(name));
    const std::wstring long_prefix = L"\\\\?\\";
    if (name.starts_with(long_prefix)) {
        name.erase(0, long_prefix.size());
    }
    return name;
}

// The waiting panel's text while the bad clusters are counted.
std::wstring count_waiting_text(int percent) {
    return L"Counting the clusters marked bad: " + std::to_wstring(percent) +
           L"% done. Please wait, or cancel the count.";
}

// The hint of each list row: its columns' texts in full, for the cut ones,
// and, for rows that share a label and serial number (a copied card, two
// copies of one image), which other rows they are not.
void add_row_hints(std::vector<list_row>& rows) {
    static const wchar_t* const names[] = {L"Root",          L"Label",    L"File system",
                                           L"Serial number", L"Location", L"Volume"};
    for (list_row& row : rows) {
        std::vector<std::wstring> lines;
        for (size_t column = 0; column < std::size(names) && column < row.columns.size();
             ++column) {
            lines.push_back(std::wstring(names[column]) + L": " + row.columns[column]);
        }
        std::vector<std::wstring> same;
        for (const list_row& other : rows) {
            if (&other != &row && other.columns.size() > 3 && row.columns.size() > 3 &&
                other.columns[1] == row.columns[1] && other.columns[3] == row.columns[3]) {
                same.push_back(other.columns[0]);
            }
        }
        if (!same.empty()) {
            lines.push_back(L"The same label and serial number as " + joined(same, L", ") +
                            L": tell them apart by their root");
        }
        if (!row.state_hint.empty()) {
            lines.push_back(row.state_hint);
        }
        row.hint = joined(lines, L"\n");
    }
}

}  // namespace

wizard_core::wizard_core(wizard_view& view) : view_(view) {
    catalogue = volume_catalogue;
    catalogue[0].selected = -1;
    given_images = [] { return remembered_images(); };
}

// ---------------------------------------------------------------------------
// Images given and dropped

void wizard_core::remember_images(std::vector<std::wstring> paths) {
    remembered_image_list() = std::move(paths);
}

std::vector<std::wstring> wizard_core::remembered_images() {
    return remembered_image_list();
}

std::vector<std::wstring> wizard_core::droppable_images(
    const std::vector<std::wstring>& paths) const {
    std::vector<std::wstring> images;
    if (!view_.is_enabled(wc::ListView1) || reading_) {
        return images;  // nothing is taken while a medium is read
    }
    for (const std::wstring& path : paths) {
        if (!path.empty() && is_image_file(path)) {
            images.push_back(path);
        }
    }
    return images;
}

void wizard_core::add_images(const std::vector<std::wstring>& paths) {
    if (paths.empty()) {
        return;
    }
    std::vector<std::wstring> images = remembered_images();
    for (const std::wstring& path : paths) {
        if (std::find(images.begin(), images.end(), path) == images.end()) {
            images.push_back(path);
        }
    }
    remember_images(images);
    set_catalogue_images(images);
    b_kr_refresh_listClick();
    // The first image dropped is chosen when it was listed as itself.
    for (const catalogue_row& row : catalogue_rows(catalogue)) {
        if (without_separator(row.volume_name) == paths.front()) {
            view_.focus_entry(static_cast<int32_t>(row.index));
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// The backup buttons

std::wstring wizard_core::backup_file_name() const {
    std::wstring name = L"bad marks of volume";
    if (current_volume != nullptr) {
        name += L' ' + current_volume->serial_text;
    }
    return name;
}

// The chosen names are not used: no backup file is written or read.
void wizard_core::Button3Click() {
    view_.run_file_dialog(file_dialog::SaveTextFileDialog1, backup_file_name());
}

void wizard_core::Button4Click() {
    view_.run_file_dialog(file_dialog::OpenTextFileDialog1, std::wstring());
}

wizard_core::~wizard_core() {
    // A record goes only after its worker has finished; a task that still runs
    // is asked to stop first.
    if (current_task && !task_finished(*current_task)) {
        current_task->progress.cancel_requested.store(1);
        current_task->progress.pause_requested.store(0);
    }
    current_task.reset();
}

// ---------------------------------------------------------------------------
// Start-up and navigation

void wizard_core::show_page(wc page) {
    view_.set_active_page(page);
    shown_page_ = page;
}

void wizard_core::set_next_enabled(bool enabled) {
    view_.set_enabled(wc::bNext, enabled);
    view_.set_colour(wc::Panel1, enabled ? next_enabled_colour : next_disabled_colour);
}

void wizard_core::wait_beside_window(const std::function<bool()>& finished,
                                     const std::function<void()>& while_waiting) {
    const wc inputs[] = {wc::PageControl1, wc::bBack, wc::bNext, wc::bRefresh};
    bool enabled[std::size(inputs)];
    for (size_t i = 0; i < std::size(inputs); ++i) {
        enabled[i] = view_.is_enabled(inputs[i]);
        view_.set_enabled(inputs[i], false);
    }
    reading_ = true;
    while (!finished()) {
        view_.process_messages();
        if (while_waiting) {
            while_waiting();
        }
        if (!finished()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    reading_ = false;
    for (size_t i = 0; i < std::size(inputs); ++i) {
        view_.set_enabled(inputs[i], enabled[i]);
    }
}

void wizard_core::read_beside_window(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker;
    try {
        worker = std::thread([&] {
            // What the work logs (the catalogue's lines) reaches the log
            // view, as from this thread.
            attach_thread_log();
            work();
            detach_thread_log();
            done.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        // Without a thread the work runs here, as it must be done anyway.
        work();
        done.store(true, std::memory_order_release);
    }
    wait_beside_window([&] { return done.load(std::memory_order_acquire); });
    if (worker.joinable()) {
        worker.join();
    }
}

bool wizard_core::close_requested() {
    const bool task_running = current_task && !task_finished(*current_task);
    if (!reading_ && !counting_ && !task_running) {
        return true;
    }
    // Said, not silently ignored: the window frame's close, Alt+F4.
    if (!close_box_open_) {
        close_box_open_ = true;
        view_.show_message(message_kind::information, "close_refused",
                           task_running
                               ? L"The task is still running. Cancel it, or wait until it has "
                                 L"finished, before closing this window."
                               : L"The wizard is still reading the medium. Wait until it has "
                                 L"finished, or cancel the count, before closing this window.");
        close_box_open_ = false;
    }
    return false;
}

void wizard_core::page_chosen() {
    const wc page = view_.active_page();
    if (!view_.tab_visible(page) || counting_ || reading_) {
        // Whatever made a hidden page current, the user stays where he was.
        show_page(view_.tab_visible(shown_page_) ? shown_page_ : wc::tWelcome);
        return;
    }
    shown_page_ = page;
    PageControl1Change(wc::PageControl1);
}

void wizard_core::FormCreate() {
    view_.set_text(wc::fWizzard, std::wstring(product_title) + L' ' + product_version);
    view_.set_tab_visible(wc::tManage, false);
    // Volumes the user may read but not write are listed and can be examined.
    set_catalogue_takes_read_only(true);
    CheckBox5Click();
    PageControl1Change();
}

void wizard_core::FormHelp() {}

void wizard_core::Button1Click() {}

void wizard_core::PageControl1Change(std::optional<wc> /*sender*/) {
    const wc active = view_.active_page();
    const bool last_pages = active == wc::tUnmarkAll || active == wc::tManage;
    view_.set_visible(wc::bNext, !last_pages);
    view_.set_visible(wc::bClose, last_pages);
    view_.set_visible(wc::bRefresh, false);
    view_.set_visible(wc::bBack, true);

    if (active == wc::tWelcome) {
        view_.set_visible(wc::bNext, true);
        view_.set_visible(wc::bBack, false);
        set_next_enabled(true);
    } else if (active == wc::TabSheet4) {
        view_.set_visible(wc::bNext, true);
        CheckBox5Click();
        view_.process_messages();
        page_command.reset();
        page_command = wc::b_kr_refresh_list;
        if (list_page_entries == 0) {
            bRefreshClick();
        }
        ++list_page_entries;
        view_.process_messages();
        view_.set_visible(wc::bRefresh, true);
        ListView1SelectItem(false, -1, true);
    } else if (active == wc::tSelect) {
        view_.set_visible(wc::bRefresh, true);
        view_.set_visible(wc::bNext, true);
        CheckBox2Click();
        page_command.reset();
        page_command = wc::b_kr_update_info;
        if (info_page_entries == 0) {
            bRefreshClick();
        }
        ++info_page_entries;
    } else if (active == wc::tUnmarkAll) {
        update_action_page();
    }
}

void wizard_core::bNextClick(std::optional<wc> sender) {
    const int step = sender == wc::bBack ? -1 : 1;
    constexpr int pages = static_cast<int>(std::size(wizard_pages));
    const wc active = view_.active_page();
    int start = 0;
    while (start < pages && wizard_pages[start] != active) {
        ++start;
    }
    for (int index = (start + step + pages) % pages; index != start;
         index = (index + step + pages) % pages) {
        if (view_.tab_visible(wizard_pages[index])) {
            show_page(wizard_pages[index]);
            PageControl1Change(sender);
            break;
        }
    }
    CheckBox5Click();
}

void wizard_core::CheckBox5Click() {
    view_.set_tab_visible(wc::TabSheet4, true);
    view_.set_tab_visible(wc::tSelect,
                          view_.tab_visible(wc::TabSheet4) && view_.is_checked(wc::CheckBox5));
    view_.set_tab_visible(wc::tUnmarkAll,
                          view_.tab_visible(wc::tSelect) && shown_volume.has_value() &&
                              (view_.is_checked(wc::CheckBox1) || view_.is_checked(wc::CheckBox2) ||
                               view_.is_checked(wc::CheckBox3)));
}

void wizard_core::bRefreshClick() {
    if (!page_command || page_of_command(*page_command) != view_.active_page()) {
        return;
    }
    if (*page_command == wc::b_kr_refresh_list) {
        b_kr_refresh_listClick();
    } else {
        b_kr_update_infoClick();
    }
}

void wizard_core::b_kr_interface_clearClick() {
    page_command.reset();
}

void wizard_core::bCloseClick() {
    view_.close_window();
}

void wizard_core::TabSheet4Hide() {
    std::this_thread::yield();
}

void wizard_core::tSelectHide() {
    std::this_thread::yield();
}

// ---------------------------------------------------------------------------
// Volume pages

void wizard_core::b_kr_refresh_listClick() {
    // A new list gives the rows new entries: nothing chosen before stays chosen.
    catalogue[0].selected = -1;
    current_volume = nullptr;
    shown_volume.reset();
    selection_reason_.clear();
    view_.set_checked(wc::CheckBox5, false);
    CheckBox5Click();
    info_page_entries = 0;
    view_.set_tab_visible(wc::tSelect, false);
    view_.set_tab_visible(wc::tUnmarkAll, false);
    view_.set_tab_visible(wc::tManage, false);
    set_next_enabled(false);
    view_.set_enabled(wc::ListView1, false);
    view_.fill_list({});
    view_.set_visible(wc::Panel2, true);
    view_.process_messages();

    catalogue[0].limit = catalogue_listing_limit;
    catalogue[0].count = 0;
    // Probing a slow medium takes seconds per volume: the window stays live
    // meanwhile, and nothing in it touches the catalogue until the list is
    // filled.
    const std::vector<std::wstring> images =
        given_images ? given_images() : std::vector<std::wstring>();
    read_beside_window([&] {
        list_volumes(catalogue);
        note_left_out(images);
    });

    std::vector<list_row> rows;
    for (const catalogue_row& row : catalogue_rows(catalogue)) {
        std::vector<std::wstring> state;
        if (!row.mount_paths.empty()) {
            state.push_back(L"mounted");
        }
        if (row.read_only) {
            state.push_back(L"read-only");
        }
        list_row shown;
        shown.columns = {row.root_directory, row.label,       row.file_system,     row.serial_text,
                         row.location_text,  row.volume_name, joined(state, L", ")};
        shown.entry = static_cast<int32_t>(row.index);
        std::vector<std::wstring> hint;
        if (!row.mount_paths.empty()) {
            hint.push_back(L"Mounted at " + joined(row.mount_paths, L", "));
        }
        if (row.read_only) {
            hint.push_back(L"Read-only: it can be examined but not changed");
        }
        shown.state_hint = joined(hint, L"\n");
        rows.push_back(std::move(shown));
    }
    add_row_hints(rows);
    view_.fill_list(rows);
    update_rights_line();

    view_.set_visible(wc::Panel2, false);
    view_.set_enabled(wc::ListView1, true);
    view_.process_messages();
    view_.focus(wc::ListView1);
}

void wizard_core::ListView1SelectItem(bool from_list, int32_t entry, bool selected) {
    info_page_entries = 0;
    // Any choice in the list asks for the information page again.
    shown_volume.reset();
    if (selected) {
        const int32_t index = from_list ? entry : view_.focused_entry();
        selection_reason_.clear();
        if (index >= 0 && catalogue[index].file_system != L"FAT32") {
            // Next stays disabled; the user is told why.
            const RT_P_INFO& chosen = catalogue[index];
            const std::wstring& name =
                chosen.file_system == L"FAT" && !chosen.file_system_version.empty()
                    ? chosen.file_system_version
                    : chosen.file_system;
            selection_reason_ =
                from_utf8(refusal_sentence(refusal_tags::not_fat32_volume, {to_utf8(name)}));
        }
        update_list_note();
        if (index >= 0 && catalogue[index].file_system == L"FAT32") {
            catalogue[0].selected = index;
            set_next_enabled(true);
            view_.set_checked(wc::CheckBox5, true);
            CheckBox5Click();
            return;
        }
    } else {
        set_next_enabled(false);
        selection_reason_.clear();
        update_list_note();
    }
    catalogue[0].selected = -1;
    set_next_enabled(false);
    view_.set_checked(wc::CheckBox5, false);
    CheckBox5Click();
}

void wizard_core::ListView1DblClick() {
    if (view_.is_enabled(wc::bNext)) {
        bNextClick();
    }
}

void wizard_core::b_kr_update_infoClick() {
    view_.set_tab_visible(wc::tUnmarkAll, false);
    view_.set_tab_visible(wc::tManage, false);
    for (wc box : {wc::CheckBox1, wc::CheckBox2, wc::CheckBox3}) {
        view_.set_enabled(box, false);
    }
    for (wc box : {wc::CheckBox1, wc::CheckBox2, wc::CheckBox3}) {
        view_.set_checked(box, false);
    }

    view_.set_text(wc::m_info, L"");
    shown_volume.reset();
    unmounted_from.clear();
    if (static_cast<uint32_t>(catalogue[0].selected) > 0xFFFFFFF0u) {
        view_.append_line(wc::m_info, L"You must select volume!");
        return;
    }
    RT_P_INFO& entry = catalogue[catalogue[0].selected];
    current_volume = &entry;
    std::vector<std::wstring> lines = information_lines(entry);
    shown_mount_paths = entry_mount_paths(entry);
    lines.push_back(shown_mount_paths.empty() ? L"Mounted: no"
                                              : L"Mounted at: " + joined(shown_mount_paths, L", "));
    if (entry.read_only) {
        lines.push_back(L"Access: read-only; it can be examined but not changed");
    }
    count_shown_bad_clusters(lines);
    for (const std::wstring& line : lines) {
        view_.append_line(wc::m_info, line);
    }
    shown_volume = entry;
    shown_medium = medium_identity_of_path(to_utf8(entry.volume_device));
    CheckBox2Click();
}

void wizard_core::count_shown_bad_clusters(std::vector<std::wstring>& lines) {
    shown_bad_clusters = -1;
    // The count reads every FAT sector: on a large volume it takes a while, so
    // it runs beside the window, which shows the waiting panel and takes no
    // input meanwhile.
    const auto output = std::make_shared<bad_mark_output>();
    const std::unique_ptr<Ttask_mark> task =
        bad_cluster_count_job(current_volume->volume_device, output);
    if (task) {
        view_.set_text(wc::Panel3, count_waiting_text(0));
        view_.set_visible(wc::Panel3, true);
        count_cancel_ = false;
        view_.set_visible(wc::bCancelCount, true);
        view_.set_enabled(wc::bCancelCount, true);
        counting_ = true;
        resume_task(*task);
        int shown_percent = 0;
        wait_beside_window([&] { return task_finished(*task); },
                           [&] {
                               if (count_cancel_) {
                                   task->progress.cancel_requested.store(1);
                               }
                               const int percent = static_cast<int>(
                                   std::floor(static_cast<double>(task->progress.percent())));
                               if (percent != shown_percent && percent >= 0 && percent <= 100) {
                                   shown_percent = percent;
                                   view_.set_text(wc::Panel3, count_waiting_text(percent));
                               }
                           });
        wait_for_task(*task);
        counting_ = false;
        view_.set_visible(wc::bCancelCount, false);
        view_.set_visible(wc::Panel3, false);
    }
    const bad_cluster_count counted = count_of(task.get(), *output);
    if (counted.result == 0) {
        shown_bad_clusters = counted.count;
        lines.push_back(L"Clusters marked bad: " + std::to_wstring(counted.count));
        return;
    }
    if (counted.result == task_result_cancelled) {
        lines.push_back(L"Clusters marked bad: not counted; the count was cancelled");
        return;
    }
    std::string sentence = refusal_reason_sentence(counted.why);
    if (sentence.empty()) {
        sentence = counted.result == fat_entry_unreadable ? "a FAT entry could not be read"
                                                          : "the volume cannot be opened";
    }
    lines.push_back(L"Clusters marked bad: not counted; " + from_utf8(sentence));
}

void wizard_core::bCancelCountClick() {
    if (!counting_) {
        return;
    }
    count_cancel_ = true;
    view_.set_enabled(wc::bCancelCount, false);
    view_.set_text(wc::Panel3, L"Cancelling the count. Please wait...");
}

void wizard_core::CheckBox2Click(std::optional<wc> sender) {
    if (sender && view_.is_checked(*sender)) {
        for (wc other : {wc::CheckBox1, wc::CheckBox2, wc::CheckBox3}) {
            if (other != *sender) {
                view_.set_checked(other, false);
            }
        }
    }
    view_.set_checked(wc::CheckBox1, true);
    set_next_enabled(view_.is_checked(wc::CheckBox1) || view_.is_checked(wc::CheckBox2) ||
                     view_.is_checked(wc::CheckBox3));
    view_.set_tab_visible(wc::tUnmarkAll,
                          shown_volume.has_value() &&
                              (view_.is_checked(wc::CheckBox1) || view_.is_checked(wc::CheckBox3)));
    view_.set_tab_visible(wc::tManage, view_.is_checked(wc::CheckBox2));
}

// ---------------------------------------------------------------------------
// The lines under the list

void wizard_core::update_rights_line() {
    rights_line_shown_ = !block_devices_out_of_reach().empty();
    view_.set_visible(wc::lRights, rights_line_shown_);
    view_.set_visible(wc::bRestartAdmin, rights_line_shown_);
    update_list_note();
}

void wizard_core::note_left_out(const std::vector<std::wstring>& images) {
    left_out_text_.clear();
    left_out_tip_.clear();
    std::vector<std::wstring> said;
    std::vector<std::wstring> tips;
    int dropped = 0;
    std::string limit;
    for (const catalogue_skip& skip : catalogue_skips()) {
        if (skip.tag == catalogue_full_tag) {
            ++dropped;
            limit = skip.values.empty() ? std::string() : skip.values.front();
            continue;
        }
        // Only the images the user gave are his to miss; the machine's other
        // devices (optical drives, empty readers) are left out silently.
        const std::wstring name = without_separator(skip.name);
        const bool given =
            std::any_of(images.begin(), images.end(), [&](const std::wstring& image) {
                return name == image || name.starts_with(image + L'@');
            });
        if (!given) {
            continue;
        }
        std::wstring why = from_utf8(refusal_sentence(skip.tag, skip.values));
        if (skip.tag == catalogue_unrecognised_tag) {
            // The probe knows no more than that; opening it as a FAT32 volume
            // says what is wrong with its boot sector.
            const auto output = std::make_shared<bad_mark_output>();
            const std::unique_ptr<Ttask_mark> task =
                bad_cluster_count_job(task_volume_of(skip.name), output);
            if (task) {
                resume_task(*task);
                wait_for_task(*task);
            }
            const bad_cluster_count opening = count_of(task.get(), *output);
            if (opening.result != 0 && opening.why.recorded()) {
                why = from_utf8(refusal_reason_sentence(opening.why));
            }
        }
        said.push_back(file_name_of(name) + L": " + why);
        tips.push_back(name + L": " + why);
    }
    std::vector<std::wstring> lines;
    if (!said.empty()) {
        lines.push_back(L"Not listed: " + joined(said, L"; ") + L'.');
    }
    if (dropped > 0) {
        const std::wstring line = std::to_wstring(dropped) +
                                  (dropped == 1 ? L" more volume was" : L" more volumes were") +
                                  L" left out: " +
                                  from_utf8(refusal_sentence(catalogue_full_tag, {limit})) + L'.';
        lines.push_back(line);
        tips.push_back(line);
    }
    left_out_text_ = joined(lines, L"\n");
    left_out_tip_ = joined(tips, L"\n");
}

void wizard_core::update_list_note() {
    std::vector<std::wstring> lines;
    std::vector<std::wstring> tips;
    for (const std::wstring* line : {&left_out_text_, &selection_reason_}) {
        if (!line->empty()) {
            lines.push_back(*line);
        }
    }
    for (const std::wstring* line : {&left_out_tip_, &selection_reason_}) {
        if (!line->empty()) {
            tips.push_back(*line);
        }
    }
    const std::wstring text = joined(lines, L"\n");
    view_.set_hint(wc::lListNote, joined(tips, L"\n"));
    view_.set_text(wc::lListNote, text);
    view_.set_visible(wc::lListNote, !text.empty());
}

// ---------------------------------------------------------------------------
// Action page

std::wstring wizard_core::action_text(const RT_P_INFO& entry) {
    // The volume name becomes one word of the task even when it holds blanks.
    return L"j --mark as good all on volume " + quote_for_split(entry.volume_name);
}

void wizard_core::update_action_page() {
    view_.set_visible(wc::bUnmount, false);
    if (!shown_volume) {
        view_.set_enabled(wc::bUnmarkAll, false);
        view_.set_text(wc::lActionNote, L"");
        return;
    }
    const RT_P_INFO& volume = *shown_volume;
    std::wstring note;
    bool can_run = true;
    const std::vector<std::wstring> mounts = entry_mount_paths(volume);
    if (volume.read_only) {
        can_run = false;
        note =
            L"This volume is read-only here: its bad clusters can be counted but not freed. Make "
            L"it writable (the image file's permissions, the card's write-protect switch), or, "
            L"without administrator rights, restart the wizard as administrator from the list "
            L"of volumes.";
    } else if (!mounts.empty() && !unmount) {
        // A view without an unmount (Windows) lets the task lock the drive
        // and take it off while it writes.
        note = L"This volume is mounted at " + joined(mounts, L", ") +
               L". While its bad clusters are freed it is locked; save and close the files you "
               L"have open on it first.";
    } else if (!mounts.empty()) {
        can_run = false;
        note = L"This volume is mounted at " + joined(mounts, L", ") +
               L". It must be unmounted before its bad clusters can be freed; save and close "
               L"the files you have open on it first.";
        view_.set_visible(wc::bUnmount, true);
        view_.set_enabled(wc::bUnmount, true);
    } else if (!unmounted_from.empty()) {
        note = L"The volume was unmounted from " + joined(unmounted_from, L", ") + L" (through " +
               unmounted_through + L"). It stays unmounted after the task.";
    }
    view_.set_text(wc::lActionNote, note);
    view_.set_enabled(wc::bUnmarkAll, can_run);
}

void wizard_core::bUnmountClick() {
    if (!shown_volume || !unmount) {
        return;
    }
    const std::vector<std::wstring> mounts = entry_mount_paths(*shown_volume);
    view_.set_enabled(wc::bUnmount, false);
    view_.set_text(wc::lActionNote, L"Unmounting. Please wait...");
    view_.process_messages();
    const unmount_outcome result = unmount(shown_volume->volume_device, mounts);
    if (result.done) {
        unmounted_from.insert(unmounted_from.end(), mounts.begin(), mounts.end());
        unmounted_through = result.method;
        update_action_page();
        return;
    }
    update_action_page();
    view_.set_text(wc::lActionNote, result.sentence);
}

std::wstring wizard_core::medium_change() {
    const RT_P_INFO& shown = *shown_volume;
    RT_P_INFO now;
    if (!examine_volume_again(shown.volume_name, now)) {
        return L"no FAT32 volume can be read there any more";
    }
    std::vector<std::wstring> changes;
    if (now.file_system != shown.file_system) {
        changes.push_back(L"file system " + shown.file_system + L", now " + now.file_system);
    }
    if (now.serial_number != shown.serial_number) {
        changes.push_back(L"serial number " + serial_text(shown.serial_number) + L", now " +
                          serial_text(now.serial_number));
    }
    if (now.label != shown.label) {
        changes.push_back(L"label \"" + shown.label + L"\", now \"" + now.label + L'"');
    }
    // A length of 0 is one the system did not tell: only two told sizes differ.
    if (shown.volume_length > 0 && now.volume_length > 0 &&
        now.volume_length != shown.volume_length) {
        changes.push_back(L"size " + std::to_wstring(shown.volume_length) + L" bytes, now " +
                          std::to_wstring(now.volume_length));
    }
    return joined(changes, L"; ");
}

void wizard_core::reload_list_after_change(const std::wstring& change) {
    view_.show_message(message_kind::warning, "medium_changed",
                       L"The medium in " + shown_volume->volume_device +
                           L" has changed since its information was shown (" + change +
                           L"). Nothing was written.\n\nThe list of volumes is loaded again: "
                           L"choose the volume again.");
    show_page(wc::TabSheet4);
    b_kr_refresh_listClick();
    PageControl1Change(wc::TabSheet4);
}

void wizard_core::bUnmarkAllClick() {
    // Only the volume whose information was shown in this pass is worked on.
    if (!shown_volume || shown_volume->read_only) {
        update_action_page();
        return;
    }
    // The click is the user's go-ahead for the volume shown; the medium under
    // that name may have been swapped since.
    view_.set_enabled(wc::bUnmarkAll, false);
    view_.set_text(wc::lActionNote, L"Examining the volume again. Please wait...");
    std::wstring change;
    read_beside_window([&] { change = medium_change(); });
    update_action_page();
    if (!change.empty()) {
        reload_list_after_change(change);
        return;
    }

    processing_core& dialog = view_.processing();
    dialog.clear();
    const std::wstring text = action_text(*shown_volume);
    // The worker checks again, after its pacing and any pause, that the
    // medium it opens is the one shown.
    task_options options;
    options.expected.serial_number = shown_volume->serial_number;
    options.expected.label = shown_volume->label;
    options.expected.file_system = shown_volume->file_system;
    if (shown_volume->volume_length > 0) {
        options.expected.volume_length = shown_volume->volume_length;
    }
    options.expected.medium = shown_medium;
    std::unique_ptr<Ttask_mark> task = create_task(text, options);
    // The dialog does not close while its task runs, so the record replaced
    // here has finished and can go.
    current_task = std::move(task);
    dialog.closing_note.clear();
    if (!unmounted_from.empty()) {
        dialog.closing_note = L"The volume stays unmounted (it was mounted at " +
                              joined(unmounted_from, L", ") + L").";
    }
    dialog.start_on_show();
    view_.show_processing();
    // What the information page showed (the count of clusters marked bad,
    // the mounts) is examined again when the user goes back to it.
    info_page_entries = 0;
}

void wizard_core::bRestartAdminClick() {
    if (!restart_as_administrator) {
        return;
    }
    // The window steps aside while the program runs again with the rights;
    // it ends when that one ran, and says why when it did not.
    view_.set_visible(wc::fWizzard, false);
    const restart_result result = restart_as_administrator();
    if (result.done) {
        view_.close_window();
        return;
    }
    view_.set_visible(wc::fWizzard, true);
    view_.show_message(message_kind::information, "restart_failed", result.sentence);
}
