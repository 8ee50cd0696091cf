#pragma once

// One broker session: connect (while watching for a stop), the connection handshake, the
// host facts, the first tags read, then the event loop over broker frames, finished
// requests, the three interval timers, finished tags refreshes and clean-up passes, and the
// stop, until the connection ends or a stop comes.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/abort_channel.h"
#include "agent/agent_error.h"
#include "agent/session_clock.h"
#include "agent/session_error.h"
#include "broker/records.h"
#include "config/config.h"
#include "connector/websocket.h"
#include "base/result.h"
#include "vek/tool_records.h"
#include "vek/vek_error.h"

namespace vekagent::agent {

// What start_agent found and hands to every session.
struct SessionInputs {
  std::filesystem::path tool_path;
  vek::Version tool_version;
  std::string server_id;
  std::shared_ptr<const config::Config> config;
};

// What a finished request yields: the response text, nothing to answer, or an error.
using RequestOutcome = Result<std::optional<std::string>, AgentError>;

// The work a session hands out: requests, reports, tags and host facts. One per session,
// made once the connection is open; it keeps the session's host facts.
class SessionWork {
 public:
  virtual ~SessionWork() = default;
  // Cloud facts and DNS name, once per session; failures leave a fact absent.
  virtual boost::asio::awaitable<void> collect_host_facts() = 0;
  // Carries out one text frame of the broker.
  virtual boost::asio::awaitable<RequestOutcome> process_request(std::string text) = 0;
  // The server-information report, as the text of the message to send.
  virtual boost::asio::awaitable<Result<std::string, AgentError>> server_info(std::vector<broker::Tag> tags) = 0;
  // Reads the tag files afresh.
  virtual boost::asio::awaitable<std::vector<broker::Tag>> refresh_tags() = 0;
};

using Connect = std::function<boost::asio::awaitable<Result<connector::BrokerHalves, connector::ConnectorError>>(
    std::shared_ptr<const config::Config> config, std::string server_id)>;
using MakeSessionWork = std::function<std::shared_ptr<SessionWork>(const SessionInputs&)>;

// What the agent core reaches outside itself. Production wiring comes from
// host_environment() (agent.h); tests put their own clock, random source, connector and work in.
struct AgentEnvironment {
  boost::asio::any_io_executor blocking;  // file work
  std::shared_ptr<Clock> clock;
  UniformRandom random;
  Connect connect;
  MakeSessionWork make_work;
  std::chrono::milliseconds connection_response_limit{2000};

  // Start-up: the tool's `version --json`, the host's name and address.
  std::function<boost::asio::awaitable<Result<vek::Version, vek::VekError>>(std::filesystem::path tool)> get_version;
  std::function<std::string()> host_name;
  std::function<std::string()> ip_address;
};

// Runs one session to its end. `abort` is lent for the session's whole life (the only caller
// awaits at once); a text queued in it and not taken stays queued.
boost::asio::awaitable<SessionError> run_broker_session(SessionInputs inputs, std::shared_ptr<AgentEnvironment> env,
                                                         AbortReceiver& abort);

}  // namespace vekagent::agent
