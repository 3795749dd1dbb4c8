// The processing dialog around a run: the outcome in view at its end, the log
// growing with the dialog, a close request while the task runs answered, and
// stop signals that cancel the task and end the program once it has written
// back.
#include <QApplication>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "task/task_runner.h"
#include "tests/support/fat_image.h"
#include "tests/ui/wizard_driver.h"
#include "volume/volume_catalogue.h"

using namespace wizard_driver;

namespace {

// Whether the whole of the log's line that starts with `head` lies inside the
// log's viewport, as drawn now.
bool line_in_view(QPlainTextEdit& log, const QString& head) {
    for (QTextBlock block = log.document()->firstBlock(); block.isValid(); block = block.next()) {
        if (!block.text().startsWith(head)) {
            continue;
        }
        QTextCursor start(block);
        QTextCursor end(block);
        end.movePosition(QTextCursor::EndOfBlock);
        const QRect area = log.viewport()->rect();
        return area.contains(log.cursorRect(start)) && area.contains(log.cursorRect(end));
    }
    return false;
}

// Whether the process has a handler for the signal (its SigCgt mask).
bool catches(qint64 pid, int number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return ((mask >> (number - 1)) & 1u) != 0;
        }
    }
    return false;
}

}  // namespace

class WizardDialog : public QObject {
    Q_OBJECT

private:
    images made;

    // Marks the clusters bad again, with the FSInfo free count made unknown
    // (as the marks change it), so that the fixture itself passes fsck.fat.
    void mark_again() {
        QVERIFY(fat_image::mark_bad(made.fat32, made.bad_clusters));
        const std::vector<uint8_t> boot = fat_image::read_bytes(made.fat32, 48, 2);
        QCOMPARE(boot.size(), size_t{2});
        const int64_t fsinfo = boot[0] | boot[1] << 8;
        QVERIFY(fat_image::write_bytes(made.fat32, fsinfo * 512 + 488, {0xFF, 0xFF, 0xFF, 0xFF}));
    }

private slots:
    void initTestCase() {
        made = make_images("ui_dialog");
        set_catalogue_images({QString::fromStdString(made.fat32).toStdWString()});
    }

    // A successful run ends with its count line in view, without a click;
    // the log opened by itself can be hidden again.
    void count_line_in_view_after_a_run() {
        mark_again();
        program p;
        TfWizzard& w = *p.wizard;
        QVERIFY(walk_to_action(w, listed_name(made.fat32)));
        bool log_hidden_while_running = false;
        bool in_view = false;
        bool hidden_again = false;
        QString log;
        run_action(p, [&](TfProcessing& d) {
            log_hidden_while_running = !d.mLog->isVisible();
            QVERIFY(wait_finished(d));
            QTest::qWait(50);  // the layout of the lines just added
            log = d.mLog->toPlainText();
            in_view = line_in_view(*d.mLog, QStringLiteral(";4 clusters freed"));
            click(d.cbShowLog);
            hidden_again = !d.mLog->isVisible() && d.height() == TfProcessing::log_top;
            click(d.bClose);
        });
        QVERIFY(log_hidden_while_running);
        QVERIFY2(in_view, qPrintable(log));
        QVERIFY(hidden_again);
        QCOMPARE(w.current_task->result.load(), 0);
    }

    // The dialog opens in its designed size; enlarged, its log grows with it
    // and keeps its margins; long lines (the backup's path) wrap instead of
    // running past the right edge; the next run opens in the designed size.
    void log_grows_with_the_dialog() {
        program p;
        TfWizzard& w = *p.wizard;
        QVERIFY(walk_to_action(w, listed_name(made.fat32)));
        for (int run = 0; run < 2; ++run) {
            mark_again();
            QSize at_show;
            QSize log_designed;
            QRect log_enlarged;
            int hidden_to_the_right = -1;
            bool backup_line_seen = false;
            QSize shrunk;
            run_action(p, [&](TfProcessing& d) {
                at_show = d.size();
                QVERIFY(wait_finished(d));
                log_designed = d.mLog->size();
                d.resize(d.width() + 300, d.height() + 200);
                QTest::qWait(50);
                log_enlarged = d.mLog->geometry();
                hidden_to_the_right = d.mLog->horizontalScrollBar()->maximum();
                backup_line_seen = d.mLog->toPlainText().contains(
                    QStringLiteral(";Backup of the bad marks written to "));
                // Narrower than designed would cut the buttons off.
                d.resize(100, d.height());
                shrunk = d.size();
                click(d.bClose);
            });
            QCOMPARE(at_show, QSize(TfProcessing::designed_width, TfProcessing::log_top));
            QCOMPARE(log_designed, QSize(377, TfProcessing::log_height));
            QCOMPARE(log_enlarged,
                     QRect(8, TfProcessing::log_top, 377 + 300, TfProcessing::log_height + 200));
            QVERIFY(backup_line_seen);
            QCOMPARE(hidden_to_the_right, 0);
            QCOMPARE(shrunk.width(), TfProcessing::designed_width);
        }
    }

    // Closing the window while the task runs is answered in the dialog and
    // changes nothing: the dialog stays, the task goes on to its end.
    void close_request_while_running() {
        mark_again();
        program p;
        TfWizzard& w = *p.wizard;
        QVERIFY(walk_to_action(w, listed_name(made.fat32)));
        QString note;
        bool stayed = false;
        bool finished_at_close = true;
        run_action(p, [&](TfProcessing& d) {
            finished_at_close = task_finished(*w.current_task);
            close_next_message(note);
            d.close();
            stayed = d.isVisible();
            QVERIFY(wait_finished(d));
            click(d.bClose);
        });
        QVERIFY(!finished_at_close);
        QVERIFY(stayed);
        QCOMPARE(note, QStringLiteral("The task is still running. Cancel it, or wait until it "
                                      "has finished, before closing this window."));
        QCOMPARE(w.current_task->result.load(), 0);
    }

    // SIGTERM, SIGINT and SIGHUP delivered to this process while the task
    // runs (once with the abort question open): the task is cancelled, the
    // program is asked to end only after the worker has written back, with
    // 128 + the signal's number, and the volume is consistent. In process:
    // the wizard cannot be told from outside to start a task.
    void stop_signal_cancels_the_task_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("question_open");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT with the abort question open") << int(SIGINT) << true;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    }

    void stop_signal_cancels_the_task() {
        QFETCH(int, number);
        QFETCH(bool, question_open);
        mark_again();
        QCOMPARE(fat_image::fsck(made.fat32).status, 0);
        program p;
        TfWizzard& w = *p.wizard;
        p.dialog->watch_stop_signals();
        int quit_status = -1;
        bool finished_at_quit = false;
        p.dialog->quit_program = [&](int status) {
            quit_status = status;
            finished_at_quit = task_finished(*w.current_task);
            p.dialog->done(0);
        };
        QVERIFY(walk_to_action(w, listed_name(made.fat32)));
        run_action(p, [&](TfProcessing& d) {
            if (question_open) {
                // Sent from inside the question's own event loop.
                QTimer::singleShot(100, [number] { ::kill(::getpid(), number); });
                click(d.bCancel);
            } else {
                ::kill(::getpid(), number);
            }
            QVERIFY(QTest::qWaitFor([&] { return quit_status != -1; }, 120000));
        });
        QCOMPARE(quit_status, 128 + number);
        QVERIFY(finished_at_quit);
        QCOMPARE(w.current_task->result.load(), static_cast<int64_t>(task_result_cancelled));
        const auto checked = fat_image::fsck(made.fat32);
        QVERIFY2(checked.status == 0, checked.output.c_str());
    }

    // The program itself: SIGTERM ends a wizard that runs no task at once,
    // with 143, instead of killing it.
    void sigterm_ends_the_idle_program() {
        QProcess wizard;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        wizard.setProcessEnvironment(environment);
        wizard.start(QStringLiteral(QUORVANE_WIZARD), {QString::fromStdString(made.fat32)});
        QVERIFY(wizard.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return catches(wizard.processId(), SIGTERM); }, 120000));
        ::kill(static_cast<pid_t>(wizard.processId()), SIGTERM);
        QVERIFY(wizard.waitForFinished(120000));
        QCOMPARE(wizard.exitStatus(), QProcess::NormalExit);
        QCOMPARE(wizard.exitCode(), 128 + SIGTERM);
    }
};

QTEST_MAIN(WizardDialog)
#include "test_wizard_dialog.moc"
