#include "platform/linux/loop_chain.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include "platform/block_device.h"
#include "platform/disk_topology.h"

namespace {

// The kernel refuses a loop device that would read itself through a chain; the
// limit only ends a walk through devices that change while it runs.
constexpr int longest_chain = 16;

}  // namespace

std::optional<loop_chain_end> follow_loop_chain(int fd, uint32_t major_number,
                                                uint32_t minor_number) {
    std::optional<loop_chain_end> end;
    std::string first_loop;
    owned_handle step;  // the device of the current step, once past the first
    for (int depth = 0; depth < longest_chain; ++depth) {
        const std::optional<loop_backing> backing = loop_backing_of(major_number, minor_number);
        if (!backing) {
            return std::nullopt;
        }
        if (first_loop.empty()) {
            first_loop = backing->loop_device;
        }
        owned_handle next = open_path(backing->file, O_RDONLY | O_NOCTTY);
        struct stat info {};
        if (!next || ::fstat(next.native(), &info) != 0) {
            return std::nullopt;
        }
        // The kernel's record answers for a partition of the loop device too.
        loop_info64 status{};
        const int asked = step ? step.native() : fd;
        const bool known = ::ioctl(asked, LOOP_GET_STATUS64, &status) == 0;
        if (S_ISREG(info.st_mode)) {
            if (known && (static_cast<uint64_t>(info.st_dev) != status.lo_device ||
                          static_cast<uint64_t>(info.st_ino) != status.lo_inode)) {
                return std::nullopt;
            }
            end.emplace();
            end->loop_device = first_loop;
            end->file = backing->file;
            end->handle = std::move(next);
            end->info = info;
            return end;
        }
        if (!S_ISBLK(info.st_mode) ||
            (known && (major(info.st_rdev) != major(status.lo_rdevice) ||
                       minor(info.st_rdev) != minor(status.lo_rdevice)))) {
            return std::nullopt;
        }
        major_number = major(info.st_rdev);
        minor_number = minor(info.st_rdev);
        step = std::move(next);
    }
    return std::nullopt;
}
