#pragma once

// Random identifiers: request ids, permissions file names, the server identity.

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "platform/random.h"

namespace vekagent {

// Fills a buffer with random bytes.
using RandomSource = std::function<void(std::span<std::byte>)>;

// A random version-4 UUID (RFC 4122) as 32 lowercase hexadecimal digits, without hyphens.
// The system's source is named here, at the caller, so this building block itself does not
// link the platform layer (which links it).
std::string random_uuid(const RandomSource& random = platform::fill_random);

}  // namespace vekagent
