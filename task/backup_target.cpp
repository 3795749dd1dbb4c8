#include "task/backup_target.h"

namespace {

constexpr const char* own_image_tag = "{F8AFC162-E3AB-46A6-9A68-FF027928474B}";
constexpr const char* disk_image_tag = "{E46F72D2-0C6C-4466-81A0-CB9B35633AF0}";
constexpr const char* loop_backing_tag = "{21EC40E5-829A-4DD7-A00A-E014793489EE}";
constexpr const char* own_device_tag = "{25600098-0D91-4D7C-999C-4569A8BA338F}";
constexpr const char* disk_device_tag = "{5C8EEB52-DCAA-4186-B2E2-3BC14187D9AB}";
constexpr const char* block_device_tag = "{946C121C-5A84-481F-A8AF-EA61B92931E0}";
constexpr const char* folder_tag = "{9F4F4EF3-3BD4-4485-A160-5098D3F6F988}";
constexpr const char* socket_tag = "{FFA66080-C5CD-4722-8038-C07A6FE160BF}";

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
            if (medium.image && target.device == medium.image_device &&
                target.inode == medium.image_inode) {
                return medium.partition_number == 0
                           ? refused(r::own_image, own_image_tag, {file})
                           : refused(r::disk_image, disk_image_tag, {file, volume_name});
            }
            if (medium.backing && target.device == medium.backing_device &&
                target.inode == medium.backing_inode) {
                return refused(r::loop_backing, loop_backing_tag, {file, medium.loop_device});
            }
            return {};
        case path_facts::block_device:
            if (medium.block && target.node == medium.identity) {
                return refused(r::own_device, own_device_tag, {file});
            }
            if (medium.disk_known && target.node == medium.disk) {
                return refused(r::disk_device, disk_device_tag, {file, volume_name});
            }
            return refused(r::block_device, block_device_tag, {file});
        case path_facts::directory:
            return refused(r::folder, folder_tag, {file});
        case path_facts::socket:
            return refused(r::socket, socket_tag, {file});
        case path_facts::absent:
        case path_facts::fifo:
        case path_facts::char_device:
            break;
    }
    return {};
}
