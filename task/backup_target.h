// Whether a backup may be written to a file: never over the image, disk or
// device the volume is read from, nor over a node that is not a file. A FIFO
// or a character device (a terminal, /dev/stdout) is written in place.
#pragma once

#include <string>
#include <vector>

#include "platform/write_targets.h"

struct backup_target_refusal {
    enum kind_t {
        none,
        own_image,     // the volume's image file
        disk_image,    // the whole-disk image of an "IMAGE@N" volume
        loop_backing,  // the file behind the volume's loop device
        own_device,    // the volume's block device
        disk_device,   // the whole disk the volume's device is a partition of
        block_device,  // another block device
        folder,
        socket,
        // Where no file behind a volume can be named (Windows): a file that
        // holds the volume's boot sector, and a file another program holds open.
        holds_volume,
        held_open,
    } kind = none;
    // The tag of the refusal's sentence and its values: the file as given,
    // then what it holds or backs where the sentence names it.
    const char* tag = "";
    std::vector<std::string> values;
};

// The refusal for writing a backup of the volume `volume_name` (as given) to
// `file` (as given), whose facts are target, while the volume lies on medium.
backup_target_refusal refusal_for_backup_target(const std::string& file,
                                                const std::string& volume_name,
                                                const path_facts& target,
                                                const medium_facts& medium);
