// The network-interface lister on Windows: the unicast addresses of GetAdaptersAddresses, with
// each address's network mask made from its on-link prefix length.

#include "platform/interfaces.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/system_errors.h"
#include "platform/windows/wide.h"

namespace vekagent::platform {
namespace {

// A mask of `prefix_length` leading one bits.
template <size_t N>
std::array<uint8_t, N> netmask_of(unsigned prefix_length) {
  // Each byte takes up to 8 of the prefix's remaining bits. Shifting 0xFF00 right by that count
  // and keeping the low byte leaves that many high ones. Prefix 20 in four bytes gives 8, 8, 4 and
  // 0 bits, which is 255.255.240.0.
  std::array<uint8_t, N> mask{};
  for (size_t i = 0; i < N; ++i) {
    const unsigned bits = prefix_length > 8 * i ? std::min(prefix_length - 8 * static_cast<unsigned>(i), 8u) : 0;
    mask[i] = static_cast<uint8_t>(0xFF00u >> bits);
  }
  return mask;
}

// Copies the first N bytes at source, which must hold at least that many: 4 for an IPv4 address,
// 16 for IPv6.
template <size_t N>
std::array<uint8_t, N> bytes_of(const void* source) {
  std::array<uint8_t, N> bytes{};
  std::memcpy(bytes.data(), source, N);
  return bytes;
}

// One address of an adapter, or nothing for a missing address, a family other than IPv4 or IPv6,
// or a link-local address.
std::optional<InterfaceAddress> entry_of(const std::string& adapter, bool loopback,
                                         const IP_ADAPTER_UNICAST_ADDRESS& unicast) {
  const sockaddr* address = unicast.Address.lpSockaddr;
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET) {
    Ipv4Entry entry{.address = bytes_of<4>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr),
                    .netmask = netmask_of<4>(unicast.OnLinkPrefixLength),
                    .broadcast = std::nullopt};
    if (entry.address[0] == 169 && entry.address[1] == 254) return std::nullopt;
    // The loopback adapter has no broadcast address, as on other systems.
    if (!loopback) {
      std::array<uint8_t, 4> broadcast{};
      for (size_t i = 0; i < 4; ++i) broadcast[i] = static_cast<uint8_t>(entry.address[i] | ~entry.netmask[i]);
      entry.broadcast = broadcast;
    }
    return InterfaceAddress{adapter, entry};
  }
  if (address->sa_family == AF_INET6) {
    const Ipv6Entry entry{.address = bytes_of<16>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr),
                          .netmask = netmask_of<16>(unicast.OnLinkPrefixLength)};
    // Addresses whose first two bytes are fe80 are IPv6 link-local and are left out.
    if (entry.address[0] == 0xfe && entry.address[1] == 0x80) return std::nullopt;
    return InterfaceAddress{adapter, entry};
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<InterfaceAddress>, OsError> list_interface_addresses() {
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The list may grow between asking for its size and reading it: ask again while it does.
  ULONG size = 16 * 1024;
  std::unique_ptr<std::byte[]> buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  // On overflow the call writes the size it needs into size, so the next pass allocates that much.
  while (status == ERROR_BUFFER_OVERFLOW) {
    buffer = std::make_unique<std::byte[]>(size);
    status = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()),
                                  &size);
  }
  std::vector<InterfaceAddress> entries;
  // No adapter addresses at all reads as an empty list, not an error.
  if (status == ERROR_NO_DATA) return entries;
  if (status != ERROR_SUCCESS) return unexpected(os_error_from_code(static_cast<int>(status)));
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter != nullptr;
       adapter = adapter->Next) {
    // An adapter without a friendly name is listed under an empty name.
    const std::string name = windows::from_wide_lossy(adapter->FriendlyName != nullptr ? adapter->FriendlyName : L"");
    const bool loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      // Addresses that entry_of leaves out are skipped. Each kept one carries its adapter's name,
      // so an adapter appears once per address.
      if (auto entry = entry_of(name, loopback, *unicast)) entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

}  // namespace vekagent::platform
