// The desktop program: the wizard window and its progress dialog.
//
// quorvane [IMAGE...] — image files named on the command line are listed
// with the machine's volumes. The restart with administrator rights adds the
// display options of restart.h before the images.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <exception>
#include <string>
#include <vector>

#include "ui/processing.h"
#include "ui/restart.h"
#include "ui/wizard.h"
#include "volume/volume_catalogue.h"

namespace {

// Shows an exception that escaped a handler and lets the program go on.
class quorvane_application : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            show_error(QString::fromLocal8Bit(error.what()));
        } catch (...) {
            show_error(QString());
        }
        return false;
    }

    static void show_error(const QString& text) {
        QMessageBox::critical(nullptr, QCoreApplication::applicationName(), text);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The display options set the environment the application connects with.
    std::vector<char*> kept = apply_display_options(argc, argv);
    int kept_count = static_cast<int>(kept.size()) - 1;
    quorvane_application application(kept_count, kept.data());
    QCoreApplication::setApplicationName(QString::fromLatin1(TfWizzard::product_title));
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvane"));

    std::vector<std::wstring> images;
    QStringList image_paths;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString path = QFileInfo(arguments[i]).absoluteFilePath();
        image_paths << path;
        images.push_back(path.toStdWString());
    }
    set_catalogue_images(std::move(images));
    remember_image_arguments(image_paths);

    // SIGINT, SIGTERM and SIGHUP cancel a running task and end the program
    // once it has written back; the exit status is then 128 + the signal's number.
    int status = 0;
    try {
        TfWizzard fWizzard;
        TfProcessing fProcessing(&fWizzard, fWizzard.current_task);
        fWizzard.fProcessing = &fProcessing;
        fProcessing.watch_stop_signals();
        fWizzard.show();
        status = QApplication::exec();
    } catch (const std::exception& error) {
        quorvane_application::show_error(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        quorvane_application::show_error(QString());
    }
    return status;
}
