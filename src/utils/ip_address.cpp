#include "utils/ip_address.h"


#include <fmt/format.h>

#include "base/debug.h"
#include "log/log.h"
#include "utils/log_target.h"

namespace vekagent::utils {
namespace {

constexpr std::string_view kNoAddress = "0.0.0.0";

std::string dotted(const std::array<uint8_t, 4>& bytes) {
  return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

// Ipv4Entry { address: 10.0.0.7, netmask: 255.0.0.0, broadcast: Some(10.255.255.255) }
std::string debug_entry(const platform::Ipv4Entry& entry) {
  return DebugRecord("Ipv4Entry")
      .field("address", dotted(entry.address))
      .field("netmask", dotted(entry.netmask))
      .field("broadcast", debug_option(entry.broadcast, dotted))
      .finish();
}

bool is_loopback(const platform::InterfaceAddress& entry) {
  // Any 127.x.x.x address counts as IPv4 loopback. An entry that is not IPv4 is read as IPv6,
  // where only ::1 counts.
  if (const auto* v4 = std::get_if<platform::Ipv4Entry>(&entry.address)) return v4->address[0] == 127;
  constexpr std::array<uint8_t, 16> kIpv6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::get<platform::Ipv6Entry>(entry.address).address == kIpv6Loopback;
}

}  // namespace

std::string get_ip_address(const InterfaceLister& list_interfaces) {
  const auto entries = list_interfaces();
  if (!entries) {
    LOG_ERROR(kLogTarget, "No network interfaces found");
    return std::string(kNoAddress);
  }
  // On a dual-stack host the IPv6 entries may come first; the broker is told an IPv4 address.
  bool any_non_loopback = false;
  for (const auto& entry : *entries) {
    if (is_loopback(entry)) continue;
    // This is set for IPv6 entries too, which lets the final log tell a host with only loopback
    // apart from one that has no usable IPv4.
    any_non_loopback = true;
    if (const auto* v4 = std::get_if<platform::Ipv4Entry>(&entry.address)) {
      LOG_DEBUG(kLogTarget, "Network interface: {}", debug_entry(*v4));
      // Only this first matching entry is logged, with its netmask and broadcast, before
      // returning.
      return dotted(v4->address);
    }
  }
  if (!any_non_loopback) {
    LOG_ERROR(kLogTarget, "No non loopback network interface found");
  } else {
    LOG_ERROR(kLogTarget, "No non IpV4 addresses found");
  }
  return std::string(kNoAddress);
}

}  // namespace vekagent::utils
