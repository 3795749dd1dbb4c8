#include "ui/wizard.h"

#include <QApplication>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QSignalBlocker>
#include <QTabBar>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>

#include "engine/command_line_split.h"
#include "engine/refusal_texts.h"
#include "engine/wide_text.h"
#include "fat32/partition_fat32.h"
#include "platform/unmounting.h"
#include "platform/volume_management.h"
#include "task/task_runner.h"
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

QStringList qtexts(const std::vector<std::wstring>& texts) {
    QStringList list;
    for (const std::wstring& text : texts) {
        list << qtext(text);
    }
    return list;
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
    if ((watched == TabSheet4 || watched == ListView1->viewport()) && drop_event(event)) {
        return true;
    }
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
    selection_reason.clear();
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
    note_left_out();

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
        selection_reason.clear();
        if (index >= 0 && catalogue[index].file_system != L"FAT32") {
            // Next stays disabled; the user is told why.
            const RT_P_INFO& entry = catalogue[index];
            const std::wstring& name =
                entry.file_system == L"FAT" && !entry.file_system_version.empty()
                    ? entry.file_system_version
                    : entry.file_system;
            selection_reason =
                QString::fromStdString(refusal_sentence(not_fat32_volume_tag, {to_utf8(name)}));
        }
        update_list_note();
        if (index >= 0 && catalogue[index].file_system == L"FAT32") {
            catalogue[0].selected = index;
            set_next_enabled(true);
            CheckBox5->setChecked(true);
            CheckBox5Click();
            return;
        }
    } else {
        set_next_enabled(false);
        selection_reason.clear();
        update_list_note();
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
    shown_medium = medium_identity_of_path(to_utf8(entry.volume_device));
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
        sentence = result == fat_entry_unreadable
                       ? QStringLiteral("a FAT entry could not be read")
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
    fProcessing->closing_note.clear();
    if (!unmounted_from.empty()) {
        fProcessing->closing_note = QStringLiteral("The volume stays unmounted (it was mounted at ") +
                                    qtexts(unmounted_from).join(QStringLiteral(", ")) +
                                    QStringLiteral(").");
    }
    fProcessing->start_on_show();
    fProcessing->exec();
    // What the information page showed (the count of clusters marked bad,
    // the mounts) is examined again when the user goes back to it.
    info_page_entries = 0;
}

void TfWizzard::update_rights_line() {
    rights_line_shown = !block_devices_out_of_reach().empty();
    lRights->setVisible(rights_line_shown);
    bRestartAdmin->setVisible(rights_line_shown);
    update_list_note();
}

void TfWizzard::note_left_out() {
    left_out_text.clear();
    left_out_tip.clear();
    const QStringList images = image_arguments();
    QStringList said;
    QStringList tips;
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
        QString name = qtext(skip.name);
        if (name.endsWith(QLatin1Char('/'))) {
            name.chop(1);
        }
        const bool given = std::any_of(images.begin(), images.end(), [&](const QString& image) {
            return name == image || name.startsWith(image + QLatin1Char('@'));
        });
        if (!given) {
            continue;
        }
        QString why = QString::fromStdString(refusal_sentence(skip.tag, skip.values));
        if (skip.tag == catalogue_unrecognised_tag) {
            // The probe knows no more than that; opening it as a FAT32 volume
            // says what is wrong with its boot sector.
            debug_capture capture;
            int64_t count = 0;
            if (count_bad_clusters(name.toStdWString(), count) != 0 &&
                !capture.sentence().isEmpty()) {
                why = capture.sentence();
            }
        }
        said << QFileInfo(name).fileName() + QStringLiteral(": ") + why;
        tips << name + QStringLiteral(": ") + why;
    }
    QStringList lines;
    if (!said.isEmpty()) {
        lines << QStringLiteral("Not listed: ") + said.join(QStringLiteral("; ")) +
                     QLatin1Char('.');
    }
    if (dropped > 0) {
        const QString line = QString::number(dropped) +
                             (dropped == 1 ? QStringLiteral(" more volume was")
                                           : QStringLiteral(" more volumes were")) +
                             QStringLiteral(" left out: ") +
                             QString::fromStdString(refusal_sentence(catalogue_full_tag, {limit})) +
                             QLatin1Char('.');
        lines << line;
        tips << line;
    }
    left_out_text = lines.join(QLatin1Char('\n'));
    left_out_tip = tips.join(QLatin1Char('\n'));
}

void TfWizzard::update_list_note() {
    QStringList lines;
    for (const QString& line : {left_out_text, selection_reason}) {
        if (!line.isEmpty()) {
            lines << line;
        }
    }
    const QString text = lines.join(QLatin1Char('\n'));
    lListNote->setText(text);
    QStringList tips;
    for (const QString& line : {left_out_tip, selection_reason}) {
        if (!line.isEmpty()) {
            tips << line;
        }
    }
    lListNote->setToolTip(tips.join(QLatin1Char('\n')));
    lListNote->setVisible(!text.isEmpty());
    // The list gives up the room the lines under it need, three lines at most
    // (the tooltip holds the rest).
    const int bottom = rights_line_shown ? 247 : 281;
    constexpr int width = 552;
    constexpr int most = 42;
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
        const QFileInfo file(url.toLocalFile());
        if (url.isLocalFile() && file.isFile()) {
            paths << file.absoluteFilePath();
        }
    }
    return paths;
}

bool TfWizzard::drop_event(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
        return false;
    }
    auto* drop = static_cast<QDropEvent*>(event);
    // Nothing is taken while the list loads.
    const QStringList paths =
        ListView1->isEnabled() ? dropped_images(drop->mimeData()) : QStringList();
    if (paths.isEmpty()) {
        drop->ignore();
        return true;
    }
    drop->acceptProposedAction();
    if (type == QEvent::Drop) {
        add_images(paths);
    }
    return true;
}

void TfWizzard::add_images(const QStringList& paths) {
    QStringList images = image_arguments();
    for (const QString& path : paths) {
        const QString absolute = QFileInfo(path).absoluteFilePath();
        if (!images.contains(absolute)) {
            images << absolute;
        }
    }
    remember_image_arguments(images);
    std::vector<std::wstring> wide;
    for (const QString& image : images) {
        wide.push_back(image.toStdWString());
    }
    set_catalogue_images(wide);
    b_kr_refresh_listClick();
    // The first image dropped is chosen when it was listed.
    const QString first = QFileInfo(paths.front()).absoluteFilePath() + QLatin1Char('/');
    for (int row = 0; row < ListView1->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = ListView1->topLevelItem(row);
        if (item->text(5) == first) {
            ListView1->setCurrentItem(item);
            break;
        }
    }
}

void TfWizzard::bRestartAdminClick() {
    const restart_command command =
        administrator_restart(QCoreApplication::applicationFilePath(), image_arguments(),
                              QProcessEnvironment::systemEnvironment());
    hide();
    const restart_outcome outcome = run_restart(command);
    if (restart_cause_of(outcome) == restart_cause::done) {
        close();
        return;
    }
    show();
    const QString why = restart_sentence(
        outcome, command.arguments.isEmpty() ? QString() : command.arguments.front());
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
