#pragma once

// The server-information report: the display server's endpoints and sessions and the host's
// facts, gathered afresh for every update tick and written as one sessionsUpdateRequest.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent_error/agent_error.h"
#include "base/result.h"
#include "broker/records.h"
#include "host/host.h"
#include "requests/agent_context.h"

namespace vekagent::agent {

// The report's text, or the error that keeps this tick's report from being sent: VekError
// when the tool fails for any reason but a stopped display server. `host` is the session's,
// whose collector is refreshed; the session keeps it until the report has ended.
boost::asio::awaitable<Result<std::string, agent_error::AgentError>> build_server_report(
    requests::AgentContext context, std::vector<broker::Tag> tags, host::Host& host);

}  // namespace vekagent::agent
