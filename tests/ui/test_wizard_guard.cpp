// The action works only on the volume whose information the user saw: hidden
// pages cannot be reached by any key, a list load forgets the old choice, and
// a medium swapped under the same name is refused before anything is written.
#include <QApplication>
#include <QTabBar>
#include <QTest>
#include <QWheelEvent>

#include <memory>
#include <vector>

#include "tests/support/fat_image.h"
#include "tests/support/loop_device.h"
#include "tests/ui/wizard_driver.h"
#include "volume/volume_catalogue.h"

using namespace wizard_driver;

namespace {

struct key_press {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

const key_press page_keys[] = {
    {"Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier},
    {"Ctrl+Shift+Tab", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier},
    {"Ctrl+PgDown", Qt::Key_PageDown, Qt::ControlModifier},
    {"Ctrl+PgUp", Qt::Key_PageUp, Qt::ControlModifier},
    {"Alt+D", Qt::Key_D, Qt::AltModifier},
    {"Alt+M", Qt::Key_M, Qt::AltModifier},
    {"Alt+S", Qt::Key_S, Qt::AltModifier},
    {"Right", Qt::Key_Right, Qt::NoModifier},
    {"Left", Qt::Key_Left, Qt::NoModifier},
};

// Every widget a page-changing key could reach: the tab widget, its bar,
// the current page and whatever has the focus.
std::vector<QWidget*> key_targets(TfWizzard& w) {
    std::vector<QWidget*> targets{w.PageControl1, w.PageControl1->tabBar(),
                                  w.PageControl1->currentWidget()};
    if (QWidget* focus = QApplication::focusWidget()) {
        targets.push_back(focus);
    }
    return targets;
}

void wheel(QWidget* target, int delta) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

// The images of the three rows, each with its own bad clusters.
struct volume_set {
    std::string dir;
    std::vector<std::string> images;  // a.img, b.img, and the one added later
    std::vector<int64_t> bad{300, 301, 9000};
};

bool all_marked(const std::string& image, const std::vector<int64_t>& clusters) {
    for (int64_t cluster : clusters) {
        if ((fat_image::read_entry(image, 0, cluster).value_or(0) & 0x0FFFFFFFu) != 0x0FFFFFF7u) {
            return false;
        }
    }
    return true;
}

}  // namespace

class WizardGuard : public QObject {
    Q_OBJECT

private:
    volume_set set;

    void use_images(const std::vector<std::string>& images) {
        std::vector<std::wstring> names;
        for (const std::string& image : images) {
            names.push_back(QString::fromStdString(image).toStdWString());
        }
        set_catalogue_images(names);
    }

    // Sends every page key and the wheel, and checks after each that the
    // page shown is a visible one, and the action page only with a volume shown.
    void try_every_key(TfWizzard& w, const char* where) {
        for (const key_press& k : page_keys) {
            for (QWidget* target : key_targets(w)) {
                QTest::keyClick(target, k.key, k.modifiers);
                QWidget* page = w.PageControl1->currentWidget();
                const QString what =
                    QStringLiteral("%1, %2 to %3").arg(where, k.name, target->objectName());
                QVERIFY2(w.PageControl1->isTabVisible(w.PageControl1->indexOf(page)),
                         qPrintable(what + " showed " + page->objectName()));
                QVERIFY2(page != w.tManage, qPrintable(what));
                QVERIFY2(page != w.tUnmarkAll || w.shown_volume.has_value(), qPrintable(what));
            }
        }
        for (int delta : {-120, 120, -120, -120, 120, 120}) {
            wheel(w.PageControl1->tabBar(), delta);
            QWidget* page = w.PageControl1->currentWidget();
            QVERIFY2(w.PageControl1->isTabVisible(w.PageControl1->indexOf(page)),
                     qPrintable(
                         QStringLiteral("%1, wheel showed %2").arg(where, page->objectName())));
        }
    }

private slots:
    void initTestCase() {
        set.dir = fat_image::temp_dir("ui_guard");
        for (const char* name : {"a.img", "b.img", "0-new.img"}) {
            const std::string image = set.dir + "/" + name;
            QCOMPARE(fat_image::make(image, 40000, 1).status, 0);
            set.images.push_back(image);
        }
    }

    void init() {
        for (const std::string& image : set.images) {
            QVERIFY(fat_image::mark_bad(image, set.bad));
        }
        use_images({set.images[0], set.images[1]});
    }

    // From every page, in every state of the choice, no key and no wheel turn
    // lands on a hidden page.
    void keys_never_reach_hidden_pages() {
        program p;
        TfWizzard& w = *p.wizard;
        QVERIFY(!w.PageControl1->isTabEnabled(w.PageControl1->indexOf(w.tManage)));
        try_every_key(w, "Welcome");
        w.bNextClick(nullptr);
        if (w.PageControl1->currentWidget() != w.TabSheet4) {
            click_tab(w, w.TabSheet4);
        }
        QCOMPARE(w.PageControl1->currentWidget(), w.TabSheet4);
        try_every_key(w, "Select volume, nothing chosen");
        click_tab(w, w.TabSheet4);
        click_row(w, row_named(w, listed_name(set.images[1])));
        try_every_key(w, "Select volume, b.img chosen");
        click_tab(w, w.TabSheet4);
        click_row(w, row_named(w, listed_name(set.images[1])));
        click(w.bNext);
        QCOMPARE(w.PageControl1->currentWidget(), w.tSelect);
        try_every_key(w, "Select task");
        click_tab(w, w.tSelect);
        click(w.bNext);
        QCOMPARE(w.PageControl1->currentWidget(), w.tUnmarkAll);
        try_every_key(w, "Do action");
        QVERIFY(w.current_task == nullptr);
        for (const std::string& image : set.images) {
            QVERIFY2(all_marked(image, set.bad), image.c_str());
        }
    }

    // b.img chosen and shown, back to the list, a Refresh that brings a new
    // volume in front of it: whatever keys come next, no volume is un-marked,
    // and even a direct call of the action has no volume to work on.
    void stale_choice_after_refresh() {
        std::unique_ptr<loop_device> new_device;
        QString why;
        program p;
        TfWizzard& w = *p.wizard;
        QVERIFY(walk_to_action(w, listed_name(set.images[1])));
        QVERIFY(w.shown_volume.has_value());
        click_tab(w, w.TabSheet4);
        use_images({set.images[2], set.images[0], set.images[1]});
        if (has_root(why)) {
            // A device joins the walk in front of every image.
            new_device = std::make_unique<loop_device>(set.images[2]);
        }
        click(w.bRefresh);
        QCOMPARE(w.catalogue[0].selected, -1);
        QVERIFY(!w.shown_volume.has_value());
        QVERIFY(!w.bNext->isEnabled());
        try_every_key(w, "Select volume after Refresh");
        if (w.PageControl1->currentWidget() == w.tUnmarkAll && w.bUnmarkAll->isEnabled()) {
            click(w.bUnmarkAll);
        }
        w.bUnmarkAllClick();
        QVERIFY(w.current_task == nullptr);
        for (const std::string& image : set.images) {
            QVERIFY2(all_marked(image, set.bad), image.c_str());
        }
    }

    // The image's serial number rewritten between the information page and
    // the click: refused with a message, nothing written, the list loaded again.
    void rewritten_serial_is_refused() {
        program p;
        TfWizzard& w = *p.wizard;
        QVERIFY(walk_to_action(w, listed_name(set.images[1])));
        QVERIFY(fat_image::write_bytes(set.images[1], 67, {0x78, 0x56, 0x34, 0x12}));
        QString text;
        close_next_message(text);
        click(w.bUnmarkAll);
        QVERIFY2(text.contains(QStringLiteral("has changed since its information was shown")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("serial number")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("1234-5678")), qPrintable(text));
        QVERIFY(w.current_task == nullptr);
        QVERIFY(all_marked(set.images[1], set.bad));
        QCOMPARE(w.PageControl1->currentWidget(), w.TabSheet4);
        QCOMPARE(w.catalogue[0].selected, -1);
        QVERIFY(!w.shown_volume.has_value());
        QVERIFY(row_named(w, listed_name(set.images[1])) != nullptr);
        QCOMPARE(row_named(w, listed_name(set.images[1]))->text(3), QStringLiteral("1234-5678"));
    }

    // A boot sector that no longer reads as FAT32 is a changed medium too.
    void wiped_boot_sector_is_refused() {
        program p;
        TfWizzard& w = *p.wizard;
        QVERIFY(walk_to_action(w, listed_name(set.images[0])));
        const std::vector<uint8_t> boot = fat_image::read_bytes(set.images[0], 0, 512);
        QVERIFY(fat_image::write_bytes(set.images[0], 0, std::vector<uint8_t>(512, 0)));
        QString text;
        close_next_message(text);
        click(w.bUnmarkAll);
        QVERIFY(fat_image::write_bytes(set.images[0], 0, boot));
        QVERIFY2(text.contains(QStringLiteral("no FAT32 volume can be read there")),
                 qPrintable(text));
        QVERIFY(w.current_task == nullptr);
        QVERIFY(all_marked(set.images[0], set.bad));
        QCOMPARE(w.PageControl1->currentWidget(), w.TabSheet4);
    }

    // The loop device shown re-attached to another image (a card swapped in
    // the same slot): the other image keeps its bad marks.
    void reattached_loop_device_is_refused() {
        QString why;
        if (!has_root(why)) {
            QSKIP(qPrintable(why));
        }
        const std::string first = set.dir + "/card-one.img";
        const std::string second = set.dir + "/card-two.img";
        QCOMPARE(fat_image::make(first, 40000, 1, "-n CARD -i 0000CA01").status, 0);
        QCOMPARE(fat_image::make(second, 40000, 1, "-n CARD -i 0000CA02").status, 0);
        QVERIFY(fat_image::mark_bad(first, set.bad));
        QVERIFY(fat_image::mark_bad(second, set.bad));
        std::string device;
        {
            auto loop = std::make_unique<loop_device>(first);
            if (loop->device().empty()) {
                QSKIP(qPrintable(QString::fromStdString("no loop device: " + loop->error())));
            }
            device = loop->device();
            program p;
            TfWizzard& w = *p.wizard;
            QVERIFY(walk_to_action(w, QString::fromStdString(device) + '/'));
            QCOMPARE(w.shown_volume->label, std::wstring(L"CARD"));
            // The same device name, another medium behind it.
            QCOMPARE(fat_image::run("losetup -d " + device).status, 0);
            const auto attached =
                fat_image::run("losetup " + device + " " + fat_image::quote(second));
            QVERIFY2(attached.status == 0, attached.output.c_str());
            QString text;
            close_next_message(text);
            click(w.bUnmarkAll);
            QVERIFY2(text.contains(QStringLiteral("0000-CA01, now 0000-CA02")), qPrintable(text));
            QVERIFY(w.current_task == nullptr);
            QCOMPARE(w.PageControl1->currentWidget(), w.TabSheet4);
            loop.reset();  // detaches the device, now backed by the second image
        }
        QVERIFY(all_marked(first, set.bad));
        QVERIFY(all_marked(second, set.bad));
    }
};

QTEST_MAIN(WizardGuard)
#include "test_wizard_guard.moc"
