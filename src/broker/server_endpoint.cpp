/*
 * Picks the display server's endpoint that stands for the whole server and converts every endpoint
 * into the broker's record; the pick reads the list in place, while the conversion takes its own
 * copy and moves the strings out of it.
 */
#include "broker/server_endpoint.h"

#include <algorithm>
#include <utility>

namespace vekagent::broker {
namespace {

const vek::Endpoint* first_with_protocol(const std::vector<vek::Endpoint>& endpoints, std::string_view protocol) {
  const auto found = std::find_if(endpoints.begin(), endpoints.end(),
                                  [&](const vek::Endpoint& endpoint) { return endpoint.protocol == protocol; });
  // The pointer aims into `endpoints`, so it stays valid only while that vector lives unchanged;
  // matching is exact and case-sensitive.
  return found == endpoints.end() ? nullptr : &*found;
}

}  // namespace

std::optional<ServerEndpoint> pick_server_endpoint(const std::optional<std::vector<vek::Endpoint>>& endpoints) {
  if (!endpoints) return std::nullopt;
  const vek::Endpoint* http = first_with_protocol(*endpoints, "http");
  if (http == nullptr) return std::nullopt;
  const vek::Endpoint* quic = first_with_protocol(*endpoints, "quic");
  // E.g. [quic 8443, http 8443 "/x"] gives {"/x", 8443, 8443}; order only matters among endpoints
  // of the same protocol.
  return ServerEndpoint{http->web_url_path, http->port, quic != nullptr ? quic->port : std::nullopt};
}

std::vector<VekEndpoint> to_vek_endpoint(std::vector<vek::Endpoint> endpoints) {
  std::vector<VekEndpoint> converted;
  converted.reserve(endpoints.size());
  for (vek::Endpoint& endpoint : endpoints) {
    VekEndpoint record;
    record.ip_address = std::move(endpoint.address);
    if (endpoint.port) record.port = *endpoint.port;
    record.protocol = std::move(endpoint.protocol);
    record.web_url_path = std::move(endpoint.web_url_path);
    converted.push_back(std::move(record));
  }
  return converted;
}

}  // namespace vekagent::broker
