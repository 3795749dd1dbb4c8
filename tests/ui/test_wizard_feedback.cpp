// What the wizard says beyond its rows: the images given that are not listed
// and why, how many candidates the list's limit left out, why a row of
// another file system cannot be chosen, an image file dropped on the list,
// and the information page when the user comes back to it after a run.
//
// The machine's own devices are hidden (a fixture system tree), so that only
// the images given are candidates.
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <fstream>

#include "tests/support/fake_system_tree.h"
#include "tests/support/fat_image.h"
#include "tests/ui/wizard_driver.h"
#include "ui/restart.h"
#include "volume/volume_catalogue.h"

using namespace wizard_driver;

namespace {

// The images as if given on the command line.
void give_images(const std::vector<std::string>& paths) {
    std::vector<std::wstring> wide;
    QStringList list;
    for (const std::string& path : paths) {
        wide.push_back(QString::fromStdString(path).toStdWString());
        list << QString::fromStdString(path);
    }
    set_catalogue_images(wide);
    remember_image_arguments(list);
}

// Sends a drag over the widget and drops it there; whether each was taken.
struct drop_result {
    bool entered = false;
    bool dropped = false;
};
drop_result drop_files(QWidget* target, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls << QUrl::fromLocalFile(path);
    }
    data.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    drop_result result;
    result.entered = enter.isAccepted();
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    result.dropped = drop.isAccepted();
    return result;
}

}  // namespace

class WizardFeedback : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { give_images({}); }

    // A missing file and an image whose boot sector was wiped are named
    // under the list with their reason; the good image is listed.
    void images_not_listed_are_named_with_their_reason() {
        fake_system_tree tree("ui_left_out");
        const std::string dir = tree.root().string();
        const std::string good = dir + "/good.img";
        const std::string wiped = dir + "/wiped.img";
        const std::string missing = dir + "/missing.img";
        const std::string folder = dir + "/folder";
        QCOMPARE(fat_image::make(good, 40000).status, 0);
        QCOMPARE(fat_image::make(wiped, 40000).status, 0);
        {
            std::fstream file(wiped, std::ios::in | std::ios::out | std::ios::binary);
            file.write(std::string(512, '\0').data(), 512);
        }
        std::filesystem::create_directories(folder);
        give_images({missing, good, wiped, folder});

        program p;
        TfWizzard& w = *p.wizard;
        click(w.bNext);
        QCOMPARE(w.ListView1->topLevelItemCount(), 1);
        QVERIFY(row_named(w, listed_name(good)) != nullptr);
        const QString nothing =
            QStringLiteral("there is no image file or device of that name (or it is empty)");
        const QString unsigned_boot = QStringLiteral(
            "the boot sector does not end in the boot signature (it holds 0x00000000); this is not "
            "a "
            "FAT32 volume");
        QVERIFY(w.lListNote->isVisible());
        QCOMPARE(w.lListNote->text(), QStringLiteral("Not listed: missing.img: ") + nothing +
                                          QStringLiteral("; wiped.img: ") + unsigned_boot +
                                          QStringLiteral("; folder: ") + nothing + '.');
        // The tooltip names them by their whole path, one a line.
        QCOMPARE(w.lListNote->toolTip(), QString::fromStdString(missing) + ": " + nothing + '\n' +
                                             QString::fromStdString(wiped) + ": " + unsigned_boot +
                                             '\n' + QString::fromStdString(folder) + ": " +
                                             nothing);
        // The line takes room from the list; it does not cover it.
        QVERIFY(w.ListView1->geometry().bottom() < w.lListNote->geometry().top());

        // Once the images are good, Refresh lists them and the line goes.
        QCOMPARE(fat_image::make(missing, 40000).status, 0);
        QCOMPARE(fat_image::make(wiped, 40000).status, 0);
        std::filesystem::remove(folder);
        QCOMPARE(fat_image::make(folder, 40000).status, 0);
        click(w.bRefresh);
        QCOMPARE(w.ListView1->topLevelItemCount(), 4);
        QVERIFY(!w.lListNote->isVisible());
        QCOMPARE(w.lListNote->text(), QString());
        QCOMPARE(w.ListView1->geometry().height(), 246);
    }

    // 25 images given: 20 rows, and the line says that 5 were left out; the
    // FAT16 image given last is among them.
    void the_limit_says_how_many_were_left_out() {
        fake_system_tree tree("ui_limit");
        const std::string dir = tree.root().string();
        std::vector<std::string> paths{dir + "/small-0.img"};
        QCOMPARE(fat_image::run("mkfs.fat -C " + fat_image::quote(paths[0]) + " 1440").status, 0);
        for (int i = 1; i < 24; ++i) {
            paths.push_back(dir + "/small-" + std::to_string(i) + ".img");
            std::filesystem::copy_file(paths[0], paths.back());
        }
        paths.push_back(dir + "/last16.img");
        QCOMPARE(
            fat_image::run("mkfs.fat -F 16 -C " + fat_image::quote(paths.back()) + " 20000").status,
            0);
        give_images(paths);

        program p;
        TfWizzard& w = *p.wizard;
        click(w.bNext);
        QCOMPARE(w.ListView1->topLevelItemCount(), TfWizzard::catalogue_listing_limit);
        QVERIFY(row_named(w, listed_name(paths.back())) == nullptr);
        QVERIFY(w.lListNote->isVisible());
        QCOMPARE(w.lListNote->text(),
                 QStringLiteral(
                     "5 more volumes were left out: the list holds at most 20 volumes."));

        // With 21, one.
        give_images(std::vector<std::string>(paths.begin(), paths.begin() + 21));
        click(w.bRefresh);
        QCOMPARE(w.lListNote->text(),
                 QStringLiteral("1 more volume was left out: the list holds at most 20 volumes."));
    }

    // A row of another file system says why Next stays disabled; a FAT32 row
    // and an empty selection say nothing.
    void a_row_of_another_file_system_says_why() {
        fake_system_tree tree("ui_other_fs");
        const std::string dir = tree.root().string();
        struct fs_case {
            const char* file;
            const char* make;
            const char* reason;  // empty for a row that can be chosen
        } cases[] = {
            {"card16.img", "mkfs.fat -F 16 -C",
             "FAT16 volume: this program frees bad clusters of "
             "FAT32 volumes only"},
            {"floppy12.img", "mkfs.fat -F 12 -C",
             "FAT12 volume: this program frees bad clusters "
             "of FAT32 volumes only"},
            {"card32.img", "mkfs.fat -F 32 -C", ""},
        };
        std::vector<std::string> paths;
        for (const fs_case& c : cases) {
            paths.push_back(dir + "/" + c.file);
            QCOMPARE(fat_image::run(std::string(c.make) + " " + fat_image::quote(paths.back()) +
                                    (std::string(c.file) == "floppy12.img" ? " 1440" : " 40000"))
                         .status,
                     0);
        }
        give_images(paths);

        program p;
        TfWizzard& w = *p.wizard;
        click(w.bNext);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const QString reason = QString::fromLatin1(cases[i].reason);
            QTreeWidgetItem* row = row_named(w, listed_name(paths[i]));
            QVERIFY2(row != nullptr, cases[i].file);
            click_row(w, row);
            QCOMPARE(w.bNext->isEnabled(), reason.isEmpty());
            QCOMPARE(w.lListNote->text(), reason);
            QCOMPARE(w.lListNote->isVisible(), !reason.isEmpty());
        }
        click_row(w, row_named(w, listed_name(paths[0])));
        QVERIFY(w.lListNote->isVisible());
        click_empty_list_space(w);
        QVERIFY(!w.bNext->isEnabled());
        QVERIFY(!w.lListNote->isVisible());
    }

    // An image file dropped on the list is listed and chosen; it goes with a
    // restart like an image given. A folder is not taken.
    void a_dropped_image_is_listed() {
        fake_system_tree tree("ui_drop");
        const std::string dir = tree.root().string();
        const std::string image = dir + "/dropped card.img";
        QCOMPARE(fat_image::make(image, 40000).status, 0);
        give_images({});

        program p;
        TfWizzard& w = *p.wizard;
        click(w.bNext);
        QCOMPARE(w.ListView1->topLevelItemCount(), 0);

        const drop_result folder =
            drop_files(w.ListView1->viewport(), {QString::fromStdString(dir)});
        QVERIFY(!folder.entered);
        QVERIFY(!folder.dropped);
        QCOMPARE(w.ListView1->topLevelItemCount(), 0);

        const drop_result taken =
            drop_files(w.ListView1->viewport(), {QString::fromStdString(image)});
        QVERIFY(taken.entered);
        QVERIFY(taken.dropped);
        QTreeWidgetItem* row = row_named(w, listed_name(image));
        QVERIFY(row != nullptr);
        QCOMPARE(w.ListView1->currentItem(), row);
        QVERIFY(w.bNext->isEnabled());
        QCOMPARE(image_arguments(), QStringList{QString::fromStdString(image)});

        // Dropped on the page beside the list, and again: still one row.
        QVERIFY(drop_files(w.TabSheet4, {QString::fromStdString(image)}).dropped);
        QCOMPARE(w.ListView1->topLevelItemCount(), 1);
        QCOMPARE(image_arguments(), QStringList{QString::fromStdString(image)});
    }

    // After a run, the information page shows the count of the volume as it
    // is now, without Refresh.
    void the_information_page_after_a_run_is_examined_again() {
        fake_system_tree tree("ui_after_run");
        const std::string image = tree.root().string() + "/card.img";
        QCOMPARE(fat_image::make(image, 40000, 1, "-n AFTERRUN").status, 0);
        QVERIFY(fat_image::mark_bad(image, {300, 301, 302}));
        give_images({image});

        program p;
        TfWizzard& w = *p.wizard;
        QVERIFY(walk_to_action(w, listed_name(image)));
        click(w.bBack);
        QCOMPARE(memo_lines(*w.m_info).last(), QStringLiteral("Clusters marked bad: 3"));
        click(w.bNext);
        run_action(p, [&](TfProcessing& d) {
            QVERIFY(wait_finished(d));
            click(d.bClose);
        });
        QCOMPARE(w.current_task->result.load(), 0);
        QCOMPARE(fat_image::read_entry(image, 0, 300).value_or(1) & 0x0FFFFFFFu, 0u);

        click(w.bBack);
        QCOMPARE(w.PageControl1->currentWidget(), w.tSelect);
        QCOMPARE(memo_lines(*w.m_info).last(), QStringLiteral("Clusters marked bad: 0"));
        // Only after a run: going on and back again shows the page as it was.
        click(w.bNext);
        QVERIFY(fat_image::mark_bad(image, {400}));
        click(w.bBack);
        QCOMPARE(memo_lines(*w.m_info).last(), QStringLiteral("Clusters marked bad: 0"));
    }
};

QTEST_MAIN(WizardFeedback)
#include "test_wizard_feedback.moc"
