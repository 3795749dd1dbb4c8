/*
 * Formats an open file's holder as its name and process id.
 */
#include "platform/device_identity.h"

std::string describe_holder(const open_file_holder& holder) {
    return holder.name + " (pid " + std::to_string(holder.id) + ")";
}
