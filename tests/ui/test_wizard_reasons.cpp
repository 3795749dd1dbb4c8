// A failed task's log ends with the reason in plain words, one sentence per
// kind of refusal, built from the task's debug trace through the sentence
// table the command-line tool uses; the raw trace is kept for a bug report.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>

#include <csignal>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/fat_image.h"
#include "tests/support/lock_holder.h"
#include "tests/support/loop_device.h"
#include "tests/ui/wizard_driver.h"
#include "volume/volume_catalogue.h"

using namespace wizard_driver;

namespace {

// Something that keeps the volume refused while it lives.
struct holder {
    virtual ~holder() = default;
    std::string device;  // a loop device to pick instead of the image
    std::string detail;  // filled into the expected sentence for "{}"
};

struct descriptor_holder : holder {
    int fd = -1;
    ~descriptor_holder() override {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

struct process_holder : holder {
    pid_t pid = -1;
    ~process_holder() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

struct loop_holder : holder {
    std::unique_ptr<loop_device> loop;
    std::unique_ptr<descriptor_holder> open;
};

// A child that holds the image open for writing under the name "sleep".
std::unique_ptr<holder> writer_of(const std::string& image) {
    auto held = std::make_unique<process_holder>();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(image.c_str(), O_RDWR);
        if (fd < 0) {
            _exit(1);
        }
        execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
        _exit(127);
    }
    held->pid = pid;
    held->detail = "sleep (pid " + std::to_string(pid) + ")";
    // Until the child has become "sleep", /proc names the test program.
    for (int i = 0; i < 500; ++i) {
        const auto comm = fat_image::run("cat /proc/" + std::to_string(pid) + "/comm");
        if (comm.output == "sleep\n") {
            break;
        }
        QTest::qWait(10);
    }
    return held;
}

struct refusal_case {
    const char* name;
    bool needs_root;
    // Applied before the list is loaded (else just before the click).
    bool before_listing;
    std::function<std::unique_ptr<holder>(const std::string& image)> refuse;
    const char* sentence;  // "{}" stands for the holder's detail
};

const refusal_case cases[] = {
    {"locked by another program", false, false,
     [](const std::string& image) -> std::unique_ptr<holder> {
         auto held = std::make_unique<descriptor_holder>();
         held->fd = ::open(image.c_str(), O_RDONLY);
         ::flock(held->fd, LOCK_EX);
         held->detail = this_process_as_holder();  // the refusal names the lock's holder
         return held;
     },
     "{} holds the image's lock (another task may be running on it)"},
    {"open for writing by a program", false, false, writer_of,
     "the volume is open for writing by {}; close that program first"},
    {"not FAT32: media descriptor", false, false,
     [](const std::string& image) -> std::unique_ptr<holder> {
         fat_image::write_bytes(image, 21, {0xF0});
         return nullptr;
     },
     "the boot sector's media descriptor is 240; this program accepts only 248 (0xF8, a fixed "
     "disk)"},
    {"medium shorter than the volume", false, true,
     [](const std::string& image) -> std::unique_ptr<holder> {
         // A rescue copy cut short: 1000 sectors of the 80000 missing.
         ::truncate(image.c_str(), (80000 - 1000) * 512LL);
         return nullptr;
     },
     "the image is shorter than its boot sector says: the boot sector gives 80000 sectors, the "
     "image or device holds 79000"},
    {"attached to a loop device", true, false,
     [](const std::string& image) -> std::unique_ptr<holder> {
         auto held = std::make_unique<loop_holder>();
         held->loop = std::make_unique<loop_device>(image);
         return held;
     },
     "the image is attached to a loop device; work on the device, or detach it (losetup -d) "
     "first"},
    {"device in use", true, true,
     [](const std::string& image) -> std::unique_ptr<holder> {
         auto held = std::make_unique<loop_holder>();
         held->loop = std::make_unique<loop_device>(image);
         held->device = held->loop->device();
         return held;
     },
     "another program holds the device exclusively; close that program first"},
};

}  // namespace

class WizardReasons : public QObject {
    Q_OBJECT

private slots:
    void each_refusal_ends_the_log_with_its_sentence() {
        for (const refusal_case& c : cases) {
            QString why;
            if (c.needs_root && !has_root(why)) {
                qInfo("%s: skipped, %s", c.name, qPrintable(why));
                continue;
            }
            const std::string dir = fat_image::temp_dir("ui_reasons");
            const std::string image = dir + "/card.img";
            // 80000 sectors of 512 bytes.
            QCOMPARE(fat_image::make(image, 40000, 1, "-n REFUSED").status, 0);
            QVERIFY(fat_image::mark_bad(image, {500, 501}));
            set_catalogue_images({QString::fromStdString(image).toStdWString()});

            std::unique_ptr<holder> held;
            if (c.before_listing) {
                held = c.refuse(image);
            }
            std::string row = image;
            if (held && !held->device.empty()) {
                row = held->device;
            }
            program p;
            TfWizzard& w = *p.wizard;
            QVERIFY2(walk_to_action(w, listed_name(row)), c.name);
            if (held && !held->device.empty()) {
                // The device is held exclusively from now on.
                auto open = std::make_unique<descriptor_holder>();
                open->fd = ::open(held->device.c_str(), O_RDONLY | O_EXCL);
                QVERIFY2(open->fd >= 0, c.name);
                static_cast<loop_holder*>(held.get())->open = std::move(open);
            }
            if (!c.before_listing) {
                held = c.refuse(image);
            }
            std::vector<uint8_t> fat_refused = fat_image::read_all(image);
            run_action(p, [&](TfProcessing& d) {
                QVERIFY(wait_finished(d));
                QCOMPARE(d.lProcess->text(), QStringLiteral("Error! See log"));
                click(d.bClose);
            });
            QString expected = QString::fromUtf8(c.sentence);
            if (held) {
                expected.replace(QStringLiteral("{}"), QString::fromStdString(held->detail));
            }
            const QStringList lines = memo_lines(*p.dialog->mLog);
            QVERIFY2(lines.last() == QStringLiteral("Reason: ") + expected + '.',
                     qPrintable(QStringLiteral("%1:\n%2").arg(c.name, lines.join('\n'))));
            // The raw trace is kept, its tag lines with it.
            bool tagged = false;
            for (const QString& line : p.dialog->trace_lines()) {
                tagged |= line.size() == 38 && line.startsWith('{') && line.endsWith('}');
            }
            QVERIFY2(tagged, qPrintable(p.dialog->trace_lines().join('\n')));
            held.reset();
            QVERIFY2(fat_image::read_all(image) == fat_refused, c.name);
        }
    }
};

QTEST_MAIN(WizardReasons)
#include "test_wizard_reasons.moc"
