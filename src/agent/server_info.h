#pragma once

// The server-information report: the display server's endpoints and sessions and the host's
// facts, gathered afresh for every update tick and written as one sessionsUpdateRequest.

#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/agent_error.h"
#include "broker/records.h"
#include "base/result.h"
#include "vek/tool_records.h"

namespace vekagent::host {
class Host;
}

namespace vekagent::agent {

// What the broker session lends one report. The session awaits the report before it does
// anything else, so the host it refers to outlives the report.
struct ServerInfoInputs {
  std::filesystem::path tool;  // the display server's tool
  vek::Version tool_version;
  std::string server_id;  // the server identity's id
  std::vector<broker::Tag> tags;  // the session's current tag list
  host::Host& host;  // the session's host facts; its collector is refreshed
};

// The report's text, or the error that keeps this tick's report from being sent: VekError
// when the tool fails for any reason but a stopped display server.
boost::asio::awaitable<Result<std::string, AgentError>> send_server_info(ServerInfoInputs inputs);

}  // namespace vekagent::agent
