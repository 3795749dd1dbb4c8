// The wizard window: welcome, volume list, volume information, action page.
#pragma once

#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/medium_identity.h"
#include "task/task_mark.h"
#include "ui/core/wizard_core.h"
#include "ui/core/wizard_view.h"
#include "ui/framework.h"
#include "volume/volume_catalogue.h"

class TfProcessing;
class blocked_close_watcher;

class TfWizzard : public QWidget, public wizard_view {
    Q_OBJECT
public:
    static constexpr const char* product_title = "Quorvane for FAT32";
    static constexpr const char* product_version = "v2.47";
    static constexpr int catalogue_listing_limit = wizard_core::catalogue_listing_limit;
    static constexpr uint32_t item_tag_mark = 0x5000;
    // The list column that says whether a volume is mounted or read-only; it
    // is shown second, after the root.
    static constexpr int state_column = 6;

    explicit TfWizzard(QWidget* parent = nullptr);
    ~TfWizzard() override;

    // The progress dialog that the action page shows.
    TfProcessing* fProcessing = nullptr;

    // Window controls.
    QTabWidget* PageControl1;
    QFrame* Panel1;
    QPushButton* bBack;
    QPushButton* b_kr_interface_clear;
    QPushButton* bRefresh;
    QPushButton* bClose;
    QPushButton* bNext;

    // Pages.
    QWidget* tWelcome;
    QWidget* TabSheet4;
    QWidget* tSelect;
    QWidget* tUnmarkAll;
    QWidget* tManage;

    // Welcome page.
    QPushButton* Button1;

    // Select volume page.
    QLabel* Label2;
    kr_list_view* ListView1;
    QPushButton* b_kr_refresh_list;
    QCheckBox* CheckBox5;
    QLabel* Panel2;
    // Shown when this program may not open the machine's block devices.
    QLabel* lRights;
    QPushButton* bRestartAdmin;
    // Under the list: the images given that are not listed and why, the
    // candidates the list's limit left out, and why the selected row cannot
    // be chosen. Its tooltip names the images by their whole path.
    QLabel* lListNote;

    // Select task page.
    QLabel* Label5;
    QPlainTextEdit* m_info;
    QLabel* Label6;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox3;
    QCheckBox* CheckBox2;
    QPushButton* b_kr_update_info;
    // Shown while the clusters marked bad are counted, with the button that
    // stops the count.
    QLabel* Panel3;
    QPushButton* bCancelCount;

    // Do action page.
    QLabel* Label7;
    QPushButton* Button3;
    QPushButton* bUnmarkAll;
    QPushButton* Button4;
    QFileDialog* SaveTextFileDialog1;
    QFileDialog* OpenTextFileDialog1;
    // Why the action cannot run yet (mounted, read-only), or what was done.
    QLabel* lActionNote;
    QPushButton* bUnmount;

    // The wizard's state and handlers; the window is its view.
    wizard_core core{*this};
    // The core's state under the names the window's users know.
    int32_t& list_page_entries = core.list_page_entries;
    int32_t& info_page_entries = core.info_page_entries;
    RT_P_INFO*& current_volume = core.current_volume;
    std::unique_ptr<Ttask_mark>& current_task = core.current_task;
    RT_P_INFO*& catalogue = core.catalogue;
    std::optional<RT_P_INFO>& shown_volume = core.shown_volume;
    medium_identity& shown_medium = core.shown_medium;
    std::vector<std::wstring>& shown_mount_paths = core.shown_mount_paths;
    std::vector<std::wstring>& unmounted_from = core.unmounted_from;
    int64_t& shown_bad_clusters = core.shown_bad_clusters;

    // The view the core drives.
    void set_active_page(wizard_control page) override;
    wizard_control active_page() const override;
    void set_tab_visible(wizard_control page, bool visible) override;
    bool tab_visible(wizard_control page) const override;
    void set_visible(wizard_control control, bool visible) override;
    void set_enabled(wizard_control control, bool enabled) override;
    bool is_enabled(wizard_control control) const override;
    void set_checked(wizard_control control, bool checked) override;
    bool is_checked(wizard_control control) const override;
    void set_text(wizard_control control, const std::wstring& text) override;
    void set_hint(wizard_control control, const std::wstring& text) override;
    void set_colour(wizard_control control, uint32_t bgr) override;
    void append_line(wizard_control memo, const std::wstring& line) override;
    void click(wizard_control button) override;
    void focus(wizard_control control) override;
    void fill_list(const std::vector<list_row>& rows) override;
    int32_t focused_entry() const override;
    void focus_entry(int32_t entry) override;
    std::wstring run_file_dialog(file_dialog dialog, const std::wstring& proposed) override;
    void process_messages() override;
    void show_message(message_kind kind, const char* name, const std::wstring& text) override;
    processing_core& processing() override;
    void show_processing() override;
    void close_window() override;

    // The task text the action page builds for an entry.
    static std::wstring action_text(const RT_P_INFO& entry);

    // The local files of a drop (absolute paths); the core chooses which of
    // them it takes as images.
    static QStringList dropped_images(const QMimeData* data);
    // Adds image files as if they had been given on the command line and
    // loads the list again.
    void add_images(const QStringList& paths);

public slots:
    void FormCreate();
    void FormHelp();
    void PageControl1Change(QObject* sender = nullptr);
    void bNextClick(QObject* sender = nullptr);
    void CheckBox5Click();
    void bRefreshClick();
    void b_kr_interface_clearClick();
    void bCloseClick();
    void TabSheet4Hide();
    void tSelectHide();
    void Button1Click();

    void b_kr_refresh_listClick();
    void ListView1SelectItem(QObject* sender, QTreeWidgetItem* item, bool selected);
    void ListView1DblClick();
    void b_kr_update_infoClick();
    void bCancelCountClick();
    void CheckBox2Click(QObject* sender = nullptr);

    void bUnmarkAllClick();
    void Button3Click();
    void Button4Click();
    void bUnmountClick();
    void bRestartAdminClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Says why the window stays open when its frame is closed while the
    // progress dialog blocks it.
    std::unique_ptr<blocked_close_watcher> close_watcher_;

    QWidget* widget(wizard_control control) const;
    wizard_control control_of(const QObject* object) const;
    void build_window();
    void build_welcome();
    void build_select_volume();
    void build_select_task();
    void build_do_action();
    void build_manage();
    QWidget* add_page(const char* name);

    // Page changes and tab visibility from code raise no change event.
    void set_active_page(QWidget* page);
    void set_tab_visible(QWidget* page, bool visible);
    bool tab_visible(QWidget* page) const;
    std::optional<wizard_control> sender_of(const QObject* sender) const;
    void layout_list_note();
    bool drop_event(QEvent* event);
    void list_selection_changed(const QItemSelection& selected, const QItemSelection& deselected);
};
