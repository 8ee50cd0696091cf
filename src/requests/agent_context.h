#pragma once

// What the agent settles once at its start and every broker session, request and report
// works with: each takes its own copy, so none shares mutable state with another.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "config/config.h"
#include "vek/tool_records.h"

namespace vekagent::requests {

// The pause between a successful create-session and the describe-session that reads the new
// session back.
inline constexpr std::chrono::milliseconds kDescribeSessionDelay{2000};

struct AgentContext {
  std::filesystem::path tool;  // the display server's tool
  vek::Version tool_version;
  std::string server_id;  // the server identity's id
  std::shared_ptr<const config::Config> config;
  boost::asio::any_io_executor blocking;  // the pool for file work and transfers
  std::chrono::milliseconds describe_session_delay = kDescribeSessionDelay;
};

}  // namespace vekagent::requests
