// Unmounting a volume the way desktop disk tools do: through UDisks2 on the
// system bus when that service runs, else with umount2(2) when this program
// has the rights, else a sentence telling the user how.
#pragma once

#include <QString>
#include <QStringList>

struct unmount_result {
    bool done = false;
    QString method;    // "UDisks2" or "umount2", for the log
    QString sentence;  // why it failed and what the user can do; empty when done
};

// Unmounts every mount path of the block device and waits until the device is
// mounted nowhere and no FUSE daemon holds it any more.
unmount_result unmount_volume(const QString& device, const QStringList& mount_paths);

// The sentence that tells a user how to unmount by hand.
QString unmount_by_hand(const QStringList& mount_paths);
