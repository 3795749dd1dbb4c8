/*
 * Restarts the program with administrator rights through pkexec and explains a restart that
 * failed. administrator_restart builds the command line, and run_restart (run_and_wait unless
 * replaced) runs it while the window keeps handling events. restart_cause_of reads the exit status
 * and standard error, and restart_sentence turns that cause into the sentence the user sees. On
 * the restarted side, apply_display_options reads back the display options that
 * administrator_restart wrote, sets the matching environment variables and strips those options
 * from argv. Image paths go as wide strings through wizard_core's remembered list: image_arguments
 * reads back what remember_image_arguments stored there.
 */
#include "ui/restart.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/core/wizard_core.h"
#include "ui/framework.h"

namespace {

struct display_option {
    const char* option;
    const char* variable;
};
// administrator_restart writes these same option names, so this table and that function must stay
// in step or an option would reach the restarted program as an image path.
constexpr display_option display_options[] = {
    {"--display", "DISPLAY"},
    {"--xauthority", "XAUTHORITY"},
    {"--wayland-display", "WAYLAND_DISPLAY"},
    {"--runtime-dir", "XDG_RUNTIME_DIR"},
};

// If the start fails, the outcome keeps its default status of -1, which restart_cause_of reads as
// pkexec_missing.
restart_outcome run_and_wait(const restart_command& command) {
    restart_outcome outcome;
    QProcess process;
    // Only standard output is forwarded straight through; standard error stays captured so it can
    // be both classified and copied to this program's stderr afterwards.
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.start(command.program, command.arguments);
    if (!process.waitForStarted()) {
        return outcome;
    }
    // Polls in 50 ms steps and handles pending events between them, so the window keeps redrawing
    // during the password prompt and the restarted program's whole run.
    while (!process.waitForFinished(50)) {
        process_messages();
    }
    const QByteArray error_output = process.readAllStandardError();
    std::fwrite(error_output.constData(), 1, static_cast<size_t>(error_output.size()), stderr);
    outcome.error_output = QString::fromLocal8Bit(error_output);
    // A crashed pkexec also gives -1, the same as a failed start.
    outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return outcome;
}

// The last line pkexec wrote that is not empty.
QString last_line(const QString& text) {
    // SkipEmptyParts drops only lines that are completely empty, so lines of spaces are skipped by
    // the trimmed check; for "Error x\n  \n" the result is "Error x", and text with no visible
    // line gives an empty string.
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (!lines[i].trimmed().isEmpty()) {
            return lines[i].trimmed();
        }
    }
    return {};
}

}  // namespace

// The runner used for restarts; it is replaceable through this variable.
restart_runner run_restart = run_and_wait;

void remember_image_arguments(const QStringList& images) {
    std::vector<std::wstring> wide;
    for (const QString& image : images) {
        wide.push_back(image.toStdWString());
    }
    wizard_core::remember_images(std::move(wide));
}

QStringList image_arguments() {
    QStringList images;
    for (const std::wstring& image : wizard_core::remembered_images()) {
        images << QString::fromStdWString(image);
    }
    return images;
}

restart_command administrator_restart(const QString& program_path, const QStringList& images,
                                      const QProcessEnvironment& environment) {
    restart_command command;
    command.program = QStringLiteral("pkexec");
    // The program and the images below are made absolute, so they name the same files whatever the
    // restarted program's working directory is.
    command.arguments << QFileInfo(program_path).absoluteFilePath();
    const QString display = environment.value(QStringLiteral("DISPLAY"));
    if (!display.isEmpty()) {
        command.arguments << QStringLiteral("--display") << display;
        // Without XAUTHORITY the X libraries read ~/.Xauthority, which is
        // root's own home after pkexec.
        QString authority = environment.value(QStringLiteral("XAUTHORITY"));
        // HOME is taken from the given environment and falls back to QDir::homePath; the file is
        // passed only when it exists.
        const QString home_file =
            environment.value(QStringLiteral("HOME"), QDir::homePath()) + "/.Xauthority";
        if (authority.isEmpty() && QFileInfo::exists(home_file)) {
            authority = home_file;
        }
        if (!authority.isEmpty()) {
            command.arguments << QStringLiteral("--xauthority") << authority;
        }
    }
    // The runtime directory is passed only with a Wayland display, never on its own.
    const QString wayland = environment.value(QStringLiteral("WAYLAND_DISPLAY"));
    if (!wayland.isEmpty()) {
        command.arguments << QStringLiteral("--wayland-display") << wayland;
        const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
        if (!runtime.isEmpty()) {
            command.arguments << QStringLiteral("--runtime-dir") << runtime;
        }
    }
    // The restarted program stops reading options at this marker, so an image named like an option
    // is never taken as one; for example: pkexec /opt/w/prog --display :0 --xauthority
    // /home/u/.Xauthority -- /home/u/a.img.
    command.arguments << QStringLiteral("--");
    for (const QString& image : images) {
        command.arguments << QFileInfo(image).absoluteFilePath();
    }
    return command;
}

// argv[0] is always kept. Each recognised option consumes its value and sets the variable, the
// first "--" is dropped, and everything after it is kept unchanged; for "prog --display :0 --
// a.img" DISPLAY becomes ":0" and the result is prog, a.img.
std::vector<char*> apply_display_options(int argc, char** argv) {
    std::vector<char*> kept;
    bool options_over = false;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && !options_over) {
            if (std::strcmp(argv[i], "--") == 0) {
                options_over = true;
                continue;
            }
            bool taken = false;
            for (const display_option& option : display_options) {
                // An option with no value after it, as the last argument, is not taken and stays
                // in the result as an ordinary argument.
                if (std::strcmp(argv[i], option.option) == 0 && i + 1 < argc) {
                    ::setenv(option.variable, argv[i + 1], 1);
                    ++i;
                    taken = true;
                    break;
                }
            }
            if (taken) {
                continue;
            }
        }
        kept.push_back(argv[i]);
    }
    // The trailing null lets the result's data() serve as an argv; the argument count is size() -
    // 1.
    kept.push_back(nullptr);
    return kept;
}

restart_cause restart_cause_of(const restart_outcome& outcome) {
    const QString& said = outcome.error_output;
    // The order of these tests matters: a negative status never came from pkexec, and statuses
    // other than 126 and 127 belong to the restarted program itself.
    if (outcome.status < 0) {
        return restart_cause::pkexec_missing;
    }
    if (outcome.status == 0) {
        return restart_cause::done;
    }
    if (outcome.status == 126) {
        return restart_cause::dismissed;
    }
    if (outcome.status != 127) {
        return restart_cause::program_failed;
    }
    // pkexec's own words (polkit 0.105 to 124).
    if (said.contains(QStringLiteral("No authentication agent found")) ||
        said.contains(QStringLiteral("Error getting authority"))) {
        return restart_cause::no_agent;
    }
    if (said.contains(QStringLiteral("Request dismissed"))) {
        return restart_cause::dismissed;
    }
    if (said.contains(QStringLiteral("Not authorized"))) {
        return restart_cause::refused;
    }
    if (said.contains(QStringLiteral("Cannot run program")) ||
        said.contains(QStringLiteral("Error accessing"))) {
        return restart_cause::program_not_found;
    }
    // A 127 with nothing on standard error is counted as refused; unmatched text falls into other.
    return said.trimmed().isEmpty() ? restart_cause::refused : restart_cause::other;
}

QString restart_sentence(const restart_outcome& outcome, const QString& program_path) {
    // done gives an empty sentence, so an empty result means there is nothing to show.
    switch (restart_cause_of(outcome)) {
        case restart_cause::done: return {};
        case restart_cause::pkexec_missing:
            return QStringLiteral(
                "pkexec could not be started; it comes with polkit (the pkexec package).");
        case restart_cause::no_agent:
            return QStringLiteral(
                "No password could be asked: no authentication agent or polkit service answered "
                "in this session. Start the desktop's polkit authentication agent, or start the "
                "wizard as root from a terminal.");
        case restart_cause::dismissed:
            return QStringLiteral(
                "The authentication was dismissed; administrator rights were not granted.");
        case restart_cause::refused:
            return QStringLiteral(
                "Administrator rights were not granted: the authentication failed, or this user "
                "may not act as administrator.");
        case restart_cause::program_not_found:
            return QStringLiteral("pkexec cannot find the program at ") + program_path +
                   QStringLiteral("; the restart needs the wizard installed there.");
        case restart_cause::program_failed:
            return QStringLiteral("The wizard with administrator rights ended with status ") +
                   QString::number(outcome.status) + QLatin1Char('.');
        case restart_cause::other: break;
    }
    // Only other reaches here, and its sentence quotes pkexec's last line that is not empty.
    return QStringLiteral("pkexec failed: ") + last_line(outcome.error_output);
}
