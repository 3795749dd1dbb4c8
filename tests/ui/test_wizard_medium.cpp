// The task checks the medium it opens: a medium put under the volume's name
// after the click, while the worker paces or while it is paused, is refused
// with nothing written on either medium; and the command-line tool's
// --expect-serial refuses or accepts a volume by its serial number.
#include <QTest>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "task/task_runner.h"
#include "tests/support/cli_runner.h"
#include "tests/support/fat_image.h"
#include "tests/support/loop_device.h"
#include "tests/ui/wizard_driver.h"
#include "volume/volume_catalogue.h"

using namespace wizard_driver;

namespace {

const std::vector<int64_t> bad{300, 301, 9000};

// Files in the automatic backup folder (XDG_STATE_HOME of the tests).
size_t backup_count() {
    const char* state = std::getenv("XDG_STATE_HOME");
    const std::filesystem::path folder =
        std::filesystem::path(state != nullptr ? state : "/nonexistent") / "quorvane/backups";
    std::error_code error;
    size_t count = 0;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    return count;
}

}  // namespace

class WizardMedium : public QObject {
    Q_OBJECT

private:
    std::string dir;

    // A FAT32 image with the bad marks; other_serial gives it a serial number
    // of its own, else it is a byte copy of `copy_of`.
    std::string make_card(const std::string& name, const char* serial,
                          const std::string& copy_of = {}) {
        const std::string path = dir + "/" + name;
        std::filesystem::remove(path);
        if (!copy_of.empty()) {
            std::filesystem::copy_file(copy_of, path);
            return path;
        }
        const auto made = fat_image::make(path, 40000, 1, std::string("-n CARD -i ") + serial);
        if (made.status != 0 || !fat_image::mark_bad(path, bad)) {
            return {};
        }
        return path;
    }

private slots:
    void initTestCase() { dir = fat_image::temp_dir("ui_medium"); }

    // when: "pacing" swaps right after the dialog has resumed the worker,
    // "paused" swaps while the worker is held by Pause during its pacing.
    // device: the volume is a loop device re-attached to the other image;
    // otherwise an image whose path gets the other image renamed over it.
    // copy: the other medium is a byte copy (same serial number, label and
    // size), told apart only by what lies behind the name.
    void swapped_medium_is_refused_data() {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("device");
        QTest::addColumn<bool>("copy");
        QTest::newRow("image renamed over it while pacing") << "pacing" << false << false;
        QTest::newRow("byte copy renamed over it while paused") << "paused" << false << true;
        QTest::newRow("loop device re-attached while pacing") << "pacing" << true << false;
        QTest::newRow("loop device re-attached to a copy while paused") << "paused" << true << true;
    }

    void swapped_medium_is_refused() {
        QFETCH(QString, when);
        QFETCH(bool, device);
        QFETCH(bool, copy);
        QString why;
        if (device && !has_root(why)) {
            QSKIP(qPrintable(why));
        }
        const std::string shown = make_card("shown.img", "0000CA01");
        QVERIFY(!shown.empty());
        const std::string other =
            copy ? make_card("other.img", "", shown) : make_card("other.img", "0000CA02");
        QVERIFY(!other.empty());
        const std::vector<uint8_t> shown_bytes = fat_image::read_all(shown);
        const std::vector<uint8_t> other_bytes = fat_image::read_all(other);
        // The image file shown keeps a name of its own once another is
        // renamed over its path.
        const std::string kept = dir + "/shown-kept.img";
        std::filesystem::remove(kept);
        QCOMPARE(::link(shown.c_str(), kept.c_str()), 0);

        std::unique_ptr<loop_device> loop;
        QString volume = listed_name(shown);
        if (device) {
            loop = std::make_unique<loop_device>(shown);
            if (loop->device().empty()) {
                QSKIP(qPrintable(QString::fromStdString("no loop device: " + loop->error())));
            }
            volume = QString::fromStdString(loop->device()) + '/';
            set_catalogue_images({});
        } else {
            set_catalogue_images({QString::fromStdString(shown).toStdWString()});
        }
        const std::string device_path = device ? loop->device() : std::string();
        auto swap = [&] {
            if (device) {
                return fat_image::run("losetup -d " + device_path).status == 0 &&
                       fat_image::run("losetup " + device_path + " " + fat_image::quote(other))
                               .status == 0;
            }
            std::error_code error;
            std::filesystem::rename(other, shown, error);
            return !error;
        };

        const size_t backups_before = backup_count();
        int64_t result = 0;
        bool swapped = false;
        bool swapped_before_work = false;
        QStringList log;
        QString shown_text;
        {
            program p;
            TfWizzard& w = *p.wizard;
            QVERIFY(walk_to_action(w, volume));
            run_action(p, [&](TfProcessing& d) {
                Ttask_mark* task = w.current_task.get();
                QVERIFY(task != nullptr);
                if (when == QStringLiteral("paused")) {
                    click(d.bPause);
                    QVERIFY(QTest::qWaitFor(
                        [&] { return d.bPause->text() == QStringLiteral("Continue"); }));
                }
                swapped = swap();
                // The pacing's step is not done yet: the worker has not
                // looked at the volume before the swap.
                swapped_before_work = task->progress.done_weight.load() == 0;
                if (when == QStringLiteral("paused")) {
                    click(d.bPause);
                }
                QVERIFY(wait_finished(d));
                shown_text = d.lProcess->text();
                result = task->result.load();
                log = memo_lines(*d.mLog);
                click(d.bClose);
            });
        }
        if (device) {
            loop.reset();  // detaches the device, now backed by the other image
        }
        QVERIFY(swapped);
        QVERIFY2(swapped_before_work, "the worker began its work before the swap");
        QCOMPARE(result, static_cast<int64_t>(task_result_medium_changed));
        QCOMPARE(shown_text, QStringLiteral("Error! See log"));
        QVERIFY2(log.last().startsWith(
                     QStringLiteral("Reason: the medium is not the one examined before the "
                                    "task (")),
                 qPrintable(log.join('\n')));
        QVERIFY2(log.last().endsWith(QStringLiteral("); nothing was written.")),
                 qPrintable(log.last()));
        if (!copy) {
            QVERIFY2(log.last().contains(QStringLiteral("serial number 0000-CA01, now 0000-CA02")),
                     qPrintable(log.last()));
        }
        // Neither medium was written, and no backup was made of either.
        const std::string other_now = device ? other : shown;
        QVERIFY(fat_image::read_all(kept) == shown_bytes);
        QVERIFY(fat_image::read_all(other_now) == other_bytes);
        QCOMPARE(backup_count(), backups_before);
    }

    // A script that looked at a volume names its serial number: another
    // volume is refused before anything is written (each verb that writes),
    // the right one, in either case, is worked on.
    void expect_serial_data() {
        QTest::addColumn<QString>("verb");
        QTest::newRow("unmark") << "unmark";
        QTest::newRow("run") << "run";
        QTest::newRow("restore") << "restore";
        QTest::newRow("mark-bad") << "mark-bad";
    }

    void expect_serial() {
        QFETCH(QString, verb);
        const std::string image = make_card("script.img", "5E1A1B2C");
        QVERIFY(!image.empty());
        const std::string out = fat_image::temp_dir("ui_medium_cli");
        // What restore puts back, and the blocks mark-bad marks: clusters
        // that are free now.
        const std::string backup = out + "/marks.txt";
        const std::string blocks = out + "/blocks.txt";
        QCOMPARE(cli_runner::run({"backup", image, backup}, out).status, 0);
        for (int64_t cluster : bad) {
            QVERIFY(fat_image::write_entry(image, 0, cluster, 0));
            QVERIFY(fat_image::write_entry(image, 1, cluster, 0));
        }
        {
            std::FILE* list = std::fopen(blocks.c_str(), "w");
            QVERIFY(list != nullptr);
            std::fputs("20000\n", list);
            std::fclose(list);
        }
        // unmark and run free what is marked: mark it again for them.
        if (verb == "unmark" || verb == "run") {
            QVERIFY(fat_image::mark_bad(image, bad));
        }
        auto args = [&](const std::string& serial) {
            const std::string option = "--expect-serial=" + serial;
            const std::string v = verb.toStdString();
            if (v == "unmark") {
                return std::vector<std::string>{"unmark", option, image};
            }
            if (v == "run") {
                return std::vector<std::string>{"run", option,
                                                "--mark as good all on volume " + image};
            }
            if (v == "restore") {
                return std::vector<std::string>{"restore", option, image, backup};
            }
            return std::vector<std::string>{"mark-bad", option, "--from=" + blocks, image};
        };

        const std::vector<uint8_t> before = fat_image::read_all(image);
        const cli_runner::result refused = cli_runner::run(args("5E1A-1B2D"), out);
        QCOMPARE(refused.status, 3);
        QVERIFY2(cli_runner::has_line(
                     refused.err,
                     "quorvane-cli: the medium is not the one examined before the task (serial "
                     "number 5E1A-1B2D, now 5E1A-1B2C); nothing was written"),
                 refused.err_text.c_str());
        QVERIFY(fat_image::read_all(image) == before);

        const cli_runner::result malformed = cli_runner::run(args("5E1A1B2C"), out);
        QCOMPARE(malformed.status, 2);
        QVERIFY(fat_image::read_all(image) == before);

        const cli_runner::result accepted = cli_runner::run(args("5e1a-1b2c"), out);
        QVERIFY2(accepted.status == 0, accepted.err_text.c_str());
        QVERIFY(fat_image::read_all(image) != before);
        QCOMPARE(fat_image::fsck(image).status, 0);
    }
};

QTEST_MAIN(WizardMedium)
#include "test_wizard_medium.moc"
