#pragma once

#include <cstddef>
#include <span>

namespace vekagent::platform {

// Fills the buffer from the system's cryptographically secure random source.
void fill_random(std::span<std::byte> buffer);

}  // namespace vekagent::platform
