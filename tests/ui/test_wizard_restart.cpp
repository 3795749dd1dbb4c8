// "Restart as administrator" says why the restart did not happen, by its
// cause. A stand-in for pkexec on PATH answers as pkexec does in each case
// (its exit status and its words on standard error) and records the command
// line it was given; without any pkexec on PATH the restart cannot start.
#include <sys/stat.h>

#include <QMessageBox>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "tests/support/fat_image.h"
#include "tests/ui/wizard_driver.h"
#include "ui/restart.h"
#include "volume/volume_catalogue.h"

using namespace wizard_driver;

namespace {

// A pkexec that writes its arguments to ARGS, `said` to standard error and
// exits with `status`.
void write_stand_in(const std::string& dir, const std::string& said, int status) {
    const std::string path = dir + "/pkexec";
    std::ofstream script(path, std::ios::trunc);
    script << "#!/bin/sh\n"
           << "for word in \"$@\"; do printf '%s\\n' \"$word\"; done > " << fat_image::quote(dir)
           << "/args\n"
           << "printf '%s\\n' " << fat_image::quote(said) << " >&2\n"
           << "exit " << status << "\n";
    script.close();
    ::chmod(path.c_str(), 0755);
}

bool message_box_shown() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(top) != nullptr && top->isVisible()) {
            return true;
        }
    }
    return false;
}

}  // namespace

class WizardRestart : public QObject {
    Q_OBJECT

private slots:
    void each_cause_has_its_sentence() {
        const std::string dir = fat_image::temp_dir("ui_restart");
        const std::string bin = dir + "/bin";
        const std::string empty = dir + "/empty";
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(empty);
        const QString image = QString::fromStdString(dir + "/card.img");
        QCOMPARE(fat_image::make(image.toStdString(), 40000).status, 0);
        set_catalogue_images({image.toStdWString()});
        remember_image_arguments({image});
        const QString program_path = QCoreApplication::applicationFilePath();

        struct cause_case {
            const char* what;
            bool stand_in;  // false: no pkexec on PATH at all
            const char* said;
            int status;
            QString sentence;
        };
        const QString no_agent = QStringLiteral(
            "No password could be asked: no authentication agent or polkit service answered in "
            "this session. Start the desktop's polkit authentication agent, or start the wizard "
            "as root from a terminal.");
        const QString refused = QStringLiteral(
            "Administrator rights were not granted: the authentication failed, or this user may "
            "not act as administrator.");
        const QString dismissed = QStringLiteral(
            "The authentication was dismissed; administrator rights were not granted.");
        const QString not_found = QStringLiteral("pkexec cannot find the program at ") +
                                  program_path +
                                  QStringLiteral("; the restart needs the wizard installed there.");
        const cause_case cases[] = {
            {"pkexec missing", false, "", 0,
             QStringLiteral("pkexec could not be started; it comes with polkit (the pkexec "
                            "package).")},
            {"no polkit service", true,
             "Error getting authority: Error initializing authority: Could not connect: No such "
             "file or directory",
             127, no_agent},
            {"no authentication agent", true,
             "Error executing command as another user: No authentication agent found.", 127,
             no_agent},
            {"dialog dismissed", true, "Error executing command as another user: Request dismissed",
             126, dismissed},
            {"not authorised", true,
             "Error executing command as another user: Not authorized\n\nThis incident has been "
             "reported.",
             127, refused},
            {"program not at its path", true,
             "Error accessing /usr/local/bin/quorvane: No such file or directory", 127, not_found},
            {"program not on PATH", true, "Cannot run program quorvane: No such file or directory",
             127, not_found},
            {"another pkexec failure", true, "Error getting user name.", 127,
             QStringLiteral("pkexec failed: Error getting user name.")},
            {"the program failed", true, "", 3,
             QStringLiteral("The wizard with administrator rights ended with status 3.")},
        };

        const QByteArray saved_path = qgetenv("PATH");
        program p;
        TfWizzard& w = *p.wizard;
        click(w.bNext);
        for (const cause_case& c : cases) {
            const std::string trace = c.what;
            std::filesystem::remove(bin + "/pkexec");
            std::filesystem::remove(bin + "/args");
            if (c.stand_in) {
                write_stand_in(bin, c.said, c.status);
            }
            qputenv("PATH", (c.stand_in ? bin : empty).c_str());
            QString message;
            close_next_message(message);
            w.bRestartAdmin->click();
            qputenv("PATH", saved_path);
            QVERIFY2(w.isVisible(), trace.c_str());
            QVERIFY2(QTest::qWaitFor([&] { return !message.isEmpty(); }, 5000), trace.c_str());
            QCOMPARE(message, c.sentence);
            if (c.stand_in) {
                // pkexec was asked to run this program on the images given.
                std::ifstream args(bin + "/args");
                std::string first;
                std::string word;
                std::getline(args, first);
                std::string last;
                while (std::getline(args, word)) {
                    last = word;
                }
                QCOMPARE(QString::fromStdString(first), program_path);
                QCOMPARE(QString::fromStdString(last), image);
            }
        }

        // Granted: the program ran and ended well, so this window closes
        // without a word.
        write_stand_in(bin, "", 0);
        qputenv("PATH", bin.c_str());
        w.bRestartAdmin->click();
        qputenv("PATH", saved_path);
        QVERIFY(!w.isVisible());
        QVERIFY(!message_box_shown());
        set_catalogue_images({});
        remember_image_arguments({});
    }
};

QTEST_MAIN(WizardRestart)
#include "test_wizard_restart.moc"
