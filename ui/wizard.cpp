#include "ui/wizard.h"

#include <QApplication>
#include <QEvent>
#include <QProcessEnvironment>
#include <QGroupBox>
#include <QHeaderView>
#include <QMessageBox>
#include <QPainter>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTabBar>
#include <QThread>

#include <atomic>
#include <thread>

#include "engine/command_line_split.h"
#include "task/task_runner.h"
#include "engine/wide_text.h"
#include "platform/unmounting.h"
#include "platform/volume_management.h"
#include "ui/debug_capture.h"
#include "ui/processing.h"
#include "ui/restart.h"
#include "ui/unmount.h"
#include "volume/bad_cluster_count.h"
#include "volume/catalogue_rows.h"
#include "volume/entry_texts.h"

namespace {

QString qtext(const std::wstring& text) {
    return QString::fromStdWString(text);
}
[[maybe_unused]] QString qtext(const wchar_t* text) {
    return QString::fromWCharArray(text);
}

QPushButton* make_button(QWidget* parent, const char* name, int x, int y, int w, int h,
                         const char* caption, const char* hint = nullptr) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(x, y, w, h);
    button->setAutoDefault(false);
    button->setDefault(false);
    if (hint != nullptr) {
        button->setToolTip(QString::fromUtf8(hint));
    }
    return button;
}

QLabel* make_label(QWidget* parent, const char* name, int x, int y, int w, int h,
                   const char* caption) {
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(x, y, w, h);
    label->setFont(form_font("Tahoma", 11));
    return label;
}

QCheckBox* make_check_box(QWidget* parent, const char* name, int x, int y, int w, int h,
                          const char* caption) {
    auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(x, y, w, h);
    return box;
}

// A white waiting panel with a green frame, hidden until work is under way.
QLabel* make_waiting_panel(QWidget* parent, const char* name, int x, int y, const char* text) {
    auto* panel = new QLabel(QString::fromUtf8(text), parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setGeometry(x, y, 361, 84);
    panel->setAlignment(Qt::AlignCenter);
    panel->setWordWrap(true);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    paint_background(panel, 0xFFFFFF);
    make_bar(panel, 0, 0, 361, 3);
    make_bar(panel, 0, 81, 361, 3);
    make_bar(panel, 0, 0, 3, 84);
    make_bar(panel, 358, 0, 3, 84);
    panel->setVisible(false);
    return panel;
}

QStringList qtexts(const std::vector<std::wstring>& texts) {
    QStringList list;
    for (const std::wstring& text : texts) {
        list << qtext(text);
    }
    return list;
}

// Frames a page with thin bars.
void frame_page(QWidget* page) {
    make_bar(page, 0, 0, 570, 2);
    make_bar(page, 0, 283, 570, 2);
}

// The product mark drawn for the welcome page.
QPixmap product_logo() {
    QPixmap pixmap(73, 73);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour_from_bgr(bar_colour));
    painter.setPen(QPen(colour_from_bgr(next_enabled_colour).darker(140), 2));
    painter.drawRoundedRect(QRectF(2, 2, 69, 69), 10, 10);
    // A grid of clusters, one of them marked bad.
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            const bool bad = row == 2 && column == 1;
            painter.setPen(Qt::NoPen);
            painter.setBrush(bad ? QColor(200, 40, 40) : QColor(255, 255, 255));
            painter.drawRect(QRectF(12 + column * 13, 12 + row * 13, 10, 10));
        }
    }
    return pixmap;
}

}  // namespace

TfWizzard::TfWizzard(QWidget* parent) : QWidget(parent) {
    build_window();
    catalogue = volume_catalogue;
    catalogue[0].selected = -1;
    FormCreate();
}

TfWizzard::~TfWizzard() {
    // A record goes only after its worker has finished; a task that still runs
    // is asked to stop first.
    if (current_task && !task_finished(*current_task)) {
        current_task->progress.cancel_requested.store(1);
        current_task->progress.pause_requested.store(0);
    }
    current_task.reset();
}

void TfWizzard::build_window() {
    setObjectName(QStringLiteral("fWizzard"));
    setFont(form_font("Tahoma", 11));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(594, 376);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(8, 8, 578, 313);
    PageControl1->setFocusPolicy(Qt::NoFocus);
    PageControl1->tabBar()->setFocusPolicy(Qt::NoFocus);
    PageControl1->setDocumentMode(true);  // tabs drawn as buttons
    PageControl1->tabBar()->setExpanding(false);
    PageControl1->setUsesScrollButtons(false);

    build_welcome();
    build_select_volume();
    build_select_task();
    build_do_action();
    build_manage();
    set_active_page(tWelcome);
    connect(PageControl1, &QTabWidget::currentChanged, this,
            [this](int) { current_page_changed(); });

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(8, 328, 577, 41);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Sunken);
    Panel1->setLineWidth(1);
    paint_background(Panel1, next_enabled_colour);

    bBack = make_button(this, "bBack", 16, 336, 73, 25, "< Back", "Go back");
    b_kr_interface_clear =
        make_button(this, "b_kr_interface_clear", 96, 336, 73, 25, "kr_interface_clear");
    b_kr_interface_clear->setVisible(false);
    bRefresh = make_button(this, "bRefresh", 264, 336, 73, 25, "Refresh",
                           "Refresh list of available Volumes");
    bClose = make_button(this, "bClose", 264, 336, 73, 25, "Close", "Close program");
    bNext = make_button(this, "bNext", 504, 336, 73, 25, "Next >", "Go to next step");

    connect(bBack, &QPushButton::clicked, this, [this] { bNextClick(bBack); });
    connect(bNext, &QPushButton::clicked, this, [this] { bNextClick(bNext); });
    connect(b_kr_interface_clear, &QPushButton::clicked, this,
            &TfWizzard::b_kr_interface_clearClick);
    connect(bRefresh, &QPushButton::clicked, this, &TfWizzard::bRefreshClick);
    connect(bClose, &QPushButton::clicked, this, &TfWizzard::bCloseClick);

    setTabOrder(PageControl1, bNext);
    setTabOrder(bNext, bBack);
    setTabOrder(bBack, bRefresh);
    setTabOrder(bRefresh, bClose);

    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, &TfWizzard::FormHelp);
}

QWidget* TfWizzard::add_page(const char* name, const char* caption) {
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    PageControl1->addTab(page, QString::fromUtf8(caption));
    return page;
}

void TfWizzard::build_welcome() {
    tWelcome = add_page("tWelcome", "Welcome");
    frame_page(tWelcome);

    auto* logo = new QLabel(tWelcome);
    logo->setGeometry(12, 24, 73, 73);
    logo->setPixmap(product_logo());

    auto* group = new QGroupBox(tWelcome);
    group->setGeometry(96, 0, 473, 281);
    auto* title = new QLabel(QString::fromLatin1(product_title), group);
    title->setFont(form_font("Tahoma", 16, true));
    title->setGeometry(16, 16, 441, 24);

    auto* text = new QLabel(group);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setGeometry(16, 56, 441, 209);
    text->setText(QStringLiteral(
        "This wizard gives back the clusters of a FAT32 volume that the file system "
        "has marked as bad.\n\n"
        "A cluster marked bad is never used again, even when the fault that caused the "
        "mark is long gone. The wizard frees every such cluster, so that the space can "
        "be used again. Clusters that hold data are never touched.\n\n"
        "1. Select the FAT32 volume.\n"
        "2. Check its information.\n"
        "3. Start the action and follow it; you can pause or cancel it.\n\n"
        "Use a volume that is not mounted, and keep a copy of anything that matters."));

    Button1 = make_button(tWelcome, "Button1", 8, 248, 75, 25, "Button1");
    Button1->setVisible(false);
    connect(Button1, &QPushButton::clicked, this, &TfWizzard::Button1Click);
}

void TfWizzard::build_select_volume() {
    TabSheet4 = add_page("TabSheet4", "Select volume");
    TabSheet4->installEventFilter(this);
    frame_page(TabSheet4);
    Label2 = make_label(TabSheet4, "Label2", 11, 11, 334, 14, "Step 1. Select FAT32 volume");

    ListView1 = new kr_list_view(TabSheet4);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setGeometry(1, 35, 568, 246);
    ListView1->setToolTip(QStringLiteral("Available Volumes"));
    ListView1->setFont(form_font("Tahoma", 11));
    ListView1->setHeaderLabels({QStringLiteral("Root"), QStringLiteral("Label"),
                                QStringLiteral("File system"), QStringLiteral("Serial number"),
                                QStringLiteral("Physical location"), QStringLiteral("Guid"),
                                QStringLiteral("State")});
    const int widths[] = {45, 90, 70, 80, 120, 300, 70};
    for (int column = 0; column <= state_column; ++column) {
        ListView1->setColumnWidth(column, widths[column]);
    }
    // The state goes right after the root, where it is seen without scrolling.
    ListView1->header()->moveSection(state_column, 1);
    ListView1->setSortingEnabled(true);
    ListView1->sortByColumn(0, Qt::AscendingOrder);
    ListView1->header()->setSectionsClickable(false);
    ListView1->header()->setSortIndicatorShown(false);
    connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfWizzard::list_selection_changed);
    connect(ListView1, &kr_list_view::double_clicked, this, &TfWizzard::ListView1DblClick);

    b_kr_refresh_list =
        make_button(TabSheet4, "b_kr_refresh_list", 224, 113, 89, 25, "kr_load_list");
    b_kr_refresh_list->setVisible(false);
    connect(b_kr_refresh_list, &QPushButton::clicked, this, &TfWizzard::b_kr_refresh_listClick);

    CheckBox5 = make_check_box(TabSheet4, "CheckBox5", 224, 208, 97, 17, "CheckBox5");
    CheckBox5->setVisible(false);
    connect(CheckBox5, &QCheckBox::toggled, this, [this](bool) { CheckBox5Click(); });

    Panel2 = make_waiting_panel(TabSheet4, "Panel2", 112, 120,
                                "Collecting information about available volumes. Please wait...");

    lRights = make_label(TabSheet4, "lRights", 8, 253, 400, 27,
                         "Disks and cards need administrator rights to be listed.");
    lRights->setVisible(false);
    bRestartAdmin = make_button(TabSheet4, "bRestartAdmin", 412, 254, 150, 25,
                                "Restart as administrator",
                                "Start the wizard again with administrator rights (pkexec)");
    bRestartAdmin->setVisible(false);
    connect(bRestartAdmin, &QPushButton::clicked, this, &TfWizzard::bRestartAdminClick);
}

void TfWizzard::build_select_task() {
    tSelect = add_page("tSelect", "Select task");
    tSelect->installEventFilter(this);
    frame_page(tSelect);
    Label5 = make_label(tSelect, "Label5", 11, 11, 334, 14, "Step 2. Check volume information");

    m_info = new QPlainTextEdit(tSelect);
    m_info->setObjectName(QStringLiteral("m_info"));
    m_info->setGeometry(8, 40, 561, 113);
    m_info->setToolTip(QStringLiteral("Volume information"));
    m_info->setReadOnly(true);
    m_info->setFrameShape(QFrame::NoFrame);
    m_info->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette face = m_info->palette();
    face.setColor(QPalette::Base, face.color(QPalette::Window));
    m_info->setPalette(face);

    Label6 = make_label(tSelect, "Label6", 11, 171, 334, 14, "Step 3. Select task");

    const QFont option_font = form_font("MS Sans Serif", 13);
    CheckBox1 = make_check_box(tSelect, "CheckBox1", 16, 208, 537, 17,
                               "Unmark all bad clusters of the volume (mark them as good).");
    CheckBox3 = make_check_box(tSelect, "CheckBox3", 16, 232, 537, 17,
                               "Recover all bad marks from backup.");
    CheckBox2 = make_check_box(tSelect, "CheckBox2", 16, 256, 537, 17,
                               "Mark any clusters as you want. Work with list of bad clusters.");
    for (QCheckBox* box : {CheckBox1, CheckBox3, CheckBox2}) {
        box->setFont(option_font);
        box->setEnabled(false);
        connect(box, &QCheckBox::toggled, this, [this, box](bool) { CheckBox2Click(box); });
    }

    b_kr_update_info = make_button(tSelect, "b_kr_update_info", 224, 113, 89, 25, "kr_update_info");
    b_kr_update_info->setVisible(false);
    connect(b_kr_update_info, &QPushButton::clicked, this, &TfWizzard::b_kr_update_infoClick);

    Panel3 = make_waiting_panel(tSelect, "Panel3", 112, 56,
                                "Counting the clusters marked bad. Please wait...");
}

void TfWizzard::build_do_action() {
    tUnmarkAll = add_page("tUnmarkAll", "Do action");
    frame_page(tUnmarkAll);
    Label7 = make_label(tUnmarkAll, "Label7", 11, 11, 334, 14, "Step 4. Make actions");

    Button3 = make_button(tUnmarkAll, "Button3", 16, 56, 153, 25, "Make backup",
                          "Save list of bad clusters to backup file");
    Button3->setFont(form_font("Tahoma", 11));
    Button3->setEnabled(false);
    bUnmarkAll = make_button(tUnmarkAll, "bUnmarkAll", 16, 112, 153, 25, "Unmark all bad",
                             "Mark all bad clusters of the volume as good");
    Button4 = make_button(tUnmarkAll, "Button4", 16, 168, 153, 25, "Restore from backup",
                          "Restore bad cluster marks from the backup file");
    Button4->setEnabled(false);

    const QFont note_font = form_font("MS Sans Serif", 13);
    const struct {
        int y;
        const char* text;
        bool grey;
    } notes[] = {
        {56, "Save the list of bad clusters to a text file.", true},
        {112, "Mark every bad cluster of the volume as good (free).", false},
        {168, "Mark the clusters of a saved list as bad again.", true},
    };
    for (const auto& note : notes) {
        auto* label = new QLabel(QString::fromUtf8(note.text), tUnmarkAll);
        label->setGeometry(184, note.y, 377, 25);
        label->setFont(note_font);
        if (note.grey) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, QColor(128, 128, 128));
            label->setPalette(palette);
        }
    }
    for (int y : {88, 144}) {
        auto* line = new QFrame(tUnmarkAll);
        line->setGeometry(16, y, 521, 2);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
    }

    lActionNote = make_label(tUnmarkAll, "lActionNote", 16, 200, 433, 78, "");
    lActionNote->setWordWrap(true);
    lActionNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lActionNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bUnmount = make_button(tUnmarkAll, "bUnmount", 456, 200, 105, 25, "Unmount",
                           "Unmount the volume so that its bad clusters can be freed");
    bUnmount->setVisible(false);

    connect(Button3, &QPushButton::clicked, this, &TfWizzard::Button3Click);
    connect(bUnmarkAll, &QPushButton::clicked, this, &TfWizzard::bUnmarkAllClick);
    connect(Button4, &QPushButton::clicked, this, &TfWizzard::Button4Click);
    connect(bUnmount, &QPushButton::clicked, this, &TfWizzard::bUnmountClick);

    const QString text_filter = QStringLiteral("Text file (*.txt)");
    SaveTextFileDialog1 =
        new QFileDialog(this, QStringLiteral("Specify file name to save list of bad clusters"));
    SaveTextFileDialog1->setObjectName(QStringLiteral("SaveTextFileDialog1"));
    SaveTextFileDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveTextFileDialog1->setFileMode(QFileDialog::AnyFile);
    SaveTextFileDialog1->setNameFilter(text_filter);
    SaveTextFileDialog1->setDefaultSuffix(QStringLiteral("txt"));
    SaveTextFileDialog1->setOption(QFileDialog::DontConfirmOverwrite, false);
    SaveTextFileDialog1->setOption(QFileDialog::ReadOnly, false);
    SaveTextFileDialog1->setSizeGripEnabled(true);

    OpenTextFileDialog1 = new QFileDialog(this, QStringLiteral("Specify backup file"));
    OpenTextFileDialog1->setObjectName(QStringLiteral("OpenTextFileDialog1"));
    OpenTextFileDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenTextFileDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenTextFileDialog1->setNameFilter(text_filter);
    OpenTextFileDialog1->setDefaultSuffix(QStringLiteral("txt"));
    OpenTextFileDialog1->setSizeGripEnabled(true);
}

void TfWizzard::build_manage() {
    tManage = add_page("tManage", "Manage clusters");
    make_bar(tManage, 0, 0, 570, 2);
}

// ---------------------------------------------------------------------------
// Framework behaviour

void TfWizzard::set_active_page(QWidget* page) {
    const QSignalBlocker quiet(PageControl1);
    PageControl1->setCurrentWidget(page);
    shown_page = page;
}

void TfWizzard::set_tab_visible(QWidget* page, bool visible) {
    const QSignalBlocker quiet(PageControl1);
    const int index = PageControl1->indexOf(page);
    PageControl1->setTabVisible(index, visible);
    // A hidden tab is disabled too: the tab widget's own keys (Ctrl+Tab,
    // Ctrl+PgDn) and the wheel pass over disabled tabs only.
    PageControl1->setTabEnabled(index, visible);
}

void TfWizzard::current_page_changed() {
    QWidget* page = PageControl1->currentWidget();
    if (page != nullptr && (!tab_visible(page) || counting)) {
        // Whatever made a hidden page current, the user stays where he was.
        set_active_page(shown_page != nullptr && tab_visible(shown_page) ? shown_page : tWelcome);
        return;
    }
    shown_page = page;
    PageControl1Change(PageControl1);
}

bool TfWizzard::tab_visible(QWidget* page) const {
    return PageControl1->isTabVisible(PageControl1->indexOf(page));
}

void TfWizzard::set_next_enabled(bool enabled) {
    bNext->setEnabled(enabled);
    paint_background(Panel1, enabled ? next_enabled_colour : next_disabled_colour);
}

bool TfWizzard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide) {
        if (watched == TabSheet4) {
            TabSheet4Hide();
        } else if (watched == tSelect) {
            tSelectHide();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfWizzard::list_selection_changed(const QItemSelection& selected,
                                       const QItemSelection& deselected) {
    // The item losing the selection is reported before the one gaining it.
    for (const QModelIndex& index : deselected.indexes()) {
        if (index.column() == 0) {
            ListView1SelectItem(ListView1, ListView1->itemFromIndex(index), false);
        }
    }
    for (const QModelIndex& index : selected.indexes()) {
        if (index.column() == 0) {
            ListView1SelectItem(ListView1, ListView1->itemFromIndex(index), true);
        }
    }
}

// ---------------------------------------------------------------------------
// Start-up and navigation

void TfWizzard::FormCreate() {
    QCoreApplication::setApplicationName(QString::fromLatin1(product_title));
    setWindowTitle(QString::fromLatin1(product_title) + QLatin1Char(' ') +
                   QString::fromLatin1(product_version));
    set_tab_visible(tManage, false);
    // Volumes the user may read but not write are listed and can be examined.
    set_catalogue_takes_read_only(true);
    CheckBox5Click();
    PageControl1Change(nullptr);
}

void TfWizzard::FormHelp() {}

void TfWizzard::Button1Click() {}

void TfWizzard::PageControl1Change(QObject* /*sender*/) {
    QWidget* active = PageControl1->currentWidget();
    const bool last_pages = active == tUnmarkAll || active == tManage;
    bNext->setVisible(!last_pages);
    bClose->setVisible(last_pages);
    bRefresh->setVisible(false);
    bBack->setVisible(true);

    if (active == tWelcome) {
        bNext->setVisible(true);
        bBack->setVisible(false);
        set_next_enabled(true);
    } else if (active == TabSheet4) {
        bNext->setVisible(true);
        CheckBox5Click();
        process_messages();
        page_command = nullptr;
        page_command = b_kr_refresh_list;
        if (list_page_entries == 0) {
            bRefreshClick();
        }
        ++list_page_entries;
        process_messages();
        bRefresh->setVisible(true);
        ListView1SelectItem(nullptr, nullptr, true);
    } else if (active == tSelect) {
        bRefresh->setVisible(true);
        bNext->setVisible(true);
        CheckBox2Click(nullptr);
        page_command = nullptr;
        page_command = b_kr_update_info;
        if (info_page_entries == 0) {
            bRefreshClick();
        }
        ++info_page_entries;
    } else if (active == tUnmarkAll) {
        update_action_page();
    }
}

void TfWizzard::bNextClick(QObject* sender) {
    const int step = sender == bBack ? -1 : 1;
    const int pages = PageControl1->count();
    const int start = PageControl1->currentIndex();
    int found = -1;
    for (int index = (start + step + pages) % pages; index != start;
         index = (index + step + pages) % pages) {
        if (PageControl1->isTabVisible(index)) {
            found = index;
            break;
        }
    }
    if (found >= 0) {
        set_active_page(PageControl1->widget(found));
        PageControl1Change(sender);
    }
    CheckBox5Click();
}

void TfWizzard::CheckBox5Click() {
    set_tab_visible(TabSheet4, true);
    set_tab_visible(tSelect, tab_visible(TabSheet4) && CheckBox5->isChecked());
    set_tab_visible(tUnmarkAll,
                    tab_visible(tSelect) && shown_volume.has_value() &&
                        (CheckBox1->isChecked() || CheckBox2->isChecked() ||
                         CheckBox3->isChecked()));
}

void TfWizzard::bRefreshClick() {
    if (page_command != nullptr && page_command->parentWidget() == PageControl1->currentWidget()) {
        page_command->click();
    }
}

void TfWizzard::b_kr_interface_clearClick() {
    page_command = nullptr;
}

void TfWizzard::bCloseClick() {
    close();
}

void TfWizzard::TabSheet4Hide() {
    std::this_thread::yield();
}

void TfWizzard::tSelectHide() {
    std::this_thread::yield();
}

// ---------------------------------------------------------------------------
// Volume pages

void TfWizzard::b_kr_refresh_listClick() {
    // A new list gives the rows new entries: nothing chosen before stays chosen.
    catalogue[0].selected = -1;
    current_volume = nullptr;
    shown_volume.reset();
    CheckBox5->setChecked(false);
    CheckBox5Click();
    info_page_entries = 0;
    set_tab_visible(tSelect, false);
    set_tab_visible(tUnmarkAll, false);
    set_tab_visible(tManage, false);
    set_next_enabled(false);
    ListView1->setEnabled(false);
    {
        // Emptying the list is no change of selection.
        const QSignalBlocker quiet(ListView1->selectionModel());
        ListView1->clear();
    }
    Panel2->setVisible(true);
    Panel2->raise();
    process_messages();

    catalogue[0].limit = catalogue_listing_limit;
    catalogue[0].count = 0;
    list_volumes(catalogue);
    process_messages();

    for (const catalogue_row& row : catalogue_rows(catalogue)) {
        const QStringList mounts = qtexts(row.mount_paths);
        QStringList state;
        if (!mounts.isEmpty()) {
            state << QStringLiteral("mounted");
        }
        if (row.read_only) {
            state << QStringLiteral("read-only");
        }
        auto* item = new QTreeWidgetItem(QStringList{
            qtext(row.root_directory), qtext(row.label), qtext(row.file_system),
            qtext(row.serial_text), qtext(row.location_text), qtext(row.volume_name),
            state.join(QStringLiteral(", "))});
        item->setData(0, Qt::UserRole, static_cast<uint32_t>(row.index | item_tag_mark));
        QStringList tip;
        if (!mounts.isEmpty()) {
            tip << QStringLiteral("Mounted at ") + mounts.join(QStringLiteral(", "));
        }
        if (row.read_only) {
            tip << QStringLiteral("Read-only: it can be examined but not changed");
        }
        if (!tip.isEmpty()) {
            item->setToolTip(state_column, tip.join(QLatin1Char('\n')));
        }
        ListView1->addTopLevelItem(item);
    }
    update_rights_line();

    Panel2->setVisible(false);
    ListView1->setEnabled(true);
    process_messages();
    if (isVisible()) {
        ListView1->setFocus();
    }
}

void TfWizzard::ListView1SelectItem(QObject* sender, QTreeWidgetItem* item, bool selected) {
    info_page_entries = 0;
    // Any choice in the list asks for the information page again.
    shown_volume.reset();
    if (selected) {
        if (sender == nullptr) {
            item = ListView1->currentItem();
        }
        int32_t index = -1;
        if (item != nullptr) {
            const uint32_t tag = item->data(0, Qt::UserRole).toUInt();
            if ((tag & item_tag_mark) == item_tag_mark) {
                index = static_cast<int32_t>(tag & 0xFFF);
            }
        }
        if (index >= 0 && catalogue[index].file_system == L"FAT32") {
            catalogue[0].selected = index;
            set_next_enabled(true);
            CheckBox5->setChecked(true);
            CheckBox5Click();
            return;
        }
    } else {
        set_next_enabled(false);
    }
    catalogue[0].selected = -1;
    set_next_enabled(false);
    CheckBox5->setChecked(false);
    CheckBox5Click();
}

void TfWizzard::ListView1DblClick() {
    if (bNext->isEnabled()) {
        bNextClick(nullptr);
    }
}

void TfWizzard::b_kr_update_infoClick() {
    set_tab_visible(tUnmarkAll, false);
    set_tab_visible(tManage, false);
    CheckBox1->setEnabled(false);
    CheckBox2->setEnabled(false);
    CheckBox3->setEnabled(false);
    CheckBox1->setChecked(false);
    CheckBox2->setChecked(false);
    CheckBox3->setChecked(false);

    m_info->clear();
    shown_volume.reset();
    unmounted_from.clear();
    if (static_cast<uint32_t>(catalogue[0].selected) > 0xFFFFFFF0u) {
        m_info->appendPlainText(QStringLiteral("You must select volume!"));
        return;
    }
    RT_P_INFO& entry = catalogue[catalogue[0].selected];
    current_volume = &entry;
    QStringList lines;
    for (const std::wstring& line : information_lines(entry)) {
        lines << qtext(line);
    }
    shown_mount_paths = entry_mount_paths(entry);
    lines << (shown_mount_paths.empty()
                  ? QStringLiteral("Mounted: no")
                  : QStringLiteral("Mounted at: ") +
                        qtexts(shown_mount_paths).join(QStringLiteral(", ")));
    if (entry.read_only) {
        lines << QStringLiteral("Access: read-only; it can be examined but not changed");
    }
    count_shown_bad_clusters(lines);
    for (const QString& line : lines) {
        m_info->appendPlainText(line);
    }
    shown_volume = entry;
    CheckBox2Click(nullptr);
}

void TfWizzard::count_shown_bad_clusters(QStringList& lines) {
    shown_bad_clusters = -1;
    // The count reads every FAT sector: on a large volume it takes a while, so
    // it runs beside the window, which shows the waiting panel and takes no
    // input meanwhile.
    const std::wstring volume = current_volume->volume_device;
    std::atomic<bool> done{false};
    int32_t result = 0;
    int64_t count = 0;
    QString sentence;
    {
        debug_capture capture;
        Panel3->setVisible(true);
        Panel3->raise();
        QWidget* inputs[] = {PageControl1->tabBar(), bBack, bNext, bRefresh};
        counting = true;
        bool enabled[4];
        for (int i = 0; i < 4; ++i) {
            enabled[i] = inputs[i]->isEnabled();
            inputs[i]->setEnabled(false);
        }
        process_messages();
        std::thread counter([&] {
            result = count_bad_clusters(volume, count);
            done.store(true);
        });
        while (!done.load()) {
            process_messages();
            QThread::msleep(10);
        }
        counter.join();
        counting = false;
        for (int i = 0; i < 4; ++i) {
            inputs[i]->setEnabled(enabled[i]);
        }
        Panel3->setVisible(false);
        sentence = capture.sentence();
    }
    if (result == 0) {
        shown_bad_clusters = count;
        lines << QStringLiteral("Clusters marked bad: ") + QString::number(count);
        return;
    }
    if (sentence.isEmpty()) {
        sentence = result == -3 ? QStringLiteral("a FAT entry could not be read")
                                : QStringLiteral("the volume cannot be opened");
    }
    lines << QStringLiteral("Clusters marked bad: not counted; ") + sentence;
}

void TfWizzard::CheckBox2Click(QObject* sender) {
    auto* box = qobject_cast<QCheckBox*>(sender);
    if (box != nullptr && box->isChecked()) {
        for (QCheckBox* other : {CheckBox1, CheckBox2, CheckBox3}) {
            if (other != box) {
                other->setChecked(false);
            }
        }
    }
    CheckBox1->setChecked(true);
    set_next_enabled(CheckBox1->isChecked() || CheckBox2->isChecked() || CheckBox3->isChecked());
    set_tab_visible(tUnmarkAll, shown_volume.has_value() &&
                                    (CheckBox1->isChecked() || CheckBox3->isChecked()));
    set_tab_visible(tManage, CheckBox2->isChecked());
}

// ---------------------------------------------------------------------------
// Action page

std::wstring TfWizzard::action_text(const RT_P_INFO& entry) {
    // The volume name becomes one word of the task even when it holds blanks.
    return L"j --mark as good all on volume " + quote_for_split(entry.volume_name);
}

void TfWizzard::update_action_page() {
    bUnmount->setVisible(false);
    if (!shown_volume) {
        bUnmarkAll->setEnabled(false);
        lActionNote->clear();
        return;
    }
    const RT_P_INFO& volume = *shown_volume;
    QString note;
    bool can_run = true;
    const std::vector<std::wstring> mounts = entry_mount_paths(volume);
    if (volume.read_only) {
        can_run = false;
        note = QStringLiteral(
            "This volume is read-only here: its bad clusters can be counted but not freed. Make "
            "it writable (the image file's permissions, the card's write-protect switch), or, "
            "without administrator rights, restart the wizard as administrator from the list "
            "of volumes.");
    } else if (!mounts.empty()) {
        can_run = false;
        note = QStringLiteral("This volume is mounted at ") +
               qtexts(mounts).join(QStringLiteral(", ")) +
               QStringLiteral(". It must be unmounted before its bad clusters can be freed; "
                              "save and close the files you have open on it first.");
        bUnmount->setVisible(true);
        bUnmount->setEnabled(true);
    } else if (!unmounted_from.empty()) {
        note = QStringLiteral("The volume was unmounted from ") +
               qtexts(unmounted_from).join(QStringLiteral(", ")) +
               QStringLiteral(" (through ") + unmounted_through +
               QStringLiteral("). It stays unmounted after the task.");
    }
    lActionNote->setText(note);
    bUnmarkAll->setEnabled(can_run);
}

void TfWizzard::bUnmountClick() {
    if (!shown_volume) {
        return;
    }
    const std::vector<std::wstring> mounts = entry_mount_paths(*shown_volume);
    bUnmount->setEnabled(false);
    lActionNote->setText(QStringLiteral("Unmounting. Please wait..."));
    process_messages();
    const unmount_result result =
        unmount_volume(qtext(shown_volume->volume_device), qtexts(mounts));
    if (result.done) {
        unmounted_from.insert(unmounted_from.end(), mounts.begin(), mounts.end());
        unmounted_through = result.method;
        update_action_page();
        return;
    }
    update_action_page();
    lActionNote->setText(result.sentence);
}

QString TfWizzard::medium_change() {
    const RT_P_INFO& shown = *shown_volume;
    RT_P_INFO now;
    if (!examine_volume_again(shown.volume_name, now)) {
        return QStringLiteral("no FAT32 volume can be read there any more");
    }
    QStringList changes;
    if (now.file_system != shown.file_system) {
        changes << QStringLiteral("file system ") + qtext(shown.file_system) +
                       QStringLiteral(", now ") + qtext(now.file_system);
    }
    if (now.serial_number != shown.serial_number) {
        changes << QStringLiteral("serial number ") + qtext(serial_text(shown.serial_number)) +
                       QStringLiteral(", now ") + qtext(serial_text(now.serial_number));
    }
    if (now.label != shown.label) {
        changes << QStringLiteral("label \"") + qtext(shown.label) + QStringLiteral("\", now \"") +
                       qtext(now.label) + QLatin1Char('"');
    }
    if (now.volume_length != shown.volume_length) {
        changes << QStringLiteral("size ") + QString::number(shown.volume_length) +
                       QStringLiteral(" bytes, now ") + QString::number(now.volume_length);
    }
    return changes.join(QStringLiteral("; "));
}

void TfWizzard::reload_list_after_change(const QString& change) {
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(product_title),
                    QStringLiteral("The medium in ") + qtext(shown_volume->volume_device) +
                        QStringLiteral(" has changed since its information was shown (") + change +
                        QStringLiteral("). Nothing was written.\n\nThe list of volumes is "
                                       "loaded again: choose the volume again."),
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("medium_changed"));
    box.exec();
    set_active_page(TabSheet4);
    b_kr_refresh_listClick();
    PageControl1Change(TabSheet4);
}

void TfWizzard::bUnmarkAllClick() {
    // Only the volume whose information was shown in this pass is worked on.
    if (!shown_volume || shown_volume->read_only) {
        update_action_page();
        return;
    }
    // The click is the user's go-ahead for the volume shown; the medium under
    // that name may have been swapped since.
    const QString change = medium_change();
    if (!change.isEmpty()) {
        reload_list_after_change(change);
        return;
    }

    fProcessing->pProcess->setValue(0);
    fProcessing->lProcess->clear();
    fProcessing->mLog->clear();

    const std::wstring text = action_text(*shown_volume);
    std::unique_ptr<Ttask_mark> task = create_task(text);
    // The dialog does not close while its task runs, so the record replaced
    // here has finished and can go.
    current_task = std::move(task);
    fProcessing->closing_note.clear();
    if (!unmounted_from.empty()) {
        fProcessing->closing_note = QStringLiteral("The volume stays unmounted (it was mounted at ") +
                                    qtexts(unmounted_from).join(QStringLiteral(", ")) +
                                    QStringLiteral(").");
    }
    fProcessing->start_on_show();
    fProcessing->exec();
}

void TfWizzard::update_rights_line() {
    const bool out_of_reach = !block_devices_out_of_reach().empty();
    lRights->setVisible(out_of_reach);
    bRestartAdmin->setVisible(out_of_reach);
    ListView1->setGeometry(1, 35, 568, out_of_reach ? 212 : 246);
}

void TfWizzard::bRestartAdminClick() {
    const restart_command command =
        administrator_restart(QCoreApplication::applicationFilePath(), image_arguments(),
                              QProcessEnvironment::systemEnvironment());
    hide();
    const int status = run_restart(command);
    // pkexec: 126 the authentication was dismissed or refused, 127 not
    // authorised or no such program; -1 it could not be started at all.
    if (status == 0) {
        close();
        return;
    }
    show();
    QString why;
    if (status < 0) {
        why = QStringLiteral("pkexec could not be started; it comes with polkit (the pkexec "
                             "package).");
    } else if (status == 126 || status == 127) {
        why = QStringLiteral("Administrator rights were not granted.");
    } else {
        why = QStringLiteral("The wizard with administrator rights ended with status ") +
              QString::number(status) + QLatin1Char('.');
    }
    QMessageBox box(QMessageBox::Information, QString::fromLatin1(product_title), why,
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("restart_failed"));
    box.exec();
}

void TfWizzard::Button3Click() {
    QString name = QStringLiteral("bad marks of volume");
    if (current_volume != nullptr) {
        name += QLatin1Char(' ') + qtext(current_volume->serial_text);
    }
    SaveTextFileDialog1->selectFile(name);
    SaveTextFileDialog1->exec();
}

void TfWizzard::Button4Click() {
    OpenTextFileDialog1->exec();
}
