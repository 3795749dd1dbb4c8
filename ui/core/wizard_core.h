// The wizard's state and handlers, without a toolkit: the window forwards its
// events to these operations and is driven through `wizard_view`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/medium_identity.h"
#include "task/task_mark.h"
#include "ui/core/wizard_view.h"
#include "volume/volume_catalogue.h"

class wizard_core {
public:
    explicit wizard_core(wizard_view& view);
    ~wizard_core();
    wizard_core(const wizard_core&) = delete;
    wizard_core& operator=(const wizard_core&) = delete;

    static constexpr const wchar_t* product_title = L"Quorvane for FAT32";
    static constexpr const wchar_t* product_version = L"v2.47";
    static constexpr int catalogue_listing_limit = 20;

    // Handlers of the design. A sender of none is a call from code.
    void FormCreate();
    void FormHelp();
    void PageControl1Change(std::optional<wizard_control> sender = std::nullopt);
    void bNextClick(std::optional<wizard_control> sender = std::nullopt);
    void CheckBox5Click();
    void bRefreshClick();
    void b_kr_interface_clearClick();
    void bCloseClick();
    void TabSheet4Hide();
    void tSelectHide();
    void Button1Click();

    void b_kr_refresh_listClick();
    // `from_list` tells a report of the list (with its row's catalogue entry,
    // -1 for a row without one) from a call that looks at the focused row.
    void ListView1SelectItem(bool from_list, int32_t entry, bool selected);
    void ListView1DblClick();
    void b_kr_update_infoClick();
    // Stops the count of clusters marked bad on the information page.
    void bCancelCountClick();
    void CheckBox2Click(std::optional<wizard_control> sender = std::nullopt);

    // The task text the action page builds for an entry.
    static std::wstring action_text(const RT_P_INFO& entry);
    void bUnmountClick();
    void bUnmarkAllClick();
    void bRestartAdminClick();
    // Says why the action cannot run yet (mounted, read-only), or what was done.
    void update_action_page();

    // The user chose the page now active in the page control (a tab click,
    // a key): a hidden page, or any page while the bad clusters are counted,
    // is refused and the page shown before comes back.
    void page_chosen();

    // Whether the window may close now; when not, the user is told why.
    bool close_requested();
    // Whether the window reads a medium beside its own thread (the list, the
    // count, the examination before the action).
    bool reading_medium() const { return reading_; }

    // The image files given on the command line or dropped (absolute paths);
    // only their absence from the list is explained under it. By default the
    // images remembered for the process.
    std::function<std::vector<std::wstring>()> given_images;

    // The image files the program was given (absolute paths), kept for the
    // process: the restart passes them on, a drop adds to them.
    static void remember_images(std::vector<std::wstring> paths);
    static std::vector<std::wstring> remembered_images();
    // Of the files of a drop (absolute paths), those taken as images: disk
    // image files, and none while the list loads.
    std::vector<std::wstring> droppable_images(const std::vector<std::wstring>& paths) const;
    // Adds image files (absolute paths) as if they had been given on the
    // command line, loads the list again and chooses the first one when it
    // was listed.
    void add_images(const std::vector<std::wstring>& paths);

    // The action page's backup buttons (never enabled): their dialogs only.
    void Button3Click();
    void Button4Click();
    // The file name the save dialog proposes.
    std::wstring backup_file_name() const;

    // Takes a volume off every mount path of its device.
    struct unmount_outcome {
        bool done = false;
        std::wstring method;    // "UDisks2" or "umount2"
        std::wstring sentence;  // why it failed and what the user can do
    };
    std::function<unmount_outcome(const std::wstring& device,
                                  const std::vector<std::wstring>& mount_paths)>
        unmount;

    // Starts the program again with administrator rights and waits for it;
    // whether it ran, else why not in the user's words.
    struct restart_result {
        bool done = false;
        std::wstring sentence;
    };
    std::function<restart_result()> restart_as_administrator;

    // The page command Refresh runs: b_kr_refresh_list, b_kr_update_info or none.
    std::optional<wizard_control> page_command;

    // Wizard state.
    int32_t list_page_entries = 0;
    int32_t info_page_entries = 0;
    RT_P_INFO* current_volume = nullptr;
    std::unique_ptr<Ttask_mark> current_task;
    RT_P_INFO* catalogue = nullptr;
    // The volume as the information page showed it in this pass through the
    // wizard; the action works on this volume only. A list load or another
    // choice in the list forgets it.
    std::optional<RT_P_INFO> shown_volume;
    // What lay behind the shown volume's name when its information was shown;
    // the task refuses another medium.
    medium_identity shown_medium;
    // Where the shown volume was mounted when its information was shown.
    std::vector<std::wstring> shown_mount_paths;
    // The mount paths this program took the shown volume off.
    std::vector<std::wstring> unmounted_from;
    std::wstring unmounted_through;  // "UDisks2" or "umount2"
    // The count of clusters marked bad on the information page; -1 when it
    // could not be counted.
    int64_t shown_bad_clusters = -1;

private:
    void show_page(wizard_control page);
    void set_next_enabled(bool enabled);
    void update_rights_line();
    void note_left_out(const std::vector<std::wstring>& images);
    // Runs `work` on a thread of its own while the window goes on taking
    // input and drawing; returns once it has finished. The page control and
    // the bar's buttons take no input meanwhile.
    void read_beside_window(const std::function<void()>& work);
    // Lets the window take input and draw until `finished` says so, calling
    // `while_waiting` in between; the inputs are held as above.
    void wait_beside_window(const std::function<bool()>& finished,
                            const std::function<void()>& while_waiting = {});
    void update_list_note();
    void count_shown_bad_clusters(std::vector<std::wstring>& lines);
    // Examines the shown volume again; an empty text when it is still the
    // same, else what changed.
    std::wstring medium_change();
    void reload_list_after_change(const std::wstring& change);

    wizard_view& view_;
    wizard_control shown_page_ = wizard_control::tWelcome;
    bool counting_ = false;      // the information page counts bad clusters
    bool reading_ = false;       // a medium is read beside the window
    bool count_cancel_ = false;  // the user asked to stop the count
    bool close_box_open_ = false;
    bool rights_line_shown_ = false;
    std::wstring left_out_text_;
    std::wstring left_out_tip_;
    std::wstring selection_reason_;
};
