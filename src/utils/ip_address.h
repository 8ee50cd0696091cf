#pragma once

// The host's address as the agent names it towards the broker.

#include <functional>
#include <string>
#include <vector>

#include "platform/interfaces.h"

namespace vekagent::utils {

using InterfaceLister = std::function<Result<std::vector<platform::InterfaceAddress>, OsError>()>;

// The first IPv4 address of the interface list that is not a loopback address (127.0.0.0/8),
// in dotted-decimal form; "0.0.0.0" when there is none, with an ERROR line saying why.
std::string get_ip_address(const InterfaceLister& list_interfaces = platform::list_interface_addresses);

}  // namespace vekagent::utils
