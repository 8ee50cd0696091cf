#include "service/windows_service_guard.h"

#include <string_view>
#include <utility>

#include "log/log.h"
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

WindowsServiceGuard::WindowsServiceGuard(std::unique_ptr<platform::ServiceStatusHandle> status,
                                         std::shared_ptr<ServiceControlContext> control)
    : status_(std::move(status)), control_(std::move(control)) {}

Result<WindowsServiceGuard, agent_error::AgentError> WindowsServiceGuard::create(
    platform::ServiceControllerConnection& controller, StopSender stop_sender) {
  LOG_INFO(kGuardLogTarget, "constructing WindowsServiceGuard");
  auto context = std::make_shared<ServiceControlContext>(std::move(stop_sender));
  auto status = controller.register_control_handler(
      kServiceName,
      [context](std::uint32_t control, std::uint32_t, void*) { return service_control_handler(control, *context); });
  if (!status) return unexpected(service_failure(status.error()));
  if (auto reported = (*status)->set_status(kRunningStatus); !reported) {
    WindowsServiceGuard reports_stopped(std::move(*status), std::move(context));
    return unexpected(service_failure(reported.error()));
  }
  return WindowsServiceGuard(std::move(*status), std::move(context));
}

WindowsServiceGuard::~WindowsServiceGuard() {
  if (!status_) return;  // moved from
  control_->disarm();
  LOG_INFO(kGuardLogTarget, "dropping WindowsServiceGuard");
  if (auto reported = status_->set_status(kStoppedStatus); !reported) {
    LOG_ERROR(kGuardLogTarget, "Error when stopping service: {}", platform::ServiceControlError{reported.error()}.display());
  }
}

}  // namespace vekagent::service
