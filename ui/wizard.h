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
#include "ui/framework.h"
#include "volume/volume_catalogue.h"

class TfProcessing;

class TfWizzard : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* product_title = "Quorvane for FAT32";
    static constexpr const char* product_version = "v2.47";
    static constexpr int catalogue_listing_limit = 20;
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
    // Shown while the clusters marked bad are counted.
    QLabel* Panel3;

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

    // Wizard state.
    QPushButton* page_command = nullptr;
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
    QString unmounted_through;  // "UDisks2" or "umount2"
    // The count of clusters marked bad on the information page; -1 when it
    // could not be counted.
    int64_t shown_bad_clusters = -1;

    // The task text the action page builds for an entry.
    static std::wstring action_text(const RT_P_INFO& entry);

    // The files of a drop that can be taken as images (absolute paths); empty
    // when it brings none.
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
    void CheckBox2Click(QObject* sender = nullptr);

    void bUnmarkAllClick();
    void Button3Click();
    void Button4Click();
    void bUnmountClick();
    void bRestartAdminClick();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void build_window();
    void build_welcome();
    void build_select_volume();
    void build_select_task();
    void build_do_action();
    void build_manage();
    QWidget* add_page(const char* name, const char* caption);

    // Page changes and tab visibility from code raise no change event.
    void set_active_page(QWidget* page);
    void set_tab_visible(QWidget* page, bool visible);
    bool tab_visible(QWidget* page) const;
    void set_next_enabled(bool enabled);
    void current_page_changed();
    void update_rights_line();
    void note_left_out();
    void update_list_note();
    bool drop_event(QEvent* event);
    bool rights_line_shown = false;
    QString left_out_text;
    QString left_out_tip;
    QString selection_reason;
    void update_action_page();
    void count_shown_bad_clusters(QStringList& lines);
    // Examines the shown volume again; an empty text when it is still the
    // same, else what changed.
    QString medium_change();
    void reload_list_after_change(const QString& change);
    QWidget* shown_page = nullptr;
    bool counting = false;  // the information page counts bad clusters
    void list_selection_changed(const QItemSelection& selected, const QItemSelection& deselected);
};
