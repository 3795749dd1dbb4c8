/*
 * Implements the wizard window as the view that a `wizard_core` drives. The core names controls by
 * `wizard_control` values, and `widget` and `control_of` translate those values to widgets and
 * back. Toolkit signals and event filters end up in slots that only forward to the matching core
 * handler, often with the sender translated to a control. Page changes and tab visibility set from
 * code are made with signals blocked, so only user actions reach `core.page_chosen`. A native X
 * filter reports window-frame close requests that the toolkit drops while the progress dialog is
 * modal.
 */
#include "ui/wizard.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QWindow>
#include <xcb/xcb.h>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTextCursor>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <thread>

#include "engine/command_line_split.h"
#include "engine/refusal_texts.h"
#include "engine/wide_text.h"
#include "fat32/partition_fat32.h"
#include "platform/unmounting.h"
#include "platform/volume_management.h"
#include "task/task_runner.h"
#include "ui/core/debug_capture.h"
#include "ui/processing.h"
#include "ui/restart.h"
#include "ui/unmount.h"
#include "volume/catalogue_rows.h"
#include "volume/entry_texts.h"

namespace {

QString qtext(const std::wstring& text) {
    return QString::fromStdWString(text);
}
[[maybe_unused]] QString qtext(const wchar_t* text) {
    return QString::fromWCharArray(text);
}

QStringList qtexts(const std::vector<std::wstring>& texts) {
    QStringList list;
    for (const std::wstring& text : texts) {
        list << qtext(text);
    }
    return list;
}

}  // namespace

// The frame's close of the window while a modal dialog (the progress dialog)
// blocks it: the toolkit drops that request without a word, so the window
// reads it off the X connection and says why it stays open.
class blocked_close_watcher : public QAbstractNativeEventFilter {
public:
    // Asks for the WM_DELETE_WINDOW atom with only-if-exists set, so `delete_window_` stays
    // XCB_NONE when the server has no such atom; then the filter passes every event through
    // untouched.
    explicit blocked_close_watcher(TfWizzard& window) : window_(window) {
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 == nullptr || x11->connection() == nullptr) {
            return;  // not on X: nothing to watch
        }
        xcb_connection_t* connection = x11->connection();
        static constexpr char name[] = "WM_DELETE_WINDOW";
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(connection, 1, sizeof name - 1, name);
        if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr)) {
            delete_window_ = reply->atom;
            // xcb replies are malloc'd by the library and must be released with free, not delete.
            std::free(reply);
        }
        qApp->installNativeEventFilter(this);
    }
    // Removing the filter here keeps the application from calling into a destroyed watcher after
    // the window goes away.
    ~blocked_close_watcher() override { qApp->removeNativeEventFilter(this); }
    blocked_close_watcher(const blocked_close_watcher&) = delete;
    blocked_close_watcher& operator=(const blocked_close_watcher&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (delete_window_ == XCB_NONE || type != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit of response_type marks events sent by another client (the window manager
        // sends WM_DELETE_WINDOW this way), so it is masked off before comparing.
        if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) {
            return false;
        }
        const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
        const QWindow* own = window_.windowHandle();
        QWindow* modal = QGuiApplication::modalWindow();
        // Only a close request for this window, while some other window is modal, gets a message;
        // without a modal window the toolkit delivers the close normally and `closeEvent` asks the
        // core itself.
        if (own == nullptr || client->window != own->winId() || client->format != 32 ||
            client->data.data32[0] != delete_window_ || modal == nullptr || modal == own) {
            return false;
        }
        // Said after the event is handled, from the window's own loop.
        QMetaObject::invokeMethod(
            &window_, [window = &window_] { window->core.close_requested(); },
            Qt::QueuedConnection);
        // Returning false leaves the event to the toolkit, which then drops it as before.
        return false;
    }

private:
    TfWizzard& window_;
    xcb_atom_t delete_window_ = XCB_NONE;
};

TfWizzard::TfWizzard(QWidget* parent) : QWidget(parent) {
    // The widgets must exist before the loop below and before the core starts driving them.
    build_window();
    // Enter clicks the button that has the focus, as Space does.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        // This overrides the `setAutoDefault(false)` that `make_button` sets on every button it
        // builds.
        button->setAutoDefault(true);
    }
    close_watcher_ = std::make_unique<blocked_close_watcher>(*this);
    // Called last, so the core's first calls find every control built and the watcher installed.
    FormCreate();
}

TfWizzard::~TfWizzard() = default;

// ---------------------------------------------------------------------------
// Framework behaviour

void TfWizzard::set_active_page(QWidget* page) {
    const QSignalBlocker quiet(PageControl1);
    PageControl1->setCurrentWidget(page);
}

void TfWizzard::set_tab_visible(QWidget* page, bool visible) {
    const QSignalBlocker quiet(PageControl1);
    const int index = PageControl1->indexOf(page);
    PageControl1->setTabVisible(index, visible);
    // A hidden tab is disabled too: the tab widget's own keys (Ctrl+Tab,
    // Ctrl+PgDn) and the wheel pass over disabled tabs only.
    PageControl1->setTabEnabled(index, visible);
}

bool TfWizzard::tab_visible(QWidget* page) const {
    return PageControl1->isTabVisible(PageControl1->indexOf(page));
}

bool TfWizzard::eventFilter(QObject* watched, QEvent* event) {
    // Drag and drop events from the page or the list's viewport are consumed here, whether the
    // drop is taken or refused.
    if ((watched == TabSheet4 || watched == ListView1->viewport()) && drop_event(event)) {
        return true;
    }
    // Hide reaches the filter because the constructor's page builders install it on TabSheet4 and
    // tSelect.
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
        // The selection holds one index per column of a row, so only column 0 is used, which
        // reports each row once.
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
// The view the core drives

QWidget* TfWizzard::widget(wizard_control control) const {
    using wc = wizard_control;
    switch (control) {
        // The window itself stands for fWizzard; its text goes to the window title in `set_text`.
        case wc::fWizzard: return const_cast<TfWizzard*>(this);
        case wc::PageControl1: return PageControl1;
        case wc::Panel1: return Panel1;
        case wc::bBack: return bBack;
        case wc::b_kr_interface_clear: return b_kr_interface_clear;
        case wc::bRefresh: return bRefresh;
        case wc::bClose: return bClose;
        case wc::bNext: return bNext;
        case wc::tWelcome: return tWelcome;
        case wc::TabSheet4: return TabSheet4;
        case wc::tSelect: return tSelect;
        case wc::tUnmarkAll: return tUnmarkAll;
        case wc::tManage: return tManage;
        case wc::Button1: return Button1;
        case wc::ListView1: return ListView1;
        case wc::b_kr_refresh_list: return b_kr_refresh_list;
        case wc::CheckBox5: return CheckBox5;
        case wc::Panel2: return Panel2;
        case wc::lRights: return lRights;
        case wc::bRestartAdmin: return bRestartAdmin;
        case wc::lListNote: return lListNote;
        case wc::m_info: return m_info;
        case wc::CheckBox1: return CheckBox1;
        case wc::CheckBox3: return CheckBox3;
        case wc::CheckBox2: return CheckBox2;
        case wc::b_kr_update_info: return b_kr_update_info;
        case wc::Panel3: return Panel3;
        case wc::Button3: return Button3;
        case wc::bUnmarkAll: return bUnmarkAll;
        case wc::Button4: return Button4;
        case wc::lActionNote: return lActionNote;
        case wc::bUnmount: return bUnmount;
        case wc::bCancelCount: return bCancelCount;
    }
    // Reached only for a value outside the enumeration.
    return nullptr;
}

// Linear search over every control. An unknown object maps to fWizzard, so callers cannot tell an
// unknown sender from the window itself.
wizard_control TfWizzard::control_of(const QObject* object) const {
    for (int i = 0; i < wizard_control_count; ++i) {
        const auto control = static_cast<wizard_control>(i);
        if (widget(control) == object) {
            return control;
        }
    }
    return wizard_control::fWizzard;
}

void TfWizzard::set_active_page(wizard_control page) {
    set_active_page(widget(page));
}

wizard_control TfWizzard::active_page() const {
    return control_of(PageControl1->currentWidget());
}

void TfWizzard::set_tab_visible(wizard_control page, bool visible) {
    set_tab_visible(widget(page), visible);
}

bool TfWizzard::tab_visible(wizard_control page) const {
    return tab_visible(widget(page));
}

void TfWizzard::set_visible(wizard_control control, bool visible) {
    QWidget* shown = widget(control);
    shown->setVisible(visible);
    if (visible && (control == wizard_control::Panel2 || control == wizard_control::Panel3 ||
                    control == wizard_control::bCancelCount)) {
        shown->raise();  // the waiting panels stand above the page's controls
    }
}

// The page control takes no input while its tabs are disabled; its pages stay
// as they are.
void TfWizzard::set_enabled(wizard_control control, bool enabled) {
    (control == wizard_control::PageControl1 ? PageControl1->tabBar() : widget(control))
        ->setEnabled(enabled);
}

bool TfWizzard::is_enabled(wizard_control control) const {
    return (control == wizard_control::PageControl1 ? PageControl1->tabBar() : widget(control))
        ->isEnabled();
}

void TfWizzard::set_checked(wizard_control control, bool checked) {
    // The cast is unchecked; callers must pass a control that is a QCheckBox.
    static_cast<QCheckBox*>(widget(control))->setChecked(checked);
}

bool TfWizzard::is_checked(wizard_control control) const {
    return static_cast<QCheckBox*>(widget(control))->isChecked();
}

void TfWizzard::set_text(wizard_control control, const std::wstring& text) {
    QWidget* target = widget(control);
    const QString shown = qtext(text);
    // Plain text edits are tested first. Labels and buttons take their own text, and anything
    // else, such as the window, takes the text as its window title.
    if (auto* memo = qobject_cast<QPlainTextEdit*>(target)) {
        memo->setPlainText(shown);
    } else if (auto* label = qobject_cast<QLabel*>(target)) {
        label->setText(shown);
        if (label == lListNote) {
            // The note's height depends on its text, so the list below it is laid out again on
            // each change.
            layout_list_note();
        }
    } else if (auto* button = qobject_cast<QAbstractButton*>(target)) {
        button->setText(shown);
    } else {
        target->setWindowTitle(shown);
    }
}

void TfWizzard::set_hint(wizard_control control, const std::wstring& text) {
    widget(control)->setToolTip(qtext(text));
}

void TfWizzard::set_colour(wizard_control control, uint32_t bgr) {
    paint_background(widget(control), bgr);
}

void TfWizzard::append_line(wizard_control memo, const std::wstring& line) {
    auto* edit = static_cast<QPlainTextEdit*>(widget(memo));
    edit->appendPlainText(qtext(line));
    if (memo == wizard_control::m_info) {
        // The information is read from its first line ("Root directory:");
        // the box stays there as lines are added.
        edit->moveCursor(QTextCursor::Start);
        edit->verticalScrollBar()->setValue(0);
    }
}

void TfWizzard::click(wizard_control button) {
    // Goes through the button's own click, so its clicked signal and the connected handler run as
    // for a user click.
    static_cast<QAbstractButton*>(widget(button))->click();
}

void TfWizzard::focus(wizard_control control) {
    // A hidden window would give focus to nothing visible, so the call is skipped until the window
    // is shown.
    if (isVisible()) {
        widget(control)->setFocus();
    }
}

void TfWizzard::fill_list(const std::vector<list_row>& rows) {
    {
        // Emptying the list is no change of selection.
        const QSignalBlocker quiet(ListView1->selectionModel());
        ListView1->clear();
    }
    for (const list_row& row : rows) {
        QStringList columns;
        for (const std::wstring& column : row.columns) {
            columns << qtext(column);
        }
        auto* item = new QTreeWidgetItem(columns);
        // The entry is stored with `item_tag_mark` or'ed in, e.g. entry 7 becomes 0x5007;
        // `focused_entry` and `ListView1SelectItem` mask it back with 0xFFF, so an entry reads
        // back only while it fits in those low 12 bits.
        item->setData(0, Qt::UserRole, static_cast<uint32_t>(row.entry) | item_tag_mark);
        // Every column of the row shows the whole row when hovered: the
        // narrow columns cut their texts.
        // The state column says what its state means.
        for (int column = 0; column < columns.size(); ++column) {
            // Each row gets the same hint in every column, except the state column when the row
            // has its own state hint.
            item->setToolTip(column, qtext(column == state_column && !row.state_hint.empty()
                                               ? row.state_hint
                                               : row.hint));
        }
        ListView1->addTopLevelItem(item);
    }
}

void TfWizzard::focus_entry(int32_t entry) {
    for (int row = 0; row < ListView1->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = ListView1->topLevelItem(row);
        // Rows are sorted by the view, so the row is found by its tag, not by position; with no
        // match the current item stays as it was.
        if (item->data(0, Qt::UserRole).toUInt() ==
            (static_cast<uint32_t>(entry) | item_tag_mark)) {
            ListView1->setCurrentItem(item);
            return;
        }
    }
}

std::wstring TfWizzard::run_file_dialog(file_dialog dialog, const std::wstring& proposed) {
    QFileDialog* shown =
        dialog == file_dialog::SaveTextFileDialog1 ? SaveTextFileDialog1 : OpenTextFileDialog1;
    if (!proposed.empty()) {
        shown->selectFile(qtext(proposed));
    }
    // Cancelling, or accepting with nothing selected, gives an empty string; otherwise only the
    // first selected file is returned.
    if (shown->exec() != QDialog::Accepted || shown->selectedFiles().isEmpty()) {
        return {};
    }
    return shown->selectedFiles().front().toStdWString();
}

int32_t TfWizzard::focused_entry() const {
    const QTreeWidgetItem* item = ListView1->currentItem();
    if (item == nullptr) {
        return -1;
    }
    const uint32_t tag = item->data(0, Qt::UserRole).toUInt();
    // A row without the mark, or no current row, gives -1.
    return (tag & item_tag_mark) == item_tag_mark ? static_cast<int32_t>(tag & 0xFFF) : -1;
}

void TfWizzard::process_messages() {
    ::process_messages();
}

void TfWizzard::show_message(message_kind kind, const char* name, const std::wstring& text) {
    QMessageBox box(kind == message_kind::warning ? QMessageBox::Warning : QMessageBox::Information,
                    QString::fromLatin1(product_title), qtext(text), QMessageBox::Ok, this);
    // The object name lets the box be found by name while it runs modally.
    box.setObjectName(QString::fromLatin1(name));
    box.exec();
}

processing_core& TfWizzard::processing() {
    return fProcessing->core;
}

void TfWizzard::show_processing() {
    fProcessing->exec();
}

void TfWizzard::close_window() {
    close();
}

// ---------------------------------------------------------------------------
// Handlers: the core's operations

void TfWizzard::FormCreate() {
    QCoreApplication::setApplicationName(QString::fromLatin1(product_title));
    // The platform operations are installed before `core.FormCreate` runs, so they are set for
    // anything the core's setup starts.
    core.unmount = [](const std::wstring& device, const std::vector<std::wstring>& mounts) {
        const unmount_result result = unmount_volume(qtext(device), qtexts(mounts));
        return wizard_core::unmount_outcome{result.done, result.method.toStdWString(),
                                            result.sentence.toStdWString()};
    };
    core.restart_as_administrator = [] {
        const restart_command command =
            administrator_restart(QCoreApplication::applicationFilePath(), image_arguments(),
                                  QProcessEnvironment::systemEnvironment());
        const restart_outcome outcome = run_restart(command);
        const QString why =
            restart_sentence(outcome,
                             command.arguments.isEmpty() ? QString() : command.arguments.front());
        // The restart counts as done only when its cause is `restart_cause::done`; the sentence
        // names the first command argument when there is one.
        return wizard_core::restart_result{restart_cause_of(outcome) == restart_cause::done,
                                           why.toStdWString()};
    };
    core.FormCreate();
}

void TfWizzard::FormHelp() {
    core.FormHelp();
}

void TfWizzard::Button1Click() {
    core.Button1Click();
}

std::optional<wizard_control> TfWizzard::sender_of(const QObject* sender) const {
    if (sender == nullptr) {
        return std::nullopt;
    }
    // A null sender, as from a direct call, becomes no control at all; a sender not in the table
    // becomes fWizzard through `control_of`.
    return control_of(sender);
}

void TfWizzard::PageControl1Change(QObject* sender) {
    core.PageControl1Change(sender_of(sender));
}

void TfWizzard::bNextClick(QObject* sender) {
    core.bNextClick(sender_of(sender));
}

void TfWizzard::CheckBox5Click() {
    core.CheckBox5Click();
}

void TfWizzard::bRefreshClick() {
    core.bRefreshClick();
}

void TfWizzard::b_kr_interface_clearClick() {
    core.b_kr_interface_clearClick();
}

void TfWizzard::bCloseClick() {
    core.bCloseClick();
}

void TfWizzard::TabSheet4Hide() {
    core.TabSheet4Hide();
}

void TfWizzard::tSelectHide() {
    core.tSelectHide();
}

void TfWizzard::b_kr_refresh_listClick() {
    core.b_kr_refresh_listClick();
}

void TfWizzard::ListView1SelectItem(QObject* sender, QTreeWidgetItem* item, bool selected) {
    int32_t entry = -1;
    if (item != nullptr) {
        const uint32_t tag = item->data(0, Qt::UserRole).toUInt();
        if ((tag & item_tag_mark) == item_tag_mark) {
            entry = static_cast<int32_t>(tag & 0xFFF);
        }
    }
    // The core is told only whether the call came from the list (a non-null sender) and the entry,
    // or -1 for a row without the tag.
    core.ListView1SelectItem(sender != nullptr, entry, selected);
}

void TfWizzard::ListView1DblClick() {
    core.ListView1DblClick();
}

void TfWizzard::b_kr_update_infoClick() {
    core.b_kr_update_infoClick();
}

void TfWizzard::bCancelCountClick() {
    core.bCancelCountClick();
}

void TfWizzard::closeEvent(QCloseEvent* event) {
    // The core decides; when it refuses, the ignored event keeps the window open.
    if (!core.close_requested()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TfWizzard::CheckBox2Click(QObject* sender) {
    // Only a checkbox sender is passed through; a call with any other sender, or none, reaches the
    // core as no control.
    core.CheckBox2Click(qobject_cast<QCheckBox*>(sender) != nullptr ? sender_of(sender)
                                                                    : std::nullopt);
}

std::wstring TfWizzard::action_text(const RT_P_INFO& entry) {
    return wizard_core::action_text(entry);
}

void TfWizzard::bUnmountClick() {
    core.bUnmountClick();
}

void TfWizzard::bUnmarkAllClick() {
    core.bUnmarkAllClick();
}

// The lines under the list take the room they need, three lines at most (the
// tooltip holds the rest); the list gives it up.
void TfWizzard::layout_list_note() {
    const QString text = lListNote->text();
    // The note ends above the rights label when that label shows, and at the page's foot
    // otherwise. E.g. rights hidden, text needing 60 px: height is clamped to 42, the note sits at
    // y 239, and the list gets 281 - 35 - 44 = 202 px.
    const int bottom = lRights->isHidden() ? 281 : 247;
    constexpr int width = 552;
    constexpr int most = 42;
    // Empty text takes no room, and the list then loses no 2-pixel gap either.
    const int height = text.isEmpty() ? 0 : std::min(lListNote->heightForWidth(width), most);
    lListNote->setGeometry(8, bottom - height, width, height);
    ListView1->setGeometry(1, 35, 568, bottom - 35 - (height > 0 ? height + 2 : 0));
}

QStringList TfWizzard::dropped_images(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr || !data->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            // Non-local URLs are skipped; local ones are made absolute.
            paths << QFileInfo(url.toLocalFile()).absoluteFilePath();
        }
    }
    return paths;
}

bool TfWizzard::drop_event(QEvent* event) {
    const QEvent::Type type = event->type();
    // Other events go on to the normal filter chain.
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
        return false;
    }
    auto* drop = static_cast<QDropEvent*>(event);
    std::vector<std::wstring> wide;
    for (const QString& path : dropped_images(drop->mimeData())) {
        wide.push_back(path.toStdWString());
    }
    const std::vector<std::wstring> images = core.droppable_images(wide);
    if (images.empty()) {
        // Refusing here makes the cursor show that nothing can be dropped, while the event still
        // counts as handled.
        drop->ignore();
        return true;
    }
    drop->acceptProposedAction();
    // Enter and move events only accept; images are added once, on the drop itself.
    if (type == QEvent::Drop) {
        core.add_images(images);
    }
    return true;
}

void TfWizzard::add_images(const QStringList& paths) {
    std::vector<std::wstring> wide;
    for (const QString& path : paths) {
        // Relative paths are resolved against the current directory before the core sees them.
        wide.push_back(QFileInfo(path).absoluteFilePath().toStdWString());
    }
    core.add_images(wide);
}

void TfWizzard::bRestartAdminClick() {
    core.bRestartAdminClick();
}

void TfWizzard::Button3Click() {
    core.Button3Click();
}

void TfWizzard::Button4Click() {
    core.Button4Click();
}
