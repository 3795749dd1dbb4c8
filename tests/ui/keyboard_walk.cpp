// The wizard walked with the keyboard only, on a real X display: every key
// goes to the window and the control that hold the keyboard focus, as a
// user's keys do. From the start to the finished dialog and out, then Escape
// in every edit of every page. The machine's own devices are hidden (a fixture
// system tree), so that the only volume listed is the test's image. With
// QUORVANE_SCREENS set, each step is saved as a picture of the screen.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QMessageBox>
#include <QWindow>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "tests/support/fake_system_tree.h"
#include "tests/support/fat_image.h"
#include "tests/ui/wizard_driver.h"
#include "volume/volume_catalogue.h"

using namespace wizard_driver;

namespace {

constexpr int hang_guard_ms = 120000;

QString control_name(const QWidget* widget) {
    return widget == nullptr ? QStringLiteral("nothing") : widget->objectName();
}

// What a window manager sends when the frame's close button is pressed.
void send_close_request(QWidget& window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    auto atom = [connection](const char* name) {
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const xcb_atom_t found = reply == nullptr ? XCB_NONE : reply->atom;
        std::free(reply);
        return found;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window.winId());
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

// The message box on show with this name, or none.
QMessageBox* message_box(const char* name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(top);
        if (box != nullptr && box->isVisible() && box->objectName() == QLatin1String(name)) {
            return box;
        }
    }
    return nullptr;
}

}  // namespace

class KeyboardWalk : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<fake_system_tree> machine;
    images made;
    QString shots;

    // A key as the keyboard sends it: to the window that has the focus.
    bool press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWindow* target = QGuiApplication::focusWindow();
        if (target == nullptr) {
            qWarning("no window has the keyboard focus");
            return false;
        }
        QTest::keyClick(target, key, modifiers);
        return true;
    }
    // Tab until the control has the focus, as a user does looking at the
    // screen; the focus never rests on a disabled or hidden control.
    bool tab_to(QWidget* control) {
        for (int tabs = 0; tabs < 30; ++tabs) {
            QWidget* focused = QApplication::focusWidget();
            if (focused == control) {
                return true;
            }
            if (focused != nullptr && (!focused->isEnabled() || !focused->isVisible())) {
                qWarning("the focus rests on %s, which takes no input",
                         qPrintable(control_name(focused)));
                return false;
            }
            if (!press(Qt::Key_Tab)) {
                return false;
            }
        }
        qWarning("Tab never reached %s; the focus is on %s", qPrintable(control_name(control)),
                 qPrintable(control_name(QApplication::focusWidget())));
        return false;
    }
    void shot(const QString& name) {
        if (shots.isEmpty()) {
            return;
        }
        QApplication::processEvents();
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        screen.save(shots + QStringLiteral("/keyboard-") + name + QStringLiteral(".png"));
    }
    bool still_marked() const {
        for (int64_t cluster : made.bad_clusters) {
            if ((fat_image::read_entry(made.fat32, 0, cluster).value_or(0) & 0x0FFFFFFFu) !=
                0x0FFFFFF7u) {
                return false;
            }
        }
        return true;
    }

private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            QSKIP("needs a real X display (run through on_virtual_display.sh)");
        }
        shots = qEnvironmentVariable("QUORVANE_SCREENS");
        if (!shots.isEmpty()) {
            QVERIFY(QDir().mkpath(shots));
        }
        machine = std::make_unique<fake_system_tree>("keyboard-walk");
        made = make_images("ui_keyboard");
        set_catalogue_images({QString::fromStdString(made.fat32).toStdWString()});
    }
    void cleanupTestCase() { set_catalogue_images({}); }

    void walk_from_start_to_finish() {
        QVERIFY(still_marked());
        program p;
        TfWizzard& w = *p.wizard;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        shot(QStringLiteral("1-welcome"));

        // Welcome: Next, by Enter.
        QVERIFY(tab_to(w.bNext));
        QVERIFY(press(Qt::Key_Return));
        QCOMPARE(w.PageControl1->currentWidget(), w.TabSheet4);
        QVERIFY(QTest::qWaitFor([&] { return w.ListView1->isEnabled(); }, hang_guard_ms));
        // The list has the focus and no row is chosen until a key chooses it.
        QCOMPARE(control_name(QApplication::focusWidget()), QStringLiteral("ListView1"));
        QVERIFY(w.ListView1->currentItem() == nullptr);
        QVERIFY(press(Qt::Key_Down));
        QVERIFY(w.ListView1->currentItem() == row_named(w, listed_name(made.fat32)));
        QVERIFY(w.bNext->isEnabled());
        shot(QStringLiteral("2-select-volume"));

        // Enter in the list goes on, as a double click does.
        QVERIFY(press(Qt::Key_Return));
        QCOMPARE(w.PageControl1->currentWidget(), w.tSelect);
        QVERIFY(QTest::qWaitFor([&] { return !w.Panel3->isVisible(); }, hang_guard_ms));
        QVERIFY(w.m_info->toPlainText().contains(QStringLiteral("Clusters marked bad: 4")));
        // The box shows its first line, "Root directory:", after the count's line.
        QCOMPARE(w.m_info->verticalScrollBar()->value(), 0);
        shot(QStringLiteral("3-select-task"));

        QVERIFY(tab_to(w.bNext));
        QVERIFY(press(Qt::Key_Space));
        QCOMPARE(w.PageControl1->currentWidget(), w.tUnmarkAll);
        shot(QStringLiteral("4-do-action"));
        QVERIFY(tab_to(w.bUnmarkAll));

        // The dialog is modal: its keys are pressed from inside its loop.
        bool finished = false;
        bool closed_by_enter = false;
        bool close_said = false;
        bool box_gone = false;
        bool dialog_active = false;
        QString close_text;
        QString dialog_focus;
        // From a timer once the dialog is on show: the key's handling lets
        // events in before it shows the dialog.
        QTimer dialog_shown;
        int dialog_ticks = 0;
        QObject::connect(&dialog_shown, &QTimer::timeout, [&] {
            TfProcessing& d = *p.dialog;
            if (!d.isVisible() && ++dialog_ticks < hang_guard_ms / 10) {
                return;
            }
            dialog_shown.stop();
            if (!d.isVisible()) {
                return;
            }
            // Closing the window's frame while the task runs is refused,
            // with the reason; the box is answered by Enter once it has the
            // focus (from a timer: it runs a loop of its own).
            QTimer answer;
            int ticks = 0;
            QObject::connect(&answer, &QTimer::timeout, [&] {
                QMessageBox* box = message_box("close_refused");
                if (box == nullptr) {
                    return;
                }
                close_text = box->text();
                if (QApplication::activeWindow() != box && ++ticks < 250) {
                    box->activateWindow();
                    return;
                }
                answer.stop();
                if (QApplication::activeWindow() == box) {
                    close_said = true;
                    press(Qt::Key_Return);
                } else {
                    qWarning("the message box never had the focus");
                    box->done(0);
                }
            });
            answer.start(20);
            send_close_request(w);
            box_gone = QTest::qWaitFor(
                [&] { return close_said && message_box("close_refused") == nullptr; }, 20000);
            answer.stop();
            finished = wait_finished(d);
            dialog_active =
                QTest::qWaitFor([&] { return QApplication::activeWindow() == &d; }, 5000);
            dialog_focus = control_name(QApplication::focusWidget());
            shot(QStringLiteral("5-finished"));
            press(Qt::Key_Return);
            closed_by_enter = QTest::qWaitFor([&] { return !d.isVisible(); }, 5000);
            if (d.isVisible()) {
                d.done(0);
            }
        });
        dialog_shown.start(10);
        QVERIFY(press(Qt::Key_Return));
        QVERIFY(close_said);
        QVERIFY(box_gone);
        QVERIFY(dialog_active);
        QVERIFY2(close_text.contains(QStringLiteral("The task is still running")),
                 qPrintable(close_text));
        QVERIFY(w.isVisible());
        QVERIFY(finished);
        QVERIFY2(closed_by_enter, qPrintable("the focus was on " + dialog_focus));
        QVERIFY(!still_marked());

        // Back in the window, the keyboard still works: Close, by Enter.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        shot(QStringLiteral("6-after-the-action"));
        QVERIFY(tab_to(w.bClose));
        QVERIFY(press(Qt::Key_Return));
        QVERIFY(!w.isVisible());
    }

    // Escape in an edit of any page leaves the page, its controls and the
    // window as they were; the page's commands still work after it.
    void escape_in_every_edit() {
        program p;
        TfWizzard& w = *p.wizard;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(walk_to_action(w, listed_name(made.fat32)));
        for (int index = 0; index < w.PageControl1->count(); ++index) {
            QWidget* page = w.PageControl1->widget(index);
            if (!w.PageControl1->isTabVisible(index)) {
                continue;
            }
            QList<QWidget*> edits;
            for (QWidget* edit : page->findChildren<QWidget*>()) {
                if (qobject_cast<QPlainTextEdit*>(edit) != nullptr ||
                    qobject_cast<QTextEdit*>(edit) != nullptr ||
                    qobject_cast<QLineEdit*>(edit) != nullptr) {
                    edits << edit;
                }
            }
            if (edits.isEmpty()) {
                continue;
            }
            click_tab(w, page);
            QCOMPARE(w.PageControl1->currentWidget(), page);
            QVERIFY(QTest::qWaitFor([&] { return w.bNext->isEnabled(); }, hang_guard_ms));
            for (QWidget* edit : edits) {
                const QString what = page->objectName() + '/' + edit->objectName();
                QList<QPointer<QWidget>> shown;
                for (QWidget* child : page->findChildren<QWidget*>()) {
                    if (child->isVisible()) {
                        shown << child;
                    }
                }
                edit->setFocus();
                QVERIFY2(press(Qt::Key_Escape), qPrintable(what));
                QVERIFY2(w.isVisible(), qPrintable(what));
                QVERIFY2(w.PageControl1->currentWidget() == page, qPrintable(what));
                for (const QPointer<QWidget>& child : shown) {
                    QVERIFY2(child != nullptr && child->isVisible(),
                             qPrintable(what + " hid " + control_name(child)));
                }
            }
            shot(QStringLiteral("escape-") + page->objectName());
            // The page's command still runs: Refresh reads the page again.
            if (w.bRefresh->isVisible()) {
                QVERIFY(tab_to(w.bRefresh));
                QVERIFY(press(Qt::Key_Space));
                QVERIFY(QTest::qWaitFor([&] { return w.bNext->isEnabled(); }, hang_guard_ms));
                QCOMPARE(w.PageControl1->currentWidget(), page);
            }
        }
        QVERIFY(w.m_info->toPlainText().contains(QStringLiteral("Clusters marked bad:")));
    }
};

QTEST_MAIN(KeyboardWalk)
#include "keyboard_walk.moc"
