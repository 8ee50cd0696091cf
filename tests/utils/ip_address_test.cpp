#include "utils/ip_address.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "platform/system_errors.h"

namespace vekagent::utils {
namespace {

using platform::InterfaceAddress;
using platform::Ipv4Entry;
using platform::Ipv6Entry;
using testing::LogCapture;
using Entries = std::vector<InterfaceAddress>;

// Every IPv4 entry made here has a /24 netmask and no broadcast, which is what the Debug log lines
// below print unless with_broadcast changes them.
InterfaceAddress v4(std::array<uint8_t, 4> address, std::string adapter = "eth0") {
  return {std::move(adapter), Ipv4Entry{.address = address, .netmask = {255, 255, 255, 0}, .broadcast = std::nullopt}};
}

InterfaceAddress v6(std::array<uint8_t, 16> address) { return {"eth0", Ipv6Entry{.address = address, .netmask = {}}}; }

const InterfaceAddress kLoopback4 = v4({127, 0, 0, 1}, "lo");
const InterfaceAddress kLoopback6 = v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
const InterfaceAddress kDocumentation6 = v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5});

InterfaceLister listing(Entries entries) {
  // The list is captured by copy, so the lister gives the same entries on every call, after the
  // case's vector is gone.
  return [entries] { return Result<Entries, OsError>(entries); };
}

struct Case {
  std::string label;
  Entries entries;
  std::string address;
  LogCapture::Line line;
};

// Lets gtest show a case by its label rather than by its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

class GetIpAddress : public ::testing::TestWithParam<Case> {};

TEST_P(GetIpAddress, GivesTheFirstNonLoopbackIpv4Address) {
  LogCapture log;
  EXPECT_EQ(get_ip_address(listing(GetParam().entries)), GetParam().address);
  // Exactly one line is expected, so a second message, such as logging every interface, fails the
  // case.
  EXPECT_EQ(log.lines(), std::vector<LogCapture::Line>{GetParam().line});
}

constexpr std::string_view kTarget = "vekdaridudazudividuzav::utils";
const LogCapture::Line kNoNonLoopback{log::Level::Error, std::string(kTarget), "No non loopback network interface found"};

// Gives an entry a /8 mask and a broadcast, so the Debug line is checked in its Some(...) form and
// not only with None.
InterfaceAddress with_broadcast(InterfaceAddress entry) {
  std::get<Ipv4Entry>(entry.address).broadcast = std::array<uint8_t, 4>{10, 255, 255, 255};
  std::get<Ipv4Entry>(entry.address).netmask = {255, 0, 0, 0};
  return entry;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetIpAddress,
    ::testing::Values(
        Case{"only_loopback", {kLoopback4, kLoopback6}, "0.0.0.0", kNoNonLoopback},
        Case{"empty_list", {}, "0.0.0.0", kNoNonLoopback},
        Case{"whole_loopback_block", {v4({127, 5, 6, 7}), kLoopback6}, "0.0.0.0", kNoNonLoopback},
        Case{"only_ipv6",
             {kLoopback4, kDocumentation6, v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1})},
             "0.0.0.0",
             {log::Level::Error, std::string(kTarget), "No non IpV4 addresses found"}},
        Case{"ipv6_first",
             {kLoopback4, kDocumentation6, v4({192, 168, 1, 5})},
             "192.168.1.5",
             {log::Level::Debug, std::string(kTarget),
              "Network interface: Ipv4Entry { address: 192.168.1.5, netmask: 255.255.255.0, broadcast: None }"}},
        Case{"several_interfaces",
             {kLoopback6, with_broadcast(v4({10, 0, 0, 7})), v4({192, 168, 1, 5}, "eth1")},
             "10.0.0.7",
             {log::Level::Debug, std::string(kTarget),
              "Network interface: Ipv4Entry { address: 10.0.0.7, netmask: 255.0.0.0, broadcast: Some(10.255.255.255) }"}}));

TEST(GetIpAddressLister, AFailingListerGivesTheDefaultAddress) {
  LogCapture log;
  // A lister that returns an error gives the default address with its own message, not the "no non
  // loopback" one.
  EXPECT_EQ(get_ip_address([] { return Result<Entries, OsError>(unexpected(platform::os_error_from_code(12))); }), "0.0.0.0");
  EXPECT_EQ(log.lines(), (std::vector<LogCapture::Line>{
                             {log::Level::Error, std::string(kTarget), "No network interfaces found"}}));
}

}  // namespace
}  // namespace vekagent::utils
