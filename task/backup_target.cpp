/*
 * Decides, from facts already gathered about the target path and the volume's medium, whether a
 * backup may be written there. It returns a refusal with its kind, sentence tag and values, or an
 * empty refusal meaning the write may go ahead. A regular file is checked against the image and
 * the loop backing file by device and inode, then against the boot sector, then for being held
 * open. Folders, sockets and block devices are refused. Absent paths, FIFOs and character devices
 * get no refusal.
 */
#include "task/backup_target.h"

#include "engine/refusal_tags.h"

namespace {

backup_target_refusal refused(backup_target_refusal::kind_t kind, const char* tag,
                              std::vector<std::string> values) {
    return {kind, tag, std::move(values)};
}

}  // namespace

backup_target_refusal refusal_for_backup_target(const std::string& file,
                                                const std::string& volume_name,
                                                const path_facts& target,
                                                const medium_facts& medium) {
    using r = backup_target_refusal;
    switch (target.kind) {
        case path_facts::regular:
            // Partition number 0 means the image is the volume itself; any other number means the
            // volume is a partition inside a disk image, so the volume name is added as a second
            // value.
            if (medium.image && target.device == medium.image_device &&
                target.inode == medium.image_inode) {
                return medium.partition_number == 0
                           ? refused(r::own_image, refusal_tags::backup_own_image, {file})
                           : refused(r::disk_image, refusal_tags::backup_disk_image,
                                     {file, volume_name});
            }
            // This test comes after the image test, so a file that matches both gets the image
            // refusal.
            if (medium.backing && target.device == medium.backing_device &&
                target.inode == medium.backing_inode) {
                return refused(r::loop_backing, refusal_tags::backup_loop_backing,
                               {file, medium.loop_device});
            }
            // A file that holds the volume's very boot sector may be the file
            // a drive is read from, which the system does not name here.
            if (!medium.boot_sector.empty()) {
                for (const std::string& sector : target.leading_sectors) {
                    if (sector == medium.boot_sector) {
                        return refused(r::holds_volume, refusal_tags::backup_holds_volume,
                                       {file, volume_name});
                    }
                }
            }
            // Replacing a file that another program has open would pull it
            // from under that program (a virtual disk attached from it included).
            if (target.held_open) {
                return refused(r::held_open, refusal_tags::backup_held_open, {file});
            }
            return {};
        case path_facts::block_device:
            if (medium.block && target.node == medium.identity) {
                return refused(r::own_device, refusal_tags::backup_own_device, {file});
            }
            if (medium.disk_known && target.node == medium.disk) {
                return refused(r::disk_device, refusal_tags::backup_disk_device,
                               {file, volume_name});
            }
            // Every other block device is refused too, unlike a character device.
            return refused(r::block_device, refusal_tags::backup_block_device, {file});
        case path_facts::directory: return refused(r::folder, refusal_tags::backup_folder, {file});
        case path_facts::socket: return refused(r::socket, refusal_tags::backup_socket, {file});
        // These three leave the switch and get the empty refusal.
        case path_facts::absent:
        case path_facts::fifo:
        case path_facts::char_device: break;
    }
    return {};
}
