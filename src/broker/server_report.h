#pragma once

// The broker's server record made from the host's facts, the display server's endpoints and
// the session's tags: the one place where a host fact becomes a member of the report.

#include <optional>
#include <string>
#include <vector>

#include "broker/records.h"
#include "host/facts.h"
#include "vek/tool_records.h"

namespace vekagent::broker {

// What the report names beside the host's facts.
struct ServerDescription {
  std::string server_id;  // the server identity's id
  vek::Version tool_version;
  std::optional<std::vector<vek::Endpoint>> endpoints;  // absent when the display server is not running
  std::vector<Tag> tags;
};

// "READY" with the first HTTP endpoint's port and path when there is one, else "MAINTENANCE";
// memory in the broker's unit; the processors' figures and loads as text.
VekServer to_vek_server(host::HostFacts facts, ServerDescription server);

}  // namespace vekagent::broker
