// The wizard window's widgets: the pages, their controls and the buttons under
// them, with their object names, texts, places and tab order; the handlers they
// are connected to live in wizard.cpp.
#include "ui/wizard.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QPainter>
#include <QShortcut>
#include <QTabBar>

namespace {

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
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int) { core.page_chosen(); });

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
    text->setText(QString::fromWCharArray(welcome_text));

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
    bRestartAdmin =
        make_button(TabSheet4, "bRestartAdmin", 412, 254, 150, 25, "Restart as administrator",
                    "Start the wizard again with administrator rights (pkexec)");
    bRestartAdmin->setVisible(false);
    connect(bRestartAdmin, &QPushButton::clicked, this, &TfWizzard::bRestartAdminClick);

    lListNote = make_label(TabSheet4, "lListNote", 8, 253, 552, 28, "");
    lListNote->setWordWrap(true);
    lListNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lListNote->setVisible(false);

    // Image files dropped on the list are taken as images given.
    TabSheet4->setAcceptDrops(true);
    ListView1->viewport()->setAcceptDrops(true);
    ListView1->viewport()->installEventFilter(this);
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
    bCancelCount = make_button(tSelect, "bCancelCount", 252, 144, 81, 25, "Cancel",
                               "Stop counting the clusters marked bad");
    bCancelCount->setVisible(false);
    connect(bCancelCount, &QPushButton::clicked, this, &TfWizzard::bCancelCountClick);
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
