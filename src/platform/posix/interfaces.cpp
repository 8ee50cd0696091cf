/*
 * Lists the IPv4 and IPv6 addresses of the host's network interfaces from getifaddrs, each with
 * its adapter name and netmask, and for IPv4 on a broadcast interface its broadcast address.
 * Entries without an address, entries of other families, IPv4 addresses beginning 169.254 and IPv6
 * addresses whose first two bytes are fe80 are left out.
 */
#include "platform/interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

#include "platform/system_errors.h"

namespace vekagent::platform {
namespace {

template <size_t N>
std::array<uint8_t, N> bytes_of(const void* source) {
  std::array<uint8_t, N> bytes{};
  // A missing address, such as a null netmask, gives all zero bytes instead of a read through
  // null.
  if (source != nullptr) std::memcpy(bytes.data(), source, N);
  return bytes;
}

const void* ipv4_bytes(const sockaddr* address) {
  // Called only for entries whose address family was checked as AF_INET; the netmask and broadcast
  // address are read with the same layout.
  return address == nullptr ? nullptr : &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
}

const void* ipv6_bytes(const sockaddr* address) {
  return address == nullptr ? nullptr : &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
}

std::optional<InterfaceAddress> entry_of(const ifaddrs& item) {
  if (item.ifa_addr == nullptr) return std::nullopt;
  const std::string adapter = item.ifa_name != nullptr ? item.ifa_name : "";
  if (item.ifa_addr->sa_family == AF_INET) {
    Ipv4Entry entry{.address = bytes_of<4>(ipv4_bytes(item.ifa_addr)),
                    .netmask = bytes_of<4>(ipv4_bytes(item.ifa_netmask)),
                    .broadcast = std::nullopt};
    if (entry.address[0] == 169 && entry.address[1] == 254) return std::nullopt;
    // ifa_broadaddr is read as a broadcast address only when IFF_BROADCAST is set, since otherwise
    // the same field holds a point-to-point peer.
    if ((item.ifa_flags & IFF_BROADCAST) != 0 && item.ifa_broadaddr != nullptr) {
      entry.broadcast = bytes_of<4>(ipv4_bytes(item.ifa_broadaddr));
    }
    return InterfaceAddress{adapter, entry};
  }
  if (item.ifa_addr->sa_family == AF_INET6) {
    const Ipv6Entry entry{.address = bytes_of<16>(ipv6_bytes(item.ifa_addr)),
                          .netmask = bytes_of<16>(ipv6_bytes(item.ifa_netmask))};
    // E.g. fe80::1 is dropped and 2001:db8::1 is kept.
    if (entry.address[0] == 0xfe && entry.address[1] == 0x80) return std::nullopt;
    return InterfaceAddress{adapter, entry};
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<InterfaceAddress>, OsError> list_interface_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return unexpected(last_os_error());
  // freeifaddrs runs on every return from here; the loop copies each address into its entry before
  // the list is freed.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  std::vector<InterfaceAddress> entries;
  for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    if (auto entry = entry_of(*item)) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace vekagent::platform
