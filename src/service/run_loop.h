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

class ServiceEnd;

struct ConsoleMode {};
struct ServiceMode {
  platform::ServiceControllerConnection& controller;
  ServiceEnd& end;  // where the service guard leaves its status handle for the stopped report
};
using RunMode = std::variant<ConsoleMode, ServiceMode>;

// `vek-agent exec`: runs the agent in the console until it ends or is interrupted. Its
// result has been logged by then; the caller reports it on standard error.
AgentResult run_in_console(std::optional<std::string> config_path);

// The service's main function: runs the agent as the service with the default configuration,
// then reports the service stopped with the exit code of the agent's result, last of all. The
// result itself has been reported by then (on standard error, or in the log).
void service_main(platform::ServiceControllerConnection& controller);

}  // namespace vekagent::service
