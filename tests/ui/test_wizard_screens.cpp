// Pictures of every page and of the dialog, written as PNG files into the
// build tree so that the program can be looked at without a display.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <memory>

#include "tests/support/fat_image.h"
#include "tests/support/loop_device.h"
#include "tests/ui/wizard_driver.h"
#include "volume/volume_catalogue.h"

using namespace wizard_driver;

class WizardScreens : public QObject {
    Q_OBJECT

private:
    images made;
    QString out_dir;

    void save(QWidget* widget, const QString& name) {
        const QImage picture = widget->grab().toImage();
        const QString path = out_dir + '/' + name + ".png";
        QVERIFY2(picture.save(path), qPrintable(path));
        const QImage back(path);
        QCOMPARE(back.size(), widget->size() * widget->devicePixelRatio());
    }

private slots:
    void initTestCase() {
        out_dir = qEnvironmentVariable("QUORVANE_SCREENS",
                                       QStringLiteral(QUORVANE_BINARY_DIR "/screens"));
        QVERIFY(QDir().mkpath(out_dir));
        made = make_images("ui_screens");
        set_catalogue_images({QString::fromStdString(made.fat32).toStdWString(),
                              QString::fromStdString(made.fat16).toStdWString()});
    }

    void every_page() {
        // Where root can, the list also shows a mounted card (fusefat on a
        // loop device) and a read-only one (a read-only loop device).
        std::unique_ptr<loop_device> mounted_loop;
        std::unique_ptr<fuse_mount> mount;
        std::unique_ptr<loop_device> read_only_loop;
        const std::string mounted_image = made.dir + "/mounted.img";
        const std::string read_only_image = made.dir + "/protected.img";
        if (fuse_missing().isEmpty()) {
            QCOMPARE(fat_image::make(mounted_image, 40000, 1, "-n CARD").status, 0);
            QCOMPARE(fat_image::make(read_only_image, 40000, 1, "-n LOCKED").status, 0);
            mounted_loop = std::make_unique<loop_device>(mounted_image);
            read_only_loop = std::make_unique<loop_device>(read_only_image, false, true);
            if (!mounted_loop->device().empty()) {
                mount =
                    std::make_unique<fuse_mount>(mounted_loop->device(), made.dir + "/media/CARD");
            }
        } else {
            qInfo("list pictures without mounted and read-only rows: %s",
                  qPrintable(fuse_missing()));
        }
        program p;
        TfWizzard& w = *p.wizard;
        save(&w, QStringLiteral("1-welcome"));
        // The bar below the pages is drawn in the Next-enabled green.
        const QImage welcome = w.grab().toImage();
        QCOMPARE(welcome.pixelColor(300, 331).rgb() & 0xFFFFFFu, 0x65CA00u);

        click(w.bNext);
        w.ListView1->setColumnWidth(0, 110);  // long roots readable in the picture
        save(&w, QStringLiteral("2-select-volume"));
        click_row(w, row_named(w, listed_name(made.fat32)));
        save(&w, QStringLiteral("3-select-volume-chosen"));
        click(w.bNext);
        save(&w, QStringLiteral("4-select-task"));
        click(w.bNext);
        save(&w, QStringLiteral("5-do-action"));

        run_action(p, [&](TfProcessing& d) {
            save(&d, QStringLiteral("6-processing"));
            d.cbShowLog->setChecked(true);
            QTest::qWait(300);
            save(&d, QStringLiteral("7-processing-log"));
            QVERIFY(wait_finished(d));
            save(&d, QStringLiteral("8-finished"));
            // The log ends with the count of what was freed.
            d.cbShowLog->setChecked(true);
            d.mLog->horizontalScrollBar()->setValue(0);
            save(&d, QStringLiteral("9-finished-count"));
            click(d.bClose);
        });

        if (mount && mount->mounted()) {
            click_tab(w, w.TabSheet4);
            click_row(w, row_named(w, QString::fromStdString(mounted_loop->device()) + '/'));
            click(w.bNext);
            save(&w, QStringLiteral("10-select-task-mounted"));
            click(w.bNext);
            save(&w, QStringLiteral("11-do-action-mounted"));
        }
        mount.reset();
        read_only_loop.reset();
        mounted_loop.reset();

        // A failure with its reason: another program holds the image's lock.
        click_tab(w, w.TabSheet4);
        QVERIFY(walk_to_action(w, listed_name(made.fat32)));
        const int locked = ::open(made.fat32.c_str(), O_RDONLY);
        QVERIFY(locked >= 0 && ::flock(locked, LOCK_EX) == 0);
        run_action(p, [&](TfProcessing& d) {
            QVERIFY(wait_finished(d));
            d.mLog->horizontalScrollBar()->setValue(0);
            save(&d, QStringLiteral("12-failure-reason"));
            click(d.bClose);
        });
        ::close(locked);
    }
};

QTEST_MAIN(WizardScreens)
#include "test_wizard_screens.moc"
