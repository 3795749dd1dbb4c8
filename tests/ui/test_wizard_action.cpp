// The action page and the progress dialog, with real tasks on image files.
#include <QApplication>
#include <QShowEvent>
#include <QTest>

#include <cstdint>
#include <vector>

#include "task/task_runner.h"
#include "tests/support/fat_image.h"
#include "tests/ui/wizard_driver.h"
#include "volume/volume_catalogue.h"

using namespace wizard_driver;

namespace {

int client_height(const TfProcessing& dialog) {
    return dialog.height();
}

// The line after the marking's success line: the engine's count.
QString line_after_success(const QStringList& lines) {
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].endsWith(QStringLiteral("; clusters are marked as good successfully."))) {
            return lines[i + 1];
        }
    }
    return QString();
}

QString count_line(int64_t freed) {
    return QStringLiteral(
               ";%1 clusters freed, 0 kept because the file system refers to them, 0 bad marks "
               "were in one FAT copy only")
        .arg(freed);
}

}  // namespace

class WizardAction : public QObject {
    Q_OBJECT

private:
    images made;
    std::string doomed;  // a FAT32 image whose boot sector is wiped after it has been listed

private slots:
    void initTestCase() {
        made = make_images("ui_action");
        doomed = made.dir + "/gone32.img";
        fat_image::make(doomed, 40000, 1, "-n GONE");
        set_catalogue_images({QString::fromStdString(made.fat32).toStdWString(),
                              QString::fromStdString(doomed).toStdWString()});
    }

    // The whole road: the task frees every bad cluster of the image (whose
    // path holds a blank), the dialog shows its states, refuses to close while
    // the task runs, and a second run starts from a clean dialog.
    void unmark_all_twice() {
        for (int64_t cluster : made.bad_clusters) {
            QCOMPARE(fat_image::read_entry(made.fat32, 0, cluster).value_or(0) & 0x0FFFFFFFu,
                     0x0FFFFFF7u);
        }
        program p;
        TfWizzard& w = *p.wizard;
        QVERIFY(walk_to_action(w, listed_name(made.fat32)));
        QVERIFY(!w.Button3->isEnabled());
        QVERIFY(!w.Button4->isEnabled());
        QVERIFY(w.bUnmarkAll->isEnabled());
        // The list load wrote the catalogue's lines into the log view.
        const QString other_image = QStringLiteral("gone32.img");
        QVERIFY(p.dialog->mLog->toPlainText().contains(other_image));

        for (int run = 0; run < 2; ++run) {
            QString log_at_show;
            bool refused_close = false;
            QString close_note;
            bool escape_asked = false;
            bool close_enabled_while_running = true;
            int paused_after_no = -1;
            QString caption_at_show;
            int progress_at_show = -1;
            bool pause_default_at_show = false;
            question q;  // answered No
            run_action(p, [&](TfProcessing& d) {
                caption_at_show = d.windowTitle();
                progress_at_show = d.pProcess->value();
                pause_default_at_show = d.bPause->isDefault();
                log_at_show = d.mLog->toPlainText();
                close_enabled_while_running = d.bClose->isEnabled();
                close_next_message(close_note);
                d.close();
                refused_close = d.isVisible();
                answer_next_question(q);
                QTest::keyClick(&d, Qt::Key_Escape);
                escape_asked = q.seen;
                QVERIFY(w.current_task != nullptr);
                paused_after_no = w.current_task->progress.pause_requested.load();
                QVERIFY(wait_finished(d));
                QCOMPARE(d.Label2->text(), QStringLiteral("Ready"));
                QCOMPARE(d.lProcess->text(), QStringLiteral("100%"));
                QCOMPARE(d.pProcess->value(), 100);
                QVERIFY(!d.bPause->isEnabled());
                QVERIFY(!d.bCancel->isEnabled());
                QVERIFY(d.bClose->isEnabled());
                QVERIFY(d.bClose->isDefault());
                // The outcome is in view: the log opens at the end of the run,
                // and the user may hide it again.
                QVERIFY(d.cbShowLog->isEnabled());
                QVERIFY(d.cbShowLog->isChecked());
                QVERIFY(d.mLog->isVisible());
                QTest::keyClick(&d, Qt::Key_Escape);  // Close answers Escape now
            });
            QVERIFY2(!p.dialog->isVisible(), "Escape did not close the finished dialog");
            QCOMPARE(caption_at_show, QStringLiteral("Processing"));
            QCOMPARE(progress_at_show, 0);
            QVERIFY(pause_default_at_show);
            QVERIFY(!close_enabled_while_running);
            QVERIFY(refused_close);
            QVERIFY2(close_note.contains(
                         QStringLiteral("Cancel it, or wait until it has finished")),
                     qPrintable(close_note));
            QVERIFY(escape_asked);
            QVERIFY(q.no_is_default);
            QCOMPARE(paused_after_no, 0);
            // The log holds this task's lines only.
            QVERIFY2(!log_at_show.contains(other_image), qPrintable(log_at_show));
            QVERIFY2(log_at_show.contains(QStringLiteral("Success.")), qPrintable(log_at_show));
            // The count says what this run did: all four freed, then none.
            const QStringList lines = memo_lines(*p.dialog->mLog);
            QCOMPARE(line_after_success(lines),
                     count_line(run == 0 ? static_cast<int64_t>(made.bad_clusters.size()) : 0));
            QVERIFY(w.current_task != nullptr);
            QCOMPARE(w.current_task->result.load(), 0);
            QCOMPARE(w.current_volume, &w.catalogue[w.catalogue[0].selected]);
            for (int64_t cluster : made.bad_clusters) {
                QCOMPARE(fat_image::read_entry(made.fat32, 0, cluster).value_or(1) & 0x0FFFFFFFu,
                         0u);
            }
        }
    }

    // Pause holds the worker and the button says so; Continue lets it go;
    // Cancel answered Yes ends the task with the cancel result, and the log
    // ends with the count of clusters freed before the cancel.
    void pause_continue_cancel() {
        fat_image::mark_bad(made.fat32, made.bad_clusters);
        program p;
        TfWizzard& w = *p.wizard;
        QVERIFY(walk_to_action(w, listed_name(made.fat32)));
        question q;
        q.yes = true;
        run_action(p, [&](TfProcessing& d) {
            Ttask_mark* task = w.current_task.get();
            QVERIFY(task != nullptr);
            click(d.bPause);
            QVERIFY(
                QTest::qWaitFor([&] { return d.bPause->text() == QStringLiteral("Continue"); }));
            QCOMPARE(task->progress.paused.load(), 1);
            QCOMPARE(task_finished(*task), false);
            click(d.bPause);
            QVERIFY(QTest::qWaitFor([&] { return d.bPause->text() == QStringLiteral("Pause"); }));
            answer_next_question(q);
            click(d.bCancel);
            QVERIFY(q.seen);
            QVERIFY(wait_finished(d));
            QCOMPARE(d.lProcess->text(), QStringLiteral("Error! See log"));
            click(d.bClose);
        });
        QCOMPARE(q.title, QStringLiteral("quorvane"));
        QCOMPARE(q.text, QStringLiteral("Are you sure you want to abort operation?"));
        QVERIFY(q.has_yes_and_no);
        QVERIFY(q.no_is_default);
        QCOMPARE(w.current_task->result.load(), -5);
        int64_t freed = 0;
        for (int64_t cluster : made.bad_clusters) {
            freed += (fat_image::read_entry(made.fat32, 0, cluster).value_or(1) & 0x0FFFFFFFu) == 0;
        }
        const QStringList lines = memo_lines(*p.dialog->mLog);
        QCOMPARE(lines.last(), QStringLiteral(";%1 clusters freed before the cancel").arg(freed));
    }

    // Restoring the finished dialog from minimised is no new start: the title,
    // the enabled Close and the log the user opened stay as they were.
    void restore_keeps_the_finished_state() {
        fat_image::mark_bad(made.fat32, made.bad_clusters);
        program p;
        TfWizzard& w = *p.wizard;
        QVERIFY(walk_to_action(w, listed_name(made.fat32)));
        QString title_after;
        bool close_enabled_after = false;
        bool log_shown_after = false;
        QString log_after;
        QString log_before;
        run_action(p, [&](TfProcessing& d) {
            QVERIFY(wait_finished(d));
            d.cbShowLog->setChecked(true);
            log_before = d.mLog->toPlainText();
            d.showMinimized();
            QTest::qWait(50);
            d.showNormal();
            // A show event of the window system's, as a restore may bring.
            QShowEvent shown;
            QApplication::sendEvent(&d, &shown);
            QTest::qWait(250);  // past a tick of the progress timer
            title_after = d.windowTitle();
            close_enabled_after = d.bClose->isEnabled();
            log_shown_after = d.mLog->isVisible() && d.cbShowLog->isChecked();
            log_after = d.mLog->toPlainText();
            click(d.bClose);
        });
        QCOMPARE(title_after, QStringLiteral("Finished"));
        QVERIFY(close_enabled_after);
        QVERIFY(log_shown_after);
        QCOMPARE(log_after, log_before);
    }

    // A volume that cannot be opened: the error text, the log opened for good
    // with the dialog grown to show it, and the reason as the log's last line.
    void unopenable_volume() {
        program p;
        TfWizzard& w = *p.wizard;
        click(w.bNext);
        QVERIFY(walk_to_action(w, listed_name(doomed)));
        // The volume stays as it was listed (label, serial number, size), but
        // its boot sector now gives 0 heads, which the FAT32 checks refuse.
        QVERIFY(fat_image::write_bytes(doomed, 26, {0, 0}));
        int height_before = -1;
        run_action(p, [&](TfProcessing& d) {
            height_before = client_height(d);
            QVERIFY(!d.mLog->isVisible());
            QVERIFY(wait_finished(d));
            QCOMPARE(d.lProcess->text(), QStringLiteral("Error! See log"));
            QCOMPARE(d.Label2->text(), QStringLiteral("Ready"));
            QVERIFY(d.cbShowLog->isChecked());
            QVERIFY(!d.cbShowLog->isEnabled());
            QVERIFY(d.mLog->isVisible());
            QCOMPARE(client_height(d), 281);
            // Later ticks keep the error text.
            QTest::qWait(250);
            QCOMPARE(d.lProcess->text(), QStringLiteral("Error! See log"));
            click(d.bClose);
        });
        QCOMPARE(height_before, 128);
        QVERIFY(w.current_task != nullptr);
        QCOMPARE(w.current_task->result.load(), -1);
        QCOMPARE(memo_lines(*p.dialog->mLog).last(),
                 QStringLiteral("Reason: the boot sector's number of heads is 0, which this "
                                "program does not accept."));
        QVERIFY(p.dialog->trace_lines().contains(
            QStringLiteral("{B027E84C-0C5A-4daf-9E0C-FB087463D31C}")));
    }
};

QTEST_MAIN(WizardAction)
#include "test_wizard_action.moc"
