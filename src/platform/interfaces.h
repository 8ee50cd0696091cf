#pragma once

// The network-interface lister: one entry per unicast address of each adapter.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/os_error.h"
#include "base/result.h"

namespace vekagent::platform {

struct Ipv4Entry {
  std::array<uint8_t, 4> address{};
  std::array<uint8_t, 4> netmask{};
  std::optional<std::array<uint8_t, 4>> broadcast;
  friend bool operator==(const Ipv4Entry&, const Ipv4Entry&) = default;
};

struct Ipv6Entry {
  std::array<uint8_t, 16> address{};
  std::array<uint8_t, 16> netmask{};
  friend bool operator==(const Ipv6Entry&, const Ipv6Entry&) = default;
};

struct InterfaceAddress {
  std::string adapter;
  std::variant<Ipv4Entry, Ipv6Entry> address;
  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// The adapters in the system's order, each with its addresses in the system's order; IPv4
// link-local (169.254.0.0/16), IPv6 fe80::/16 and other families left out.
Result<std::vector<InterfaceAddress>, OsError> list_interface_addresses();

}  // namespace vekagent::platform
