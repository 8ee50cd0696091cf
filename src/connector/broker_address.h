#pragma once

// Where the broker listens, and its HTTPS and WebSocket addresses.

#include <cstdint>
#include <string>
#include <string_view>

namespace vekagent::connector {

struct BrokerAddress {
  std::string host;  // exactly as configured: a name or an address
  uint16_t port;
};

// A broker address from a pattern: every "{address}" becomes the host exactly as configured,
// then every "{port}" the port in decimal.
std::string fill_broker_url(std::string_view pattern, const BrokerAddress& broker);

}  // namespace vekagent::connector
