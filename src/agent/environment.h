#pragma once

// What the agent core reaches outside itself. The real host's wiring comes from
// host_environment() (agent.h); tests put their own clock, random source, connector, host
// and work in.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/session_work.h"
#include "base/result.h"
#include "config/config.h"
#include "connector/connector_error.h"
#include "connector/websocket.h"
#include "host/host.h"
#include "requests/agent_context.h"
#include "runtime/clock.h"
#include "runtime/random.h"
#include "vek/tool_records.h"
#include "vek/vek_error.h"

namespace vekagent::agent {

using Connect = std::function<boost::asio::awaitable<Result<connector::BrokerHalves, connector::ConnectorError>>(
    std::shared_ptr<const config::Config> config, std::string server_id)>;
using MakeSessionWork =
    std::function<std::shared_ptr<SessionWork>(const requests::AgentContext&, const host::HostSources&)>;
using GetVersion =
    std::function<boost::asio::awaitable<Result<vek::Version, vek::VekError>>(std::filesystem::path tool)>;

struct AgentEnvironment {
  boost::asio::any_io_executor blocking;  // file work and transfers
  std::shared_ptr<runtime::Clock> clock;
  runtime::UniformRandom random;
  Connect connect;
  MakeSessionWork make_work;
  GetVersion get_version;  // the tool's `version --json`
  host::HostSources host;  // the host's name and address at start and the facts of every session
  std::chrono::milliseconds connection_response_limit{2000};
};

}  // namespace vekagent::agent
