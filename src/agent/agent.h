#pragma once

// The agent's entry, which the run loop polls until it ends.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "agent/abort_channel.h"
#include "agent/agent_error.h"
#include "base/result.h"
#include "config/config.h"

namespace vekagent::agent {

// Runs the agent on the shared configuration, which it keeps while it runs. Ends with
// Aborted once `abort` yields a text or closes.
boost::asio::awaitable<Result<void, AgentError>> start_agent(std::shared_ptr<const config::Config> config,
                                                             AbortReceiver abort);

}  // namespace vekagent::agent
