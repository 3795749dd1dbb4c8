/*
 * Unmounts a block device, first through the UDisks2 Unmount call on the system bus and otherwise
 * by unmounting each mount path with unmount_path. After a call that reports success,
 * wait_released polls until the device is let go, handling window events meanwhile, for up to 10
 * s. The local failure string carries the first error met across both attempts, and a non-empty
 * failure ends in a sentence naming it plus the commands to unmount by hand.
 */
#include "ui/unmount.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>
#include <QVariantMap>

#include <cstring>

#include "platform/unmounting.h"
#include "ui/framework.h"

namespace {

const QString udisks_service = QStringLiteral("org.freedesktop.UDisks2");

// Gives false when there is no system bus connection, so UDisks2 is never called without one.
bool udisks_running() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return false;
    }
    return bus.interface()->isServiceRegistered(udisks_service).value();
}

// The UDisks2 object of a block device: asked of the manager, else the path
// UDisks2 builds from the kernel's device name.
QString udisks_object(const QString& device) {
    QDBusInterface manager(udisks_service, QStringLiteral("/org/freedesktop/UDisks2/Manager"),
                           QStringLiteral("org.freedesktop.UDisks2.Manager"),
                           QDBusConnection::systemBus());
    QVariantMap wanted;
    wanted.insert(QStringLiteral("path"), device);
    const QDBusReply<QList<QDBusObjectPath>> found =
        manager.call(QStringLiteral("ResolveDevice"), wanted, QVariantMap());
    if (found.isValid() && !found.value().isEmpty()) {
        return found.value().first().path();
    }
    // This fallback path is built from the device's file name, so "/dev/sdb1" gives
    // ".../block_devices/sdb1".
    return QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + QFileInfo(device).fileName();
}

// Lets the window redraw while the device is let go of; false after 10 s.
bool wait_released(const QString& device) {
    // Each check is passed 0, and checks run 20 ms apart with window events handled between them
    // until the 10000 ms deadline expires.
    const QDeadlineTimer deadline(10000);
    while (!wait_until_released(device.toStdString(), 0)) {
        if (deadline.hasExpired()) {
            return false;
        }
        process_messages();
        QThread::msleep(20);
    }
    return true;
}

QString quoted(const QString& path) {
    QString text = path;
    // Quotes the path for a POSIX shell; it's becomes 'it'\''s'.
    text.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

}  // namespace

QString unmount_by_hand(const QStringList& mount_paths) {
    QStringList commands;
    for (const QString& path : mount_paths) {
        // Each path gives one command, and the commands are joined by "; ".
        commands << QStringLiteral("umount ") + quoted(path);
    }
    return QStringLiteral(
               "Unmount it yourself: use the eject button of your file manager, or run as "
               "administrator: ") +
           commands.join(QStringLiteral("; "));
}

unmount_result unmount_volume(const QString& device, const QStringList& mount_paths) {
    unmount_result result;
    QString failure;
    if (udisks_running()) {
        result.method = QStringLiteral("UDisks2");
        QDBusInterface filesystem(udisks_service, udisks_object(device),
                                  QStringLiteral("org.freedesktop.UDisks2.Filesystem"),
                                  QDBusConnection::systemBus());
        const QDBusMessage reply = filesystem.call(QStringLiteral("Unmount"), QVariantMap());
        if (reply.type() == QDBusMessage::ErrorMessage) {
            failure = reply.errorMessage();
        } else if (wait_released(device)) {
            result.done = true;
            return result;
        }
    }
    // UDisks2 is not running or did not unmount it (a FUSE mount, for one).
    result.method = QStringLiteral("umount2");
    // Every path is tried even after one fails, but only the first error is kept for the sentence.
    for (const QString& path : mount_paths) {
        const system_failure error = unmount_path(path.toStdString());
        if (error.failed() && failure.isEmpty()) {
            failure = path + QStringLiteral(": ") + QString::fromLocal8Bit(error.text.c_str());
        }
    }
    if (failure.isEmpty()) {
        if (wait_released(device)) {
            result.done = true;
            return result;
        }
        failure = QStringLiteral("the device is still in use after the unmount");
    }
    result.sentence = QStringLiteral("The volume could not be unmounted (") + failure +
                      QStringLiteral("). ") + unmount_by_hand(mount_paths);
    return result;
}
