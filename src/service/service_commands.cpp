/*
 * Carries out the service commands through the platform's service manager. Each command opens the
 * manager with only the rights its steps need and opens the service by kServiceName where needed.
 * Any failure of the controller becomes an agent error through service_failure.
 */
#include "service/service_commands.h"

#include "base/path_text.h"
#include "platform/windows_command_line.h"
#include "platform/folders.h"
#include "platform/service_control.h"

namespace vekagent::service {

using agent_error::AgentError;
using platform::Service;
using platform::ServiceControlError;
using platform::ServiceManager;

AgentError service_failure(OsError error) {
  return AgentError(AgentError::WindowsServiceError{ServiceControlError{std::move(error)}});
}

std::string service_image_path(const std::filesystem::path& executable) {
  return platform::windows_argument(utf8_from_path(executable), platform::Quote::WhenUnusual) + " " +
         platform::windows_argument("start", platform::Quote::WhenUnusual);
}

Result<void, AgentError> install_service() {
  // Creating a service needs the create right on top of connecting.
  const auto manager = ServiceManager::open(platform::kManagerConnect | platform::kManagerCreateService);
  if (!manager) return unexpected(service_failure(manager.error()));
  const auto executable = platform::current_executable_path();
  // A failure to find the program's own executable is an I/O error, not a service-control one.
  if (!executable) return unexpected(AgentError(AgentError::StdIOError{executable.error()}));
  // The service's name and its display name are both kServiceName.
  const platform::ServiceDefinition definition{std::string(kServiceName), std::string(kServiceName),
                                               service_image_path(*executable)};
  return manager->create_service(definition).map_error(service_failure);
}

Result<void, AgentError> stop_service() {
  return ServiceManager::open(platform::kManagerConnect)
      .and_then([](const ServiceManager& manager) {
        return manager.open_service(kServiceName, platform::kServiceStop | platform::kServiceQueryStatus);
      })
      .and_then([](const Service& service) -> Result<void, OsError> {
        const auto state = service.query_state();
        if (!state) return unexpected(state.error());
        // Any other state, pending ones included, gets the stop control.
        if (*state == platform::ServiceState::Stopped) return {};
        return service.send_stop_control();
      })
      .map_error(service_failure);
}

Result<void, AgentError> uninstall_service() {
  return ServiceManager::open(platform::kManagerConnect)
      .and_then([](const ServiceManager& manager) { return manager.open_service(kServiceName, platform::kServiceDelete); })
      .and_then([](const Service& service) { return service.remove(); })
      .map_error(service_failure);
}

}  // namespace vekagent::service
