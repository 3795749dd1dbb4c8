// Device identities on Linux: the kernel's device number (major:minor).
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/device_identity.h"

device_identity identity_of_numbers(uint32_t major, uint32_t minor);
uint32_t identity_major(const device_identity& identity);
uint32_t identity_minor(const device_identity& identity);
