// The platform's values on Linux: an owned handle closes its descriptor once,
// whoever holds it last; a failure record carries errno and its strerror
// text; a device identity compares and prints by its device number.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/device_identity.h"
#include "platform/linux/device_numbers.h"
#include "platform/owned_handle.h"
#include "platform/system_failure.h"

namespace {

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(owned_handle, closes_its_descriptor_once_after_moves) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        owned_handle first(fd);
        owned_handle second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.native(), fd);
        owned_handle third;
        third = std::move(second);
        EXPECT_FALSE(second.valid());
        EXPECT_TRUE(is_open(fd));
    }
    EXPECT_FALSE(is_open(fd));

    const int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(kept, 0);
    {
        owned_handle released(kept);
        EXPECT_EQ(released.release(), kept);
    }
    EXPECT_TRUE(is_open(kept));
    ::close(kept);
}

TEST(system_failure, carries_errno_and_its_text_and_tells_its_cause) {
    EXPECT_FALSE(system_failure_of(0).failed());
    EXPECT_TRUE(system_failure_of(0).text.empty());
    struct row {
        int code;
        failure_cause cause;
    };
    for (const row& r :
         {row{ENOENT, failure_cause::not_found}, row{EEXIST, failure_cause::exists},
          row{ENAMETOOLONG, failure_cause::name_too_long}, row{EBUSY, failure_cause::other}}) {
        const system_failure failure = system_failure_of(r.code);
        EXPECT_EQ(failure.code, r.code);
        EXPECT_EQ(failure.text, std::strerror(r.code));
        EXPECT_EQ(cause_of(failure), r.cause) << r.code;
        if (r.cause != failure_cause::other) {
            EXPECT_EQ(system_failure_for(r.cause).code, r.code);
        }
    }
    errno = EACCES;
    EXPECT_EQ(last_system_failure().code, EACCES);
}

TEST(device_identity, compares_and_prints_by_device_number) {
    const device_identity partition = identity_of_numbers(8, 17);
    EXPECT_EQ(partition.text(), "8:17");
    EXPECT_EQ(identity_major(partition), 8u);
    EXPECT_EQ(identity_minor(partition), 17u);
    EXPECT_TRUE(partition == identity_of_numbers(8, 17));
    EXPECT_FALSE(partition == identity_of_numbers(8, 16));
    EXPECT_FALSE(partition == identity_of_numbers(17, 8));
    // Minor numbers above 255 live in the high bits of the device number.
    EXPECT_EQ(identity_of_numbers(259, 1048575).text(), "259:1048575");
    EXPECT_FALSE(device_identity() == identity_of_numbers(0, 0));
    EXPECT_EQ(device_identity().text(), "none");
    EXPECT_EQ(describe_holder({1234, "mcopy"}), "mcopy (pid 1234)");
}

}  // namespace
