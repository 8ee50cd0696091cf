// The network-interface lister on the machine that runs the tests: its loopback address, and
// entries whose masks and broadcast addresses agree with their addresses.

#include "platform/interfaces.h"

#include <algorithm>
#include <bit>

#include <gtest/gtest.h>

namespace vekagent::platform {
namespace {

// Leading one bits and nothing after them.
template <size_t N>
bool is_contiguous_mask(const std::array<uint8_t, N>& mask) {
  // ended is set at the first byte that is not 0xFF; from then on, any nonzero byte breaks the run
  // of ones.
  bool ended = false;
  for (const uint8_t byte : mask) {
    if (ended && byte != 0) return false;
    if (byte != 0xFF) {
      // A byte of leading ones followed only by zeros has counts that add up to 8. For 0xF0 that
      // is 4+4, and 0x00 gives 0+8. 0xF4 gives 4+2=6 and is rejected.
      if (std::countl_one(byte) + std::countr_zero(byte) != 8) return false;
      ended = true;
    }
  }
  return true;
}

TEST(InterfaceAddresses, ListTheLoopbackAddress) {
  const auto entries = list_interface_addresses();
  ASSERT_TRUE(entries) << entries.error().display();
  const bool has_loopback = std::ranges::any_of(*entries, [](const InterfaceAddress& entry) {
    const auto* ipv4 = std::get_if<Ipv4Entry>(&entry.address);
    // The loopback address must appear with the eight-bit mask 255.0.0.0.
    return ipv4 != nullptr && ipv4->address == std::array<uint8_t, 4>{127, 0, 0, 1} &&
           ipv4->netmask == std::array<uint8_t, 4>{255, 0, 0, 0};
  });
  EXPECT_TRUE(has_loopback);
}

TEST(InterfaceAddresses, EachEntryIsWellFormedAndNoneIsLinkLocal) {
  const auto entries = list_interface_addresses();
  ASSERT_TRUE(entries) << entries.error().display();
  for (const InterfaceAddress& entry : *entries) {
    SCOPED_TRACE(entry.adapter);
    EXPECT_FALSE(entry.adapter.empty());
    if (const auto* ipv4 = std::get_if<Ipv4Entry>(&entry.address)) {
      // No IPv4 entry may start with 169.254.
      EXPECT_FALSE(ipv4->address[0] == 169 && ipv4->address[1] == 254);
      EXPECT_TRUE(is_contiguous_mask(ipv4->netmask));
      if (ipv4->broadcast) {
        for (size_t i = 0; i < 4; ++i) {
          EXPECT_EQ((*ipv4->broadcast)[i] & ipv4->netmask[i], ipv4->address[i] & ipv4->netmask[i]);
        }
      }
    } else {
      const auto& ipv6 = std::get<Ipv6Entry>(entry.address);
      // No IPv6 entry may begin with the bytes fe 80.
      EXPECT_FALSE(ipv6.address[0] == 0xfe && ipv6.address[1] == 0x80);
      EXPECT_TRUE(is_contiguous_mask(ipv6.netmask));
    }
  }
}

}  // namespace
}  // namespace vekagent::platform
