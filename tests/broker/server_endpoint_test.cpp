/*
 * Checks pick_server_endpoint, which reduces an optional list of vek::Endpoint to the one
 * ServerEndpoint standing for the server. Also checks to_vek_endpoint, which converts that list
 * for the broker report. Selection cases feed one parameterized test, and PrintTo makes gtest show
 * each case by name.
 */
#include "broker/server_endpoint.h"

#include <gtest/gtest.h>

namespace vekagent::broker {
namespace {

// Fills vek::Endpoint positionally as port, port_udp, path and protocol, leaving the fifth member
// absent.
vek::Endpoint endpoint(std::optional<std::string> protocol, std::optional<uint16_t> port,
                  std::optional<uint16_t> port_udp = std::nullopt, std::optional<std::string> path = std::nullopt) {
  return vek::Endpoint{port, port_udp, std::move(path), std::move(protocol), std::nullopt};
}

struct Selection {
  std::string name;
  std::optional<std::vector<vek::Endpoint>> endpoints;
  std::optional<ServerEndpoint> selected;
};
void PrintTo(const Selection& s, std::ostream* out) { *out << s.name; }

class PickServerEndpoint : public ::testing::TestWithParam<Selection> {};

// Path and port come from the first endpoint whose protocol is exactly "http". The third value is
// the port, not port_udp, of the first exactly "quic" endpoint. With no http endpoint the result
// is nullopt, and the input list must be left unchanged.
TEST_P(PickServerEndpoint, FirstHttpWithTheFirstQuicPort) {
  const auto endpoints = GetParam().endpoints;
  EXPECT_EQ(pick_server_endpoint(endpoints), GetParam().selected);
  EXPECT_EQ(endpoints, GetParam().endpoints);
}

using List = std::vector<vek::Endpoint>;

// In QuicWithoutPort the only quic endpoint has just a UDP port, so the quic value is absent. In
// FirstQuicCounts, a later quic endpoint with a port is not used.
INSTANTIATE_TEST_SUITE_P(
    Cases, PickServerEndpoint,
    ::testing::Values(
        Selection{"NoList", std::nullopt, std::nullopt},
        Selection{"Empty", List{}, std::nullopt},
        Selection{"OnlyQuic", List{endpoint("quic", 4000)}, std::nullopt},
        Selection{"QuicPortNotUdpPort", List{endpoint("quic", 4000, 5000), endpoint("http", 8443, {}, "/vek")},
                  ServerEndpoint{"/vek", 8443, 4000}},
        Selection{"QuicWithoutPort", List{endpoint("http", 8443), endpoint("quic", {}, 4000)},
                  ServerEndpoint{std::nullopt, 8443, std::nullopt}},
        Selection{"FirstQuicCounts", List{endpoint("quic", {}), endpoint("quic", 4001), endpoint("http", 1)},
                  ServerEndpoint{std::nullopt, 1, std::nullopt}},
        Selection{"FirstHttpWins", List{endpoint("http", 8443, {}, "/a"), endpoint("http", 9443, {}, "/b")},
                  ServerEndpoint{"/a", 8443, std::nullopt}},
        Selection{"HttpWithoutPortOrPath", List{endpoint("http", {})}, ServerEndpoint{}},
        Selection{"ExactProtocolsOnly",
                  List{endpoint("HTTP", 1), endpoint("https", 2), endpoint("http ", 3), endpoint("quic ", 4),
                       endpoint(std::nullopt, 5)},
                  std::nullopt}));

TEST(ToVekEndpoint, MapsEveryEndpointInOrder) {
  List endpoints{vek::Endpoint{8443, 8443, "/vek", "http", "10.0.0.5"}, vek::Endpoint{}, endpoint("quic", 65535, 1)};
  const std::vector<VekEndpoint> expected{
      VekEndpoint{"10.0.0.5", 8443, "http", "/vek"},
      VekEndpoint{},
      VekEndpoint{std::nullopt, 65535, "quic", std::nullopt},
  };
  // The fifth vek::Endpoint member becomes the VekEndpoint's first member, port_udp is dropped,
  // and order is kept.
  EXPECT_EQ(to_vek_endpoint(std::move(endpoints)), expected);
  EXPECT_TRUE(to_vek_endpoint({}).empty());
}

}  // namespace
}  // namespace vekagent::broker
