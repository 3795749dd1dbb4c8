// The desktop program: the wizard window and its progress dialog.
//
// quorvane [IMAGE...] — image files named on the command line are listed
// with the machine's volumes.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <exception>
#include <string>
#include <vector>

#include "ui/processing.h"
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
    quorvane_application application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(TfWizzard::product_title));
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvane"));

    std::vector<std::wstring> images;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        images.push_back(QFileInfo(arguments[i]).absoluteFilePath().toStdWString());
    }
    set_catalogue_images(std::move(images));

    try {
        TfWizzard fWizzard;
        TfProcessing fProcessing(&fWizzard, fWizzard.current_task);
        fWizzard.fProcessing = &fProcessing;
        fWizzard.show();
        QApplication::exec();
    } catch (const std::exception& error) {
        quorvane_application::show_error(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        quorvane_application::show_error(QString());
    }
    return 0;
}
