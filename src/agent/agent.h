#pragma once

// The agent's entry, which the run loop polls until it ends: the display server's version
// check, the server identity, then one broker session after another.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/abort_channel.h"
#include "agent/environment.h"
#include "agent_error/agent_error.h"
#include "base/result.h"
#include "config/config.h"
#include "vek/tool_records.h"
#include "vek/vek_error.h"

namespace vekagent::agent {

// Runs the agent on the shared configuration, which it keeps while it runs. Ends with
// Aborted once `abort` yields a text or closes, or with the error of its start-up checks;
// never with success. File work, transfers and name resolution run on `blocking`.
boost::asio::awaitable<Result<void, agent_error::AgentError>> start_agent(std::shared_ptr<const config::Config> config,
                                                                         AbortReceiver abort,
                                                                         boost::asio::any_io_executor blocking);

// What the agent reaches on the real host: the display server's tool, the broker's
// connector, the host, the steady clock and the system's random source.
std::shared_ptr<AgentEnvironment> host_environment(boost::asio::any_io_executor blocking);

// start_agent on the given environment.
boost::asio::awaitable<Result<void, agent_error::AgentError>> run_agent(std::shared_ptr<const config::Config> config,
                                                                       AbortReceiver abort,
                                                                       std::shared_ptr<AgentEnvironment> env);

// The oldest display server the agent works with is 2020.2, whatever the revision.
Result<vek::Version, vek::VekError> check_vek_version(Result<vek::Version, vek::VekError> reported);

}  // namespace vekagent::agent
