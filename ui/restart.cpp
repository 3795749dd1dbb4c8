#include "ui/restart.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <cstdlib>
#include <cstring>

#include "ui/framework.h"

namespace {

QStringList remembered_images;

struct display_option {
    const char* option;
    const char* variable;
};
constexpr display_option display_options[] = {
    {"--display", "DISPLAY"},
    {"--xauthority", "XAUTHORITY"},
    {"--wayland-display", "WAYLAND_DISPLAY"},
    {"--runtime-dir", "XDG_RUNTIME_DIR"},
};

int run_and_wait(const restart_command& command) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(command.program, command.arguments);
    if (!process.waitForStarted()) {
        return -1;
    }
    while (!process.waitForFinished(50)) {
        process_messages();
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace

restart_runner run_restart = run_and_wait;

void remember_image_arguments(const QStringList& images) {
    remembered_images = images;
}

QStringList image_arguments() {
    return remembered_images;
}

restart_command administrator_restart(const QString& program_path, const QStringList& images,
                                      const QProcessEnvironment& environment) {
    restart_command command;
    command.program = QStringLiteral("pkexec");
    command.arguments << QFileInfo(program_path).absoluteFilePath();
    const QString display = environment.value(QStringLiteral("DISPLAY"));
    if (!display.isEmpty()) {
        command.arguments << QStringLiteral("--display") << display;
        // Without XAUTHORITY the X libraries read ~/.Xauthority, which is
        // root's own home after pkexec.
        QString authority = environment.value(QStringLiteral("XAUTHORITY"));
        const QString home_file =
            environment.value(QStringLiteral("HOME"), QDir::homePath()) + "/.Xauthority";
        if (authority.isEmpty() && QFileInfo::exists(home_file)) {
            authority = home_file;
        }
        if (!authority.isEmpty()) {
            command.arguments << QStringLiteral("--xauthority") << authority;
        }
    }
    const QString wayland = environment.value(QStringLiteral("WAYLAND_DISPLAY"));
    if (!wayland.isEmpty()) {
        command.arguments << QStringLiteral("--wayland-display") << wayland;
        const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
        if (!runtime.isEmpty()) {
            command.arguments << QStringLiteral("--runtime-dir") << runtime;
        }
    }
    command.arguments << QStringLiteral("--");
    for (const QString& image : images) {
        command.arguments << QFileInfo(image).absoluteFilePath();
    }
    return command;
}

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
    kept.push_back(nullptr);
    return kept;
}
