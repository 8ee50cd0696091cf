#pragma once

// The service-management commands of the command line: install, stop and uninstall.

#include <filesystem>
#include <string>
#include <string_view>

#include "agent_error/agent_error.h"
#include "base/result.h"

namespace vekagent::service {

inline constexpr std::string_view kServiceName = "VekDaridudAzudiviDuzavService";

// The command line the controller runs for the service: the executable, a space and `start`,
// each quoted wherever a reader of the image path could take a character for a separator.
std::string service_image_path(const std::filesystem::path& executable);

// Creates the service (automatic start, the system's account) without starting it.
Result<void, agent_error::AgentError> install_service();

// Asks a running service to stop and returns at once; a stopped service is left alone.
Result<void, agent_error::AgentError> stop_service();

// Deletes the service without stopping it.
Result<void, agent_error::AgentError> uninstall_service();

// A failed call to the service controller as the agent reports it.
agent_error::AgentError service_failure(OsError error);

}  // namespace vekagent::service
