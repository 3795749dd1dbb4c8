// The wizard window's widgets: the pages, their controls and the buttons under
// them, with their object names, texts, places and tab order; the handlers they
// are connected to live in wizard.cpp.
#include "ui/wizard.h"

#include "ui/core/form_description.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QPainter>
#include <QShortcut>
#include <QTabBar>

namespace {

// A null text becomes an empty string, so rows without a caption or hint are safe to pass.
QString text_of(const wchar_t* text) {
    return text == nullptr ? QString() : QString::fromWCharArray(text);
}

QRect place_of(const form_control& row) {
    return QRect(row.place.x, row.place.y, row.place.width, row.place.height);
}

QPushButton* make_button(QWidget* parent, const char* name) {
    const form_control& row = wizard_form_control(name);
    auto* button = new QPushButton(text_of(row.caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(place_of(row));
    // Both flags start off so no button acts on Enter; the window's constructor then turns
    // auto-default back on for every button.
    button->setAutoDefault(false);
    button->setDefault(false);
    if (row.hint != nullptr) {
        button->setToolTip(text_of(row.hint));
    }
    return button;
}

QLabel* make_label(QWidget* parent, const char* name) {
    const form_control& row = wizard_form_control(name);
    auto* label = new QLabel(text_of(row.caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(place_of(row));
    label->setFont(form_font("Tahoma", 11));
    return label;
}

QCheckBox* make_check_box(QWidget* parent, const char* name) {
    const form_control& row = wizard_form_control(name);
    auto* box = new QCheckBox(text_of(row.caption), parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(place_of(row));
    return box;
}

// A white waiting panel with a green frame, hidden until work is under way.
QLabel* make_waiting_panel(QWidget* parent, const char* name) {
    const form_control& row = wizard_form_control(name);
    auto* panel = new QLabel(text_of(row.caption), parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setGeometry(place_of(row));
    panel->setAlignment(Qt::AlignCenter);
    panel->setWordWrap(true);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    paint_background(panel, 0xFFFFFF);
    // Four 3-pixel bars draw the frame along the edges of a 361 by 84 area: top, bottom at y 81,
    // left, and right at x 358.
    make_bar(panel, 0, 0, 361, 3);
    make_bar(panel, 0, 81, 361, 3);
    make_bar(panel, 0, 0, 3, 84);
    make_bar(panel, 358, 0, 3, 84);
    // Starts hidden; `set_visible` shows it and raises it above the page's other controls.
    panel->setVisible(false);
    return panel;
}

// Frames a page with thin bars.
void frame_page(QWidget* page) {
    // A 2-pixel bar at the page's top and one at y 283, the page's bottom edge.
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
    // The rounded square is inset 2 pixels so its 2-pixel outline is not cut off at the pixmap's
    // edge.
    painter.drawRoundedRect(QRectF(2, 2, 69, 69), 10, 10);
    // A grid of clusters, one of them marked bad.
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            const bool bad = row == 2 && column == 1;
            painter.setPen(Qt::NoPen);
            painter.setBrush(bad ? QColor(200, 40, 40) : QColor(255, 255, 255));
            // Cells are 10 pixels wide on a 13-pixel pitch from 12, so the four columns cover x 12
            // to 61 inside the 69-pixel square; the cell at row 2, column 1 is drawn red.
            painter.drawRect(QRectF(12 + column * 13, 12 + row * 13, 10, 10));
        }
    }
    return pixmap;
}

}  // namespace

void TfWizzard::build_window() {
    setObjectName(QStringLiteral("fWizzard"));
    setFont(form_font("Tahoma", 11));
    // Custom hints keep the title, system menu, minimize and close buttons but leave out maximize;
    // with the fixed size below, the window cannot be resized.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(wizard_form_width, wizard_form_height);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(place_of(wizard_form_control("PageControl1")));
    // Neither the tab widget nor its tab bar takes focus, so Tab moves only between page controls
    // and the buttons below.
    PageControl1->setFocusPolicy(Qt::NoFocus);
    PageControl1->tabBar()->setFocusPolicy(Qt::NoFocus);
    // Document mode and non-expanding tabs without scroll buttons keep every tab at its natural
    // width on one row.
    PageControl1->setDocumentMode(true);  // tabs drawn as buttons
    PageControl1->tabBar()->setExpanding(false);
    PageControl1->setUsesScrollButtons(false);

    build_welcome();
    build_select_volume();
    build_select_task();
    build_do_action();
    build_manage();
    // Made with signals blocked, so the core is not told of this page change.
    set_active_page(tWelcome);
    // Connected only after the pages are added: adding the first tab emits currentChanged, and the
    // core would otherwise hear of it during construction.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int) { core.page_chosen(); });

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(place_of(wizard_form_control("Panel1")));
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Sunken);
    Panel1->setLineWidth(1);
    // The strip behind the bottom buttons takes the same colour that `product_logo` uses for its
    // outline, before darkening.
    paint_background(Panel1, next_enabled_colour);

    bBack = make_button(this, "bBack");
    b_kr_interface_clear = make_button(this, "b_kr_interface_clear");
    // Built but hidden; the core shows or clicks it through `set_visible` and `click`.
    b_kr_interface_clear->setVisible(false);
    bRefresh = make_button(this, "bRefresh");
    bClose = make_button(this, "bClose");
    bNext = make_button(this, "bNext");

    // Back and Next share one handler; the button passed as sender is how the core tells them
    // apart.
    connect(bBack, &QPushButton::clicked, this, [this] { bNextClick(bBack); });
    connect(bNext, &QPushButton::clicked, this, [this] { bNextClick(bNext); });
    connect(b_kr_interface_clear, &QPushButton::clicked, this,
            &TfWizzard::b_kr_interface_clearClick);
    connect(bRefresh, &QPushButton::clicked, this, &TfWizzard::bRefreshClick);
    connect(bClose, &QPushButton::clicked, this, &TfWizzard::bCloseClick);

    // The chain runs Next before Back, so Tab from the pages reaches the forward button first.
    setTabOrder(PageControl1, bNext);
    setTabOrder(bNext, bBack);
    setTabOrder(bBack, bRefresh);
    setTabOrder(bRefresh, bClose);

    // The platform's help key opens the help through `FormHelp`.
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, &TfWizzard::FormHelp);
}

QWidget* TfWizzard::add_page(const char* name) {
    // Created without a parent; addTab then makes the tab widget its owner.
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    // The tab's caption comes from the form description's row of the same name.
    PageControl1->addTab(page, text_of(wizard_form_control(name).caption));
    return page;
}

void TfWizzard::build_welcome() {
    tWelcome = add_page("tWelcome");
    frame_page(tWelcome);

    auto* logo = new QLabel(tWelcome);
    logo->setGeometry(place_of(wizard_form_control("Image1")));
    logo->setPixmap(product_logo());

    auto* group = new QGroupBox(tWelcome);
    group->setGeometry(place_of(wizard_form_control("GroupBox1")));
    // The group's texts are its children: placed from the page's corner.
    const QPoint inside = -group->pos();
    const form_control& title_row = wizard_form_control("lTitle");
    auto* title = new QLabel(text_of(title_row.caption), group);
    title->setFont(form_font("Tahoma", 16, true));
    title->setGeometry(place_of(title_row).translated(inside));

    const form_control& text_row = wizard_form_control("lWelcome");
    auto* text = new QLabel(group);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setGeometry(place_of(text_row).translated(inside));
    text->setText(text_of(text_row.caption));

    Button1 = make_button(tWelcome, "Button1");
    // Built hidden, as are the other extra buttons, for the core to show when it needs them.
    Button1->setVisible(false);
    connect(Button1, &QPushButton::clicked, this, &TfWizzard::Button1Click);
}

void TfWizzard::build_select_volume() {
    TabSheet4 = add_page("TabSheet4");
    // The filter gives this page's drops and Hide events to `eventFilter`.
    TabSheet4->installEventFilter(this);
    frame_page(TabSheet4);
    Label2 = make_label(TabSheet4, "Label2");

    ListView1 = new kr_list_view(TabSheet4);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    const form_control& list_row = wizard_form_control("ListView1");
    ListView1->setGeometry(place_of(list_row));
    ListView1->setToolTip(text_of(list_row.hint));
    ListView1->setFont(form_font("Tahoma", 11));
    QStringList headers;
    for (const form_column& column : volume_list_columns()) {
        headers.push_back(text_of(column.caption));
    }
    ListView1->setHeaderLabels(headers);
    // Widths are set for columns 0 to `state_column`, seven in all, taken from the form's column
    // table.
    for (int column = 0; column <= state_column; ++column) {
        ListView1->setColumnWidth(column, volume_list_columns()[column].width);
    }
    // The state goes right after the root, where it is seen without scrolling.
    ListView1->header()->moveSection(state_column, 1);
    ListView1->setSortingEnabled(true);
    // Rows are kept sorted by the first column; with header clicks and the indicator turned off,
    // the user cannot change the order.
    ListView1->sortByColumn(0, Qt::AscendingOrder);
    ListView1->header()->setSectionsClickable(false);
    ListView1->header()->setSortIndicatorShown(false);
    // The list's selection changes go through `list_selection_changed`, which splits them into one
    // call per row lost and gained.
    connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfWizzard::list_selection_changed);
    connect(ListView1, &kr_list_view::double_clicked, this, &TfWizzard::ListView1DblClick);

    b_kr_refresh_list = make_button(TabSheet4, "b_kr_refresh_list");
    b_kr_refresh_list->setVisible(false);
    connect(b_kr_refresh_list, &QPushButton::clicked, this, &TfWizzard::b_kr_refresh_listClick);

    CheckBox5 = make_check_box(TabSheet4, "CheckBox5");
    CheckBox5->setVisible(false);
    // Any toggle, by the user or by `set_checked`, reaches the core's handler.
    connect(CheckBox5, &QCheckBox::toggled, this, [this](bool) { CheckBox5Click(); });

    Panel2 = make_waiting_panel(TabSheet4, "Panel2");

    lRights = make_label(TabSheet4, "lRights");
    lRights->setVisible(false);
    bRestartAdmin = make_button(TabSheet4, "bRestartAdmin");
    // On this system the rights are asked for by pkexec.
    bRestartAdmin->setToolTip(bRestartAdmin->toolTip() + QStringLiteral(" (pkexec)"));
    bRestartAdmin->setVisible(false);
    connect(bRestartAdmin, &QPushButton::clicked, this, &TfWizzard::bRestartAdminClick);

    lListNote = make_label(TabSheet4, "lListNote");
    lListNote->setWordWrap(true);
    lListNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lListNote->setVisible(false);

    // Image files dropped on the list are taken as images given.
    TabSheet4->setAcceptDrops(true);
    ListView1->viewport()->setAcceptDrops(true);
    // Drag events land on the viewport, not on the tree widget, so the viewport needs both the
    // drop flag and the filter.
    ListView1->viewport()->installEventFilter(this);
}

void TfWizzard::build_select_task() {
    tSelect = add_page("tSelect");
    tSelect->installEventFilter(this);
    frame_page(tSelect);
    Label5 = make_label(tSelect, "Label5");

    m_info = new QPlainTextEdit(tSelect);
    m_info->setObjectName(QStringLiteral("m_info"));
    const form_control& info_row = wizard_form_control("m_info");
    m_info->setGeometry(place_of(info_row));
    m_info->setToolTip(text_of(info_row.hint));
    m_info->setReadOnly(true);
    m_info->setFrameShape(QFrame::NoFrame);
    m_info->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette face = m_info->palette();
    // The text box takes the window colour, so with no frame it reads as part of the page.
    face.setColor(QPalette::Base, face.color(QPalette::Window));
    m_info->setPalette(face);

    Label6 = make_label(tSelect, "Label6");

    const QFont option_font = form_font("MS Sans Serif", 13);
    CheckBox1 = make_check_box(tSelect, "CheckBox1");
    CheckBox3 = make_check_box(tSelect, "CheckBox3");
    CheckBox2 = make_check_box(tSelect, "CheckBox2");
    for (QCheckBox* box : {CheckBox1, CheckBox3, CheckBox2}) {
        box->setFont(option_font);
        // The three options start disabled, for the core to enable.
        box->setEnabled(false);
        // Each box passes itself as sender, which is how `CheckBox2Click` tells the core which
        // option changed.
        connect(box, &QCheckBox::toggled, this, [this, box](bool) { CheckBox2Click(box); });
    }

    b_kr_update_info = make_button(tSelect, "b_kr_update_info");
    b_kr_update_info->setVisible(false);
    connect(b_kr_update_info, &QPushButton::clicked, this, &TfWizzard::b_kr_update_infoClick);

    Panel3 = make_waiting_panel(tSelect, "Panel3");
    bCancelCount = make_button(tSelect, "bCancelCount");
    bCancelCount->setVisible(false);
    connect(bCancelCount, &QPushButton::clicked, this, &TfWizzard::bCancelCountClick);
}

void TfWizzard::build_do_action() {
    tUnmarkAll = add_page("tUnmarkAll");
    frame_page(tUnmarkAll);
    Label7 = make_label(tUnmarkAll, "Label7");

    Button3 = make_button(tUnmarkAll, "Button3");
    Button3->setFont(form_font("Tahoma", 11));
    Button3->setEnabled(false);
    bUnmarkAll = make_button(tUnmarkAll, "bUnmarkAll");
    Button4 = make_button(tUnmarkAll, "Button4");
    // Button3 and Button4 start disabled; bUnmarkAll stays enabled.
    Button4->setEnabled(false);

    const QFont note_font = form_font("MS Sans Serif", 13);
    for (const form_note& note : action_notes()) {
        auto* label = new QLabel(text_of(note.text), tUnmarkAll);
        label->setGeometry(note.place.x, note.place.y, note.place.width, note.place.height);
        label->setFont(note_font);
        // Notes marked grey get a grey text colour; the rest keep the palette's default.
        if (note.grey) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, QColor(128, 128, 128));
            label->setPalette(palette);
        }
    }
    for (const form_place& at : action_separators()) {
        auto* line = new QFrame(tUnmarkAll);
        line->setGeometry(at.x, at.y, at.width, at.height);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
    }

    lActionNote = make_label(tUnmarkAll, "lActionNote");
    lActionNote->setWordWrap(true);
    lActionNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The note can be selected with the mouse, so its text can be copied.
    lActionNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bUnmount = make_button(tUnmarkAll, "bUnmount");
    // Hidden until the core shows it.
    bUnmount->setVisible(false);

    connect(Button3, &QPushButton::clicked, this, &TfWizzard::Button3Click);
    connect(bUnmarkAll, &QPushButton::clicked, this, &TfWizzard::bUnmarkAllClick);
    connect(Button4, &QPushButton::clicked, this, &TfWizzard::Button4Click);
    connect(bUnmount, &QPushButton::clicked, this, &TfWizzard::bUnmountClick);

    // One filter, its name followed by its pattern in brackets, serves both dialogs.
    const QString text_filter = text_of(text_filter_name) + QStringLiteral(" (") +
                                text_of(text_filter_pattern) + QStringLiteral(")");
    SaveTextFileDialog1 = new QFileDialog(this, text_of(save_dialog_title));
    SaveTextFileDialog1->setObjectName(QStringLiteral("SaveTextFileDialog1"));
    SaveTextFileDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveTextFileDialog1->setFileMode(QFileDialog::AnyFile);
    SaveTextFileDialog1->setNameFilter(text_filter);
    // The default suffix is added when the typed name has none.
    SaveTextFileDialog1->setDefaultSuffix(text_of(text_default_extension));
    // With this option off, the dialog asks before overwriting an existing file.
    SaveTextFileDialog1->setOption(QFileDialog::DontConfirmOverwrite, false);
    SaveTextFileDialog1->setOption(QFileDialog::ReadOnly, false);
    SaveTextFileDialog1->setSizeGripEnabled(true);

    OpenTextFileDialog1 = new QFileDialog(this, text_of(open_dialog_title));
    OpenTextFileDialog1->setObjectName(QStringLiteral("OpenTextFileDialog1"));
    OpenTextFileDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    // Only an existing file can be chosen for opening.
    OpenTextFileDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenTextFileDialog1->setNameFilter(text_filter);
    OpenTextFileDialog1->setDefaultSuffix(text_of(text_default_extension));
    OpenTextFileDialog1->setSizeGripEnabled(true);
}

void TfWizzard::build_manage() {
    tManage = add_page("tManage");
    // Unlike the other pages, this one gets only the top bar and no controls.
    make_bar(tManage, 0, 0, 570, 2);
}
