// A mounted volume, the normal state of a card on a desktop: the list and the
// information page say where it is mounted, the action page offers to
// unmount it, and after the unmount the task runs and the volume stays
// unmounted. The mount is a FUSE one (fusefat) on a loop device; without
// UDisks2 here, the unmount goes through umount2.
#include <QTest>

#include <memory>

#include "tests/support/fat_image.h"
#include "tests/support/loop_device.h"
#include "tests/ui/wizard_driver.h"
#include "volume/volume_catalogue.h"

using namespace wizard_driver;

class WizardMounted : public QObject {
    Q_OBJECT

private slots:
    void unmount_then_unmark() {
        const QString missing = fuse_missing();
        if (!missing.isEmpty()) {
            QSKIP(qPrintable(missing));
        }
        const std::string dir = fat_image::temp_dir("ui_mounted");
        const std::string image = dir + "/card.img";
        const std::string mount_point = dir + "/media card";
        const std::vector<int64_t> bad{700, 701, 20000};
        QCOMPARE(fat_image::make(image, 40000, 1, "-n MOUNTED").status, 0);
        QVERIFY(fat_image::mark_bad(image, bad));
        set_catalogue_images({});
        {
            loop_device loop(image);
            if (loop.device().empty()) {
                QSKIP(qPrintable(QString::fromStdString("no loop device: " + loop.error())));
            }
            fuse_mount mount(loop.device(), mount_point);
            if (!mount.mounted()) {
                QSKIP(qPrintable(
                    QString::fromStdString("fusefat cannot mount here: " + mount.error())));
            }
            const QString device = QString::fromStdString(loop.device());
            const QString where = QString::fromStdString(mount_point);

            program p;
            TfWizzard& w = *p.wizard;
            click(w.bNext);
            QTreeWidgetItem* row = row_named(w, device + '/');
            QVERIFY(row != nullptr);
            QCOMPARE(row->text(TfWizzard::state_column), QStringLiteral("mounted"));
            QCOMPARE(row->toolTip(TfWizzard::state_column), QStringLiteral("Mounted at ") + where);

            click_row(w, row);
            click(w.bNext);
            const QStringList info = memo_lines(*w.m_info);
            QVERIFY2(info.contains(QStringLiteral("Mounted at: ") + where),
                     qPrintable(info.join('\n')));
            // The FUSE daemon holds the device for writing, so nothing is read;
            // the user is told of the mount, as for a kernel mount.
            QCOMPARE(info.last(), QStringLiteral("Clusters marked bad: not counted; the volume is "
                                                 "mounted at ") +
                                      where + QStringLiteral("; unmount it first"));

            click(w.bNext);
            QCOMPARE(w.PageControl1->currentWidget(), w.tUnmarkAll);
            QVERIFY(!w.bUnmarkAll->isEnabled());
            QVERIFY(w.bUnmount->isVisible());
            QVERIFY2(w.lActionNote->text().startsWith(QStringLiteral("This volume is mounted at ") +
                                                      where + '.'),
                     qPrintable(w.lActionNote->text()));

            click(w.bUnmount);
            QVERIFY(!mount.still_mounted());
            QVERIFY(!w.bUnmount->isVisible());
            QVERIFY(w.bUnmarkAll->isEnabled());
            QCOMPARE(w.lActionNote->text(),
                     QStringLiteral("The volume was unmounted from ") + where +
                         QStringLiteral(" (through umount2). It stays unmounted after the task."));

            run_action(p, [&](TfProcessing& d) {
                QVERIFY(wait_finished(d));
                QCOMPARE(d.lProcess->text(), QStringLiteral("100%"));
                click(d.bClose);
            });
            QCOMPARE(w.current_task->result.load(), 0);
            const QStringList log = memo_lines(*p.dialog->mLog);
            QCOMPARE(log.last(), QStringLiteral("The volume stays unmounted (it was mounted at ") +
                                     where + QStringLiteral(")."));
            QVERIFY(!mount.still_mounted());
        }
        for (int64_t cluster : bad) {
            QCOMPARE(fat_image::read_entry(image, 0, cluster).value_or(1) & 0x0FFFFFFFu, 0u);
            QCOMPARE(fat_image::read_entry(image, 1, cluster).value_or(1) & 0x0FFFFFFFu, 0u);
        }
        QCOMPARE(fat_image::fsck(image).status, 0);
    }
};

QTEST_MAIN(WizardMounted)
#include "test_wizard_mounted.moc"
