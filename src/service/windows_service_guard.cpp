#include "service/windows_service_guard.h"

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "log/log.h"
#include "platform/console_output.h"
#include "service/log_target.h"
#include "service/service_commands.h"

namespace vekagent::service {

void ServiceControlContext::send_stop() {
  const std::lock_guard lock(mutex_);
  // A run loop that is gone has asked the agent to end already; the stop needs nothing more.
  if (stop_sender_) stop_sender_->send();
}

void ServiceControlContext::disarm() {
  const std::lock_guard lock(mutex_);
  stop_sender_.reset();
}

std::uint32_t service_control_handler(std::uint32_t control, ServiceControlContext& context) {
  switch (control) {
    case platform::kServiceControlStop:
      context.send_stop();
      return platform::kNoError;
    case platform::kServiceControlInterrogate:
      return platform::kNoError;
    default:
      return platform::kErrorCallNotImplemented;
  }
}

platform::ServiceStatus stopped_status(const Result<void, agent_error::AgentError>& result) {
  using E = agent_error::AgentError;
  const auto code = [](const E::Variant& error) -> std::optional<ServiceExitCode> {
    return std::visit(
        [](const auto& end) -> std::optional<ServiceExitCode> {
          using End = std::decay_t<decltype(end)>;
          if constexpr (std::is_same_v<End, E::DirsInitialziationError>) return ServiceExitCode::FoldersUnavailable;
          if constexpr (std::is_same_v<End, E::AgentConfigurationError>) return ServiceExitCode::ConfigurationUnreadable;
          if constexpr (std::is_same_v<End, E::StdIOError>) return ServiceExitCode::InputOutputFailed;
          if constexpr (std::is_same_v<End, E::WindowsServiceError>) return ServiceExitCode::ServiceControlFailed;
          if constexpr (std::is_same_v<End, E::MPSCError>) return ServiceExitCode::StopNotPassedOn;
          if constexpr (std::is_same_v<End, E::VekError>) return ServiceExitCode::DisplayServerError;
          if constexpr (std::is_same_v<End, E::Json>) return ServiceExitCode::InvalidJson;
          return std::nullopt;  // Aborted: the stop's own end
        },
        error);
  };
  platform::ServiceStatus stopped{platform::kServiceWin32OwnProcess, platform::ServiceState::Stopped, 0, 0, 0, 0, 0};
  if (const auto failed = result ? std::nullopt : code(result.error().variant())) {
    stopped.win32_exit_code = platform::kErrorServiceSpecificError;
    stopped.service_specific_exit_code = static_cast<std::uint32_t>(*failed);
  }
  return stopped;
}

void ServiceEnd::report_stopped(const Result<void, agent_error::AgentError>& result) {
  if (!status_) return;
  if (auto reported = status_->set_status(stopped_status(result)); !reported) {
    platform::write_to_stderr(fmt::format("Error when stopping service: {}\n",
                                          platform::ServiceControlError{reported.error()}.display()));
  }
  status_.reset();
}

WindowsServiceGuard::WindowsServiceGuard(std::unique_ptr<platform::ServiceStatusHandle> status,
                                         std::shared_ptr<ServiceControlContext> control, ServiceEnd& end)
    : status_(std::move(status)), control_(std::move(control)), end_(&end) {}

Result<WindowsServiceGuard, agent_error::AgentError> WindowsServiceGuard::create(
    platform::ServiceControllerConnection& controller, StopSender stop_sender, ServiceEnd& end) {
  LOG_INFO(kGuardLogTarget, "constructing WindowsServiceGuard");
  auto context = std::make_shared<ServiceControlContext>(std::move(stop_sender));
  auto status = controller.register_control_handler(
      kServiceName,
      [context](std::uint32_t control, std::uint32_t, void*) { return service_control_handler(control, *context); });
  if (!status) return unexpected(service_failure(status.error()));
  if (auto reported = (*status)->set_status(kRunningStatus); !reported) {
    const WindowsServiceGuard reports_stopped_at_the_end(std::move(*status), std::move(context), end);
    return unexpected(service_failure(reported.error()));
  }
  return WindowsServiceGuard(std::move(*status), std::move(context), end);
}

WindowsServiceGuard::~WindowsServiceGuard() {
  if (!status_) return;  // moved from
  control_->disarm();
  LOG_INFO(kGuardLogTarget, "dropping WindowsServiceGuard");
  end_->keep_status(std::move(status_));
}

}  // namespace vekagent::service
