#pragma once

// What the broker learns about the display server's endpoints: one endpoint standing for
// the whole server, and every endpoint as a broker record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "broker/records.h"
#include "vek/tool_records.h"

namespace vekagent::broker {

struct ServerEndpoint {
  std::optional<std::string> web_url_path;  // of the first HTTP endpoint
  std::optional<uint16_t> port;             // of the first HTTP endpoint
  std::optional<uint16_t> port_udp;         // the `port` of the first QUIC endpoint

  friend bool operator==(const ServerEndpoint&, const ServerEndpoint&) = default;
};

// The first endpoint whose protocol is exactly "http", with the port of the first one whose
// protocol is exactly "quic"; none without a list or without an HTTP endpoint.
std::optional<ServerEndpoint> pick_server_endpoint(const std::optional<std::vector<vek::Endpoint>>& endpoints);

// One broker record per endpoint, in order; the UDP port is not carried.
std::vector<VekEndpoint> to_vek_endpoint(std::vector<vek::Endpoint> endpoints);

}  // namespace vekagent::broker
