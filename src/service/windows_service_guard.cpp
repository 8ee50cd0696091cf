/*
 * Connects the service controller and the run loop. The control handler registered by
 * WindowsServiceGuard::create shares a ServiceControlContext with the guard and turns a stop
 * control into a StopSender post. The guard reports running, and on destruction it disarms the
 * context and leaves the status handle with ServiceEnd. ServiceEnd::report_stopped then sends the
 * final stopped status, with an exit code chosen from the agent's error.
 */
#include "service/windows_service_guard.h"

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "log/log.h"
#include "platform/console_output.h"
#include "service/log_target.h"
#include "service/service_commands.h"

namespace vekagent::service {

void ServiceControlContext::send_stop() {
  // The handler may call this from a thread other than the one that calls disarm, so both take the
  // mutex.
  const std::lock_guard lock(mutex_);
  // A run loop that is gone has asked the agent to end already; the stop needs nothing more.
  if (stop_sender_) stop_sender_->send();
}

void ServiceControlContext::disarm() {
  const std::lock_guard lock(mutex_);
  // Dropping the sender ends the stream; a later stop control then finds no sender and does
  // nothing.
  stop_sender_.reset();
}

namespace {

// The code of each error that can end the service; a stop's own end has none.
using AgentError = agent_error::AgentError;
using ExitCode = std::optional<ServiceExitCode>;
ExitCode exit_code_of(const AgentError::DirsInitialziationError&) { return ServiceExitCode::FoldersUnavailable; }
ExitCode exit_code_of(const AgentError::AgentConfigurationError&) { return ServiceExitCode::ConfigurationUnreadable; }
ExitCode exit_code_of(const AgentError::StdIOError&) { return ServiceExitCode::InputOutputFailed; }
ExitCode exit_code_of(const AgentError::WindowsServiceError&) { return ServiceExitCode::ServiceControlFailed; }
ExitCode exit_code_of(const AgentError::MPSCError&) { return ServiceExitCode::StopNotPassedOn; }
ExitCode exit_code_of(const AgentError::VekError&) { return ServiceExitCode::DisplayServerError; }
ExitCode exit_code_of(const AgentError::Json&) { return ServiceExitCode::InvalidJson; }
// An abort is reported as a plain stop with no error code.
ExitCode exit_code_of(const AgentError::Aborted&) { return std::nullopt; }

}  // namespace

std::uint32_t service_control_handler(std::uint32_t control, ServiceControlContext& context) {
  switch (control) {
    case platform::kServiceControlStop:
      context.send_stop();
      return platform::kNoError;
    case platform::kServiceControlInterrogate:
      // Interrogate is accepted with no action.
      return platform::kNoError;
    default:
      return platform::kErrorCallNotImplemented;
  }
}

platform::ServiceStatus stopped_status(const Result<void, agent_error::AgentError>& result) {
  platform::ServiceStatus stopped{platform::kServiceWin32OwnProcess, platform::ServiceState::Stopped, 0, 0, 0, 0, 0};
  if (result) return stopped;
  // std::visit needs an exit_code_of overload for every alternative, so a new kind of error will
  // not compile until it gets one above.
  const auto code = std::visit([](const auto& error) { return exit_code_of(error); }, result.error().variant());
  if (code) {
    // E.g. a configuration error reports the service-specific marker, with
    // ConfigurationUnreadable's number as the specific code.
    stopped.win32_exit_code = platform::kErrorServiceSpecificError;
    stopped.service_specific_exit_code = static_cast<std::uint32_t>(*code);
  }
  return stopped;
}

void ServiceEnd::report_stopped(const Result<void, agent_error::AgentError>& result) {
  // No handle was left here, as when registration failed, or the report has been made already.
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
    // Built only to be destroyed: its destructor hands the handle to end, so service_main can
    // still report the stop.
    const WindowsServiceGuard reports_stopped_at_the_end(std::move(*status), std::move(context), end);
    return unexpected(service_failure(reported.error()));
  }
  return WindowsServiceGuard(std::move(*status), std::move(context), end);
}

WindowsServiceGuard::~WindowsServiceGuard() {
  if (!status_) return;  // moved from
  // Disarmed before the handle moves on, so any later stop control is dropped.
  control_->disarm();
  LOG_INFO(kGuardLogTarget, "dropping WindowsServiceGuard");
  end_->keep_status(std::move(status_));
}

}  // namespace vekagent::service
