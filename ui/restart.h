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

// What the restart gave back: the exit status of pkexec (that of the program
// when it ran), -1 when pkexec could not be started, and what pkexec wrote on
// standard error.
struct restart_outcome {
    int status = -1;
    QString error_output;
};

// Runs the restart and waits for it while the window stays responsive. Its
// standard error is passed on to the wizard's own as well. Tests replace it.
using restart_runner = std::function<restart_outcome(const restart_command& command)>;
extern restart_runner run_restart;

// Why a restart did not happen, read from pkexec's status and standard error
// (pkexec(1): 126 the authentication dialog was dismissed, 127 not authorised,
// no authentication possible, or an error, which standard error names).
enum class restart_cause {
    done,               // the program ran and ended with status 0
    pkexec_missing,     // pkexec could not be started
    no_agent,           // no authentication agent or polkit service to ask the password
    dismissed,          // the user dismissed the authentication dialog
    refused,            // the authentication failed or this user may not be administrator
    program_not_found,  // pkexec found no program at the path given
    program_failed,     // the program ran and ended with another status
    other,              // pkexec failed for another reason, which its last line says
};
restart_cause restart_cause_of(const restart_outcome& outcome);

// The sentence the wizard shows for a restart that did not happen.
QString restart_sentence(const restart_outcome& outcome, const QString& program_path);
