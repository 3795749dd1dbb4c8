// Starting the program again with administrator rights through pkexec, on the
// same display and with the same image files.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The command line of the restart: pkexec, the program's own path, the
// options that carry this session's display across pkexec (which passes on
// little of the environment) and, after "--", the image files.
struct restart_command {
    QString program;  // "pkexec"
    QStringList arguments;
};
restart_command administrator_restart(const QString& program_path, const QStringList& images,
                                      const QProcessEnvironment& environment);

// The image files the program was started with (absolute paths).
void remember_image_arguments(const QStringList& images);
QStringList image_arguments();

// Takes the display options out of the command line and sets the environment
// they stand for (DISPLAY, XAUTHORITY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR), before
// the application connects to its display. The other arguments are returned.
std::vector<char*> apply_display_options(int argc, char** argv);

// Runs the restart and waits for it while the window stays responsive; the
// exit status of pkexec, or -1 when it could not be started. Tests replace it.
using restart_runner = std::function<int(const restart_command& command)>;
extern restart_runner run_restart;
