// A user without administrator rights: the list says why the disks are
// missing and offers the restart through pkexec (its command is checked, no
// authentication is made); images the user may only read are listed as
// read-only, can be examined, and the action says why it cannot run. The
// polkit action file that pkexec needs is valid and names the installed
// program.
//
// Run as root, the test attaches a loop device and starts itself again as
// uid 65534 for the user's side.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QMessageBox>
#include <QTest>
#include <QXmlStreamReader>

#include <filesystem>
#include <map>
#include <vector>

#include "tests/support/fat_image.h"
#include "tests/support/loop_device.h"
#include "tests/ui/wizard_driver.h"
#include "ui/restart.h"
#include "volume/volume_catalogue.h"

using namespace wizard_driver;

namespace {

constexpr uid_t nobody = 65534;
const char* const user_dir_variable = "QUORVANE_RIGHTS_DIR";

// The annotations of the policy file's actions, and whether it parsed.
struct policy {
    bool well_formed = false;
    QString root;
    std::map<QString, QString> annotations;
    int actions = 0;
};

policy read_policy(const QString& path) {
    policy found;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return found;
    }
    QXmlStreamReader xml(&file);
    QString key;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            continue;
        }
        if (found.root.isEmpty()) {
            found.root = xml.name().toString();
        }
        if (xml.name() == QStringLiteral("action")) {
            ++found.actions;
        } else if (xml.name() == QStringLiteral("annotate")) {
            key = xml.attributes().value(QStringLiteral("key")).toString();
            found.annotations[key] = xml.readElementText();
        }
    }
    found.well_formed = !xml.hasError();
    return found;
}

std::vector<int64_t> bad_clusters{444, 445};

}  // namespace

class WizardRights : public QObject {
    Q_OBJECT

private:
    static bool user_side() { return qEnvironmentVariableIsSet(user_dir_variable); }

private slots:
    // The configured action file, and the one cmake --install puts in place
    // next to the program.
    void policy_file_names_the_installed_program() {
        if (user_side()) {
            QSKIP("checked on the administrator's side");
        }
        policy configured = read_policy(QStringLiteral(QUORVANE_POLICY_FILE));
        QVERIFY(configured.well_formed);
        QCOMPARE(configured.root, QStringLiteral("policyconfig"));
        QCOMPARE(configured.actions, 1);
        QCOMPARE(configured.annotations[QStringLiteral("org.freedesktop.policykit.exec.path")],
                 QStringLiteral(QUORVANE_INSTALLED_PROGRAM));
        QCOMPARE(configured.annotations[QStringLiteral("org.freedesktop.policykit.exec.allow_gui")],
                 QStringLiteral("true"));

        const std::string prefix = fat_image::temp_dir("ui_install");
        const auto installed =
            fat_image::run("cmake --install " + fat_image::quote(QUORVANE_BINARY_DIR) +
                           " --prefix " + fat_image::quote(prefix) + " 2>&1");
        QVERIFY2(installed.status == 0, installed.output.c_str());
        const QString actions =
            QString::fromStdString(prefix) + "/share/polkit-1/actions/io.quorvane.wizard.policy";
        const policy copy = read_policy(actions);
        QVERIFY2(copy.well_formed, qPrintable(actions));
        QCOMPARE(copy.annotations, configured.annotations);
        QVERIFY(QFile::exists(QString::fromStdString(prefix) + "/bin/quorvane"));
        // The menu starts the program as the user; only the restart asks for rights.
        QFile entry(QString::fromStdString(prefix) + "/share/applications/quorvane.desktop");
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString desktop = QString::fromUtf8(entry.readAll());
        QVERIFY2(desktop.contains(QStringLiteral("\nExec=quorvane %F\n")), qPrintable(desktop));
        QVERIFY(!desktop.contains(QStringLiteral("pkexec")));
        // File managers offer it for disk images; software centres find it.
        QVERIFY2(desktop.contains(QStringLiteral(
                     "\nMimeType=application/x-raw-disk-image;application/vnd.efi.img;\n")),
                 qPrintable(desktop));
        for (const char* file : {"/share/icons/hicolor/scalable/apps/quorvane.svg",
                                 "/share/metainfo/io.quorvane.wizard.metainfo.xml"}) {
            QVERIFY2(QFile::exists(QString::fromStdString(prefix) + file), file);
        }
    }

    // Root's side: the images and a loop device the user cannot open, then
    // this program again as uid 65534 running user_without_rights.
    void as_a_user_without_rights() {
        if (user_side()) {
            QSKIP("this is the user's side");
        }
        if (::geteuid() != 0) {
            QSKIP("needs root to attach a loop device and to run as another user");
        }
        const std::string dir = fat_image::temp_dir("ui_rights");
        for (std::filesystem::path up = dir; up != up.root_path(); up = up.parent_path()) {
            struct stat info {};
            QCOMPARE(::stat(up.c_str(), &info), 0);
            if ((info.st_mode & S_IXOTH) == 0) {
                QSKIP(qPrintable(QStringLiteral("%1 is closed to other users").arg(up.c_str())));
            }
        }
        QCOMPARE(::chmod(dir.c_str(), 0777), 0);
        for (const char* name : {"rw.img", "ro.img", "disk.img"}) {
            const std::string image = dir + "/" + name;
            QCOMPARE(fat_image::make(image, 40000, 1, "-n RIGHTS").status, 0);
            QVERIFY(fat_image::mark_bad(image, bad_clusters));
        }
        // rw.img belongs to the user; ro.img stays root's, readable by all.
        QCOMPARE(::chown((dir + "/rw.img").c_str(), nobody, nobody), 0);
        QCOMPARE(::chmod((dir + "/ro.img").c_str(), 0644), 0);
        loop_device disk(dir + "/disk.img");
        if (disk.device().empty()) {
            QSKIP(qPrintable(QString::fromStdString("no loop device: " + disk.error())));
        }

        const std::string out = dir + "/user-side.txt";
        const pid_t pid = fork();
        if (pid == 0) {
            ::setenv(user_dir_variable, dir.c_str(), 1);
            ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
            ::setenv("HOME", dir.c_str(), 1);
            ::setenv("DISPLAY", ":5", 1);
            ::setenv("XAUTHORITY", "/run/user/1000/xauth_test", 1);
            ::setenv("WAYLAND_DISPLAY", "wayland-1", 1);
            ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
                _exit(126);
            }
            const std::string output = out + ",txt";
            execl("/proc/self/exe", "test_wizard_rights", "user_without_rights", "-o",
                  output.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = -1;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QFile report(QString::fromStdString(out));
        const QString said =
            report.open(QIODevice::ReadOnly) ? QString::fromUtf8(report.readAll()) : QString();
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
                 qPrintable(QStringLiteral("status %1\n%2").arg(status).arg(said)));
        QVERIFY2(said.contains(QStringLiteral("PASS   : WizardRights::user_without_rights()")),
                 qPrintable(said));
        // The user's failed task changed nothing.
        for (const char* name : {"rw.img", "ro.img"}) {
            for (int64_t cluster : bad_clusters) {
                QCOMPARE(fat_image::read_entry(dir + "/" + name, 0, cluster).value_or(0) &
                             0x0FFFFFFFu,
                         0x0FFFFFF7u);
            }
        }
    }

    void user_without_rights() {
        if (!user_side()) {
            QSKIP("runs as uid 65534, started by as_a_user_without_rights");
        }
        QCOMPARE(::geteuid(), nobody);
        const std::string dir = qEnvironmentVariable(user_dir_variable).toStdString();
        const QString rw = QString::fromStdString(dir + "/rw.img");
        const QString ro = QString::fromStdString(dir + "/ro.img");
        set_catalogue_images({rw.toStdWString(), ro.toStdWString()});
        remember_image_arguments({rw, ro});

        program p;
        TfWizzard& w = *p.wizard;
        click(w.bNext);
        QVERIFY(w.lRights->isVisible());
        QVERIFY(w.bRestartAdmin->isVisible());
        QVERIFY(w.lRights->text().contains(QStringLiteral("administrator rights")));
        for (int row = 0; row < w.ListView1->topLevelItemCount(); ++row) {
            QVERIFY2(!w.ListView1->topLevelItem(row)->text(5).startsWith(QStringLiteral("/dev/")),
                     qPrintable(w.ListView1->topLevelItem(row)->text(5)));
        }
        QVERIFY(row_named(w, listed_name(rw.toStdString())) != nullptr);
        QVERIFY(row_named(w, listed_name(ro.toStdString())) != nullptr);
        QCOMPARE(row_named(w, listed_name(rw.toStdString()))->text(TfWizzard::state_column),
                 QString());
        QCOMPARE(row_named(w, listed_name(ro.toStdString()))->text(TfWizzard::state_column),
                 QStringLiteral("read-only"));

        // The restart: pkexec, this program's path, the display options, the
        // images. Refused here (126), so the window comes back.
        restart_command asked;
        bool hidden_while_asking = false;
        run_restart = [&](const restart_command& command) {
            asked = command;
            hidden_while_asking = !w.isVisible();
            return restart_outcome{126, QString()};
        };
        QString message;
        close_next_message(message);
        click(w.bRestartAdmin);
        QCOMPARE(asked.program, QStringLiteral("pkexec"));
        QCOMPARE(asked.arguments,
                 (QStringList{QCoreApplication::applicationFilePath(), "--display", ":5",
                              "--xauthority", "/run/user/1000/xauth_test", "--wayland-display",
                              "wayland-1", "--runtime-dir", "/run/user/1000", "--", rw, ro}));
        QVERIFY(hidden_while_asking);
        QVERIFY(w.isVisible());
        QCOMPARE(message, QStringLiteral("The authentication was dismissed; administrator rights "
                                         "were not granted."));
        // The restarted program reads the display options back and keeps the images.
        std::vector<QByteArray> words{"quorvane"};
        for (qsizetype i = 1; i < asked.arguments.size(); ++i) {
            words.push_back(asked.arguments[i].toUtf8());
        }
        std::vector<char*> argv;
        for (QByteArray& word : words) {
            argv.push_back(word.data());
        }
        ::unsetenv("DISPLAY");
        ::unsetenv("XAUTHORITY");
        std::vector<char*> kept = apply_display_options(static_cast<int>(argv.size()), argv.data());
        QCOMPARE(qgetenv("DISPLAY"), QByteArray(":5"));
        QCOMPARE(qgetenv("XAUTHORITY"), QByteArray("/run/user/1000/xauth_test"));
        QCOMPARE(kept.size(), size_t{4});
        QCOMPARE(QString::fromUtf8(kept[1]), rw);
        QCOMPARE(QString::fromUtf8(kept[2]), ro);
        QVERIFY(kept[3] == nullptr);

        // The image the user may only read: examined and counted, not changed.
        QVERIFY(walk_to_action(w, listed_name(ro.toStdString())));
        QVERIFY(memo_lines(*w.m_info).contains(
            QStringLiteral("Access: read-only; it can be examined but not changed")));
        QCOMPARE(memo_lines(*w.m_info).last(), QStringLiteral("Clusters marked bad: 2"));
        QVERIFY(!w.bUnmarkAll->isEnabled());
        QVERIFY2(w.lActionNote->text().startsWith(QStringLiteral("This volume is read-only here")),
                 qPrintable(w.lActionNote->text()));

        // The user's own image, made read-only after it was shown: the task
        // is refused and the log says why.
        click_tab(w, w.TabSheet4);
        QVERIFY(walk_to_action(w, listed_name(rw.toStdString())));
        QVERIFY(w.bUnmarkAll->isEnabled());
        QCOMPARE(::chmod(rw.toLocal8Bit().constData(), 0444), 0);
        run_action(p, [&](TfProcessing& d) {
            QVERIFY(wait_finished(d));
            click(d.bClose);
        });
        QCOMPARE(memo_lines(*p.dialog->mLog).last(),
                 QStringLiteral("Reason: the volume is read-only here; it can be listed but not "
                                "changed."));
    }
};

QTEST_MAIN(WizardRights)
#include "test_wizard_rights.moc"
