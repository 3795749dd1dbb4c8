/*
 * Builds the wizard with its progress dialog and steers both with simulated mouse clicks, so that
 * tests pass through the same widget handlers a user's input reaches. Row lookups read column 5 of
 * the volume list, and walk_to_action chains clicks through the pages, returning false as soon as
 * a page is not the one expected. Modal windows are handled by timers started before the click
 * that opens them: run_action, answer_next_question and close_next_message act from a timer tick
 * and give up after a bounded number of ticks. fuse_mount runs fusefat and unmounts when
 * destroyed.
 */
#include "tests/ui/wizard_driver.h"

#include <QApplication>
#include <QMessageBox>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "task/task_runner.h"
#include "tests/support/fat_image.h"

namespace wizard_driver {

namespace {
// Long enough for a task on a slow sanitizer build; only a guard against hangs.
constexpr int hang_guard_ms = 120000;
}  // namespace

// The dialog is given the wizard and the wizard's current_task, and fProcessing points back at it
// so the wizard can show it; a window that is never exposed only warns, and the test goes on.
program::program() {
    wizard = std::make_unique<TfWizzard>();
    dialog = std::make_unique<TfProcessing>(wizard.get(), wizard->current_task);
    wizard->fProcessing = dialog.get();
    wizard->show();
    if (!QTest::qWaitForWindowExposed(wizard.get())) {
        qWarning("the wizard window was not exposed");
    }
}

// The dialog is reset first, so it is gone before the wizard it was made with.
program::~program() {
    dialog.reset();
    wizard.reset();
}

// The directory ends in "with blank", so every image path holds a space and the quoting in the
// shell commands is exercised.
images make_images(const std::string& stem) {
    images made;
    made.dir = fat_image::temp_dir(stem) + "/with blank";
    std::filesystem::create_directories(made.dir);
    made.fat32 = made.dir + "/bad32.img";
    made.fat16 = made.dir + "/small16.img";
    fat_image::make(made.fat32, 40000, 1, "-n TESTVOL32 -i 0001ABCD");
    fat_image::run("mkfs.fat -F 16 -n TESTVOL16 -C " + fat_image::quote(made.fat16) + " 20000");
    made.bad_clusters = {100, 101, 5000, 70000};
    fat_image::mark_bad(made.fat32, made.bad_clusters);
    return made;
}

QString listed_name(const std::string& image) {
    return QString::fromStdString(image) + '/';
}

void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton);
}

void click_row(TfWizzard& wizard, QTreeWidgetItem* item) {
    const QRect rect = wizard.ListView1->visualItemRect(item);
    QTest::mouseClick(wizard.ListView1->viewport(), Qt::LeftButton, {}, rect.center());
}

// The single click before the double click selects the row the way a user's first press does.
void double_click_row(TfWizzard& wizard, QTreeWidgetItem* item) {
    const QRect rect = wizard.ListView1->visualItemRect(item);
    QTest::mouseClick(wizard.ListView1->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(wizard.ListView1->viewport(), Qt::LeftButton, {}, rect.center());
}

// Three pixels above the viewport's bottom edge, in the middle, which is below the last row
// whenever the list is shorter than the view.
void click_empty_list_space(TfWizzard& wizard) {
    const QRect area = wizard.ListView1->viewport()->rect();
    QTest::mouseClick(wizard.ListView1->viewport(), Qt::LeftButton, {},
                      QPoint(area.center().x(), area.bottom() - 3));
}

void click_tab(TfWizzard& wizard, QWidget* page) {
    QTabBar* bar = wizard.PageControl1->tabBar();
    const QRect rect = bar->tabRect(wizard.PageControl1->indexOf(page));
    QTest::mouseClick(bar, Qt::LeftButton, {}, rect.center());
}

// Compares the text exactly, so the name must include the trailing slash that listed_name adds;
// the first match wins.
QTreeWidgetItem* row_named(TfWizzard& wizard, const QString& name) {
    for (int row = 0; row < wizard.ListView1->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = wizard.ListView1->topLevelItem(row);
        if (item->text(5) == name) {
            return item;
        }
    }
    return nullptr;
}

QStringList visible_tabs(TfWizzard& wizard) {
    QStringList captions;
    for (int index = 0; index < wizard.PageControl1->count(); ++index) {
        if (wizard.PageControl1->isTabVisible(index)) {
            captions << wizard.PageControl1->tabText(index);
        }
    }
    return captions;
}

unsigned bar_rgb(TfWizzard& wizard) {
    // The mask drops the alpha byte, e.g. an opaque 0xFF65CA00 becomes 0x65CA00.
    return wizard.Panel1->palette().color(QPalette::Window).rgb() & 0xFFFFFFu;
}

QStringList memo_lines(const QPlainTextEdit& memo) {
    // An empty memo gives one empty string, so last() on the result always has an element.
    return memo.toPlainText().split(QLatin1Char('\n'));
}

// Welcome is passed only when it is the current page; from any other page the volume list is
// assumed to be on show.
bool walk_to_action(TfWizzard& wizard, const QString& volume_name) {
    if (wizard.PageControl1->currentWidget() == wizard.tWelcome) {
        click(wizard.bNext);
    }
    QTreeWidgetItem* row = row_named(wizard, volume_name);
    if (row == nullptr) {
        return false;
    }
    click_row(wizard, row);
    click(wizard.bNext);
    // Next stays on the list or goes elsewhere when the chosen volume is not accepted, so the page
    // is checked before the second Next.
    if (wizard.PageControl1->currentWidget() != wizard.tSelect) {
        return false;
    }
    click(wizard.bNext);
    return wizard.PageControl1->currentWidget() == wizard.tUnmarkAll;
}

bool wait_finished(TfProcessing& dialog) {
    // Gives up after hang_guard_ms (120 s) and then returns false.
    return QTest::qWaitFor([&] { return dialog.windowTitle() == QStringLiteral("Finished"); },
                           hang_guard_ms);
}

void run_action(program& p, const std::function<void(TfProcessing&)>& steps) {
    TfProcessing& dialog = *p.dialog;
    TfWizzard& wizard = *p.wizard;
    // The click lets events in before the dialog is shown (the medium is
    // examined again beside the window): the steps start from a timer once
    // the dialog is on show, never from a wait inside that handling.
    auto* poll = new QTimer(&dialog);
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, &dialog, [&, poll, tries] {
        // Each 10 ms tick with the dialog hidden counts once; after 12000 ticks, about 120 s, the
        // lambda stops polling without running the steps.
        if (!dialog.isVisible() && ++*tries < hang_guard_ms / 10) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        if (dialog.isVisible()) {
            steps(dialog);
        }
        // Still visible means the steps returned early; pause is cleared so that a paused task can
        // act on the cancel request.
        if (dialog.isVisible()) {
            if (Ttask_mark* task = wizard.current_task.get()) {
                task->progress.cancel_requested.store(1);
                task->progress.pause_requested.store(0);
                if (!QTest::qWaitFor([&] { return task_finished(*task); }, hang_guard_ms)) {
                    qWarning("the task did not finish");
                }
                QTest::qWait(150);
            }
            dialog.done(0);
        }
    });
    poll->start(10);
    click(wizard.bUnmarkAll);
}

// The timer has no parent and deletes itself, either on answering or after 6000 ticks of 20 ms
// (about 120 s) with no box seen.
void answer_next_question(question& q) {
    auto* poll = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, tries, &q] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (box == nullptr || !box->isVisible()) {
                continue;
            }
            // Every field is recorded before the click, since clicking closes and may destroy the
            // box.
            q.seen = true;
            q.title = box->windowTitle();
            q.text = box->text();
            q.has_yes_and_no =
                box->button(QMessageBox::Yes) != nullptr && box->button(QMessageBox::No) != nullptr;
            q.no_is_default = box->defaultButton() == box->button(QMessageBox::No);
            QAbstractButton* answer = box->button(q.yes ? QMessageBox::Yes : QMessageBox::No);
            poll->stop();
            poll->deleteLater();
            // A box with neither Yes nor No is rejected instead, so the poll still ends it.
            if (answer != nullptr) {
                answer->click();
            } else {
                box->reject();
            }
            return;
        }
        if (++*tries > hang_guard_ms / 20) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(20);
}

bool has_root(QString& why_not) {
    if (::geteuid() != 0) {
        why_not = QStringLiteral("needs root for loop devices");
        return false;
    }
    return true;
}

// Checks run in order (root, read-write access to /dev/fuse, fusefat on the PATH), and only the
// first reason is returned.
QString fuse_missing() {
    QString why;
    if (!has_root(why)) {
        return why;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        return QStringLiteral("/dev/fuse is not available here");
    }
    if (fat_image::run("command -v fusefat").status != 0) {
        return QStringLiteral("fusefat is not installed (scripts/setup.sh installs it)");
    }
    return QString();
}

fuse_mount::fuse_mount(const std::string& device, const std::string& mount_point)
    : mount_point_(mount_point) {
    std::filesystem::create_directories(mount_point);
    // The rw+ option is passed so the mount is read-write; on failure the command's combined
    // output becomes error_ and mounted_ stays false.
    const auto started = fat_image::run("fusefat -o rw+ " + fat_image::quote(device) + " " +
                                        fat_image::quote(mount_point) + " 2>&1");
    if (started.status != 0) {
        error_ = started.output;
        return;
    }
    mounted_ = true;
}

bool fuse_mount::still_mounted() const {
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    // Mount paths in the table have their blanks written as \040.
    std::string escaped;
    for (char ch : mount_point_) {
        escaped += ch == ' ' ? std::string("\\040") : std::string(1, ch);
    }
    const std::string field = " " + escaped + " ";
    while (std::getline(table, line)) {
        if (line.find(field) != std::string::npos) {
            return true;
        }
    }
    return false;
}

fuse_mount::~fuse_mount() {
    // Unmounts only when this object mounted it and the table still lists it, so an earlier
    // unmount is not repeated.
    if (mounted_ && still_mounted()) {
        fat_image::run("umount " + fat_image::quote(mount_point_));
    }
    // The daemon lets go of its device a moment after the unmount.
    for (int i = 0; i < 200 && fat_image::run("pgrep -x fusefat").status == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The first visible message box is accepted and its text recorded; after 6000 ticks of 20 ms with
// none seen, the timer stops and deletes itself, leaving text unchanged.
void close_next_message(QString& text) {
    auto* poll = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, tries, &text] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (box == nullptr || !box->isVisible()) {
                continue;
            }
            text = box->text();
            poll->stop();
            poll->deleteLater();
            box->accept();
            return;
        }
        if (++*tries > hang_guard_ms / 20) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(20);
}

}  // namespace wizard_driver
