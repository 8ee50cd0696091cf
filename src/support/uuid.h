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
std::string random_uuid(const RandomSource& random = platform::fill_random);

}  // namespace vekagent
