// Pictures of every page and of the dialog, written as PNG files into the
// build tree so that the program can be looked at without a display.
#include <QDir>
#include <QImage>
#include <QTest>

#include "tests/support/fat_image.h"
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
        program p;
        TfWizzard& w = *p.wizard;
        save(&w, QStringLiteral("1-welcome"));
        // The bar below the pages is drawn in the Next-enabled green.
        const QImage welcome = w.grab().toImage();
        QCOMPARE(welcome.pixelColor(300, 331).rgb() & 0xFFFFFFu, 0x65CA00u);

        click(w.bNext);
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
            click(d.bClose);
        });
    }
};

QTEST_MAIN(WizardScreens)
#include "test_wizard_screens.moc"
