#pragma once

// The start-up bootstrap: program folders, configuration and the log.

#include <memory>
#include <optional>
#include <string>

#include "agent_error/agent_error.h"
#include "base/result.h"
#include "config/config.h"
#include "log/writer.h"
#include "service/stop_signal.h"
#include "service/windows_service_guard.h"

namespace vekagent::service {

// What the bootstrap hands back to the run loop.
struct Bootstrapped {
  std::unique_ptr<StopSignal> stop_signal;
  std::shared_ptr<const config::Config> config;
  // Two references to the one log writer: the run loop logs the agent's end between their
  // releases, and the last release writes out every queued line.
  std::shared_ptr<log::LogWriterGuard> log_guard;
  std::shared_ptr<log::LogWriterGuard> last_log_guard;
  std::optional<WindowsServiceGuard> service_guard;
};

// Resolves the folders, loads the configuration with them (`config_path`, else agent.conf in
// the conf folder), opens agent.log with the configured level and logs the configuration at DEBUG.
// On failure the stop signal and then the service guard are released before the error is
// returned, so a service is reported stopped first.
Result<Bootstrapped, agent_error::AgentError> init_config_and_logging(std::unique_ptr<StopSignal> stop_signal,
                                                               std::optional<WindowsServiceGuard> service_guard,
                                                               const std::optional<std::string>& config_path);

}  // namespace vekagent::service
