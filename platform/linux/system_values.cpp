// The platform's values on Linux: descriptors, errno and its strerror text,
// device numbers.
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/device_identity.h"
#include "platform/linux/device_numbers.h"
#include "platform/owned_handle.h"
#include "platform/system_failure.h"

owned_handle::native_type owned_handle::none() {
    // -1 is the value of a handle that holds no descriptor.
    return -1;
}

// The old descriptor is closed before the new one is stored, and the close result is ignored.
void owned_handle::reset(native_type native) noexcept {
    if (native_ >= 0) {
        ::close(native_);
    }
    native_ = native;
}

// 0 gives an empty failure; any other code comes with its strerror text.
system_failure system_failure_of(int code) {
    if (code == 0) {
        return {};
    }
    return {code, std::strerror(code)};
}

system_failure last_system_failure() {
    return system_failure_of(errno);
}

// Only these three errno values keep a cause of their own. Going back through system_failure_for,
// EEXIST stays EEXIST, but EACCES comes back as EIO.
failure_cause cause_of(const system_failure& failure) {
    switch (failure.code) {
        case EEXIST: return failure_cause::exists;
        case ENAMETOOLONG: return failure_cause::name_too_long;
        case ENOENT: return failure_cause::not_found;
        default: return failure_cause::other;
    }
}

system_failure system_failure_for(failure_cause cause) {
    switch (cause) {
        case failure_cause::exists: return system_failure_of(EEXIST);
        case failure_cause::name_too_long: return system_failure_of(ENAMETOOLONG);
        case failure_cause::not_found: return system_failure_of(ENOENT);
        case failure_cause::other: break;
    }
    return system_failure_of(EIO);
}

device_identity identity_of_numbers(uint32_t major, uint32_t minor) {
    // Packs major and minor with makedev; identity_major and identity_minor take them apart again.
    return device_identity(static_cast<uint64_t>(makedev(major, minor)));
}

uint32_t identity_major(const device_identity& identity) {
    // An unknown identity reads as major 0, and the same holds for its minor.
    return identity.known() ? major(static_cast<dev_t>(identity.value())) : 0;
}

uint32_t identity_minor(const device_identity& identity) {
    return identity.known() ? minor(static_cast<dev_t>(identity.value())) : 0;
}

std::string device_identity::text() const {
    if (!known_) {
        return "none";
    }
    // Major 8, minor 1 gives "8:1".
    return std::to_string(identity_major(*this)) + ":" + std::to_string(identity_minor(*this));
}
