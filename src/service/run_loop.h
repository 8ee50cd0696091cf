#pragma once

// The run loop: the runtime, the stop source, the bootstrap, the agent, and the end of the
// process in a fixed order. Its asynchronous parts are in run_loop_parts.h.

#include <optional>
#include <string>
#include <variant>

#include "agent_error/agent_error.h"
#include "base/result.h"
#include "platform/service_control.h"

namespace vekagent::service {

using AgentResult = Result<void, agent_error::AgentError>;

struct ConsoleMode {};
struct ServiceMode {
  platform::ServiceControllerConnection& controller;
};
using RunMode = std::variant<ConsoleMode, ServiceMode>;

// `vek-agent exec`: runs the agent in the console until it ends or is interrupted. Its
// result has been logged by then; the caller reports it on standard error.
AgentResult run_in_console(std::optional<std::string> config_path);

// The service's main function: runs the agent as the service with the default configuration.
// Its result has been reported by then (on standard error, or in the log), so it is dropped.
void service_main(platform::ServiceControllerConnection& controller);

}  // namespace vekagent::service
