#pragma once

// The host's own name as the operating system knows it (Windows: the physical DNS host name).

#include <string>

namespace vekagent::platform {

// The empty text when the name cannot be read or is not valid Unicode.
std::string physical_dns_host_name();

}  // namespace vekagent::platform
