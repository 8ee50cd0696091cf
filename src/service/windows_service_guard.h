#pragma once

// The running service's side of the service controller: the guard that reports the service
// running while it lives and stopped when it is dropped, and the control handler.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "agent_error/agent_error.h"
#include "base/result.h"
#include "platform/service_control.h"
#include "service/stop_signal.h"

namespace vekagent::service {

inline constexpr platform::ServiceStatus kRunningStatus{platform::kServiceWin32OwnProcess,
                                                         platform::ServiceState::Running,
                                                         platform::kServiceAcceptStop, 0, 0, 0, 0};
inline constexpr platform::ServiceStatus kStoppedStatus{platform::kServiceWin32OwnProcess,
                                                         platform::ServiceState::Stopped, 0, 0, 0, 0, 0};

// What the registered control handler owns for as long as the registration lasts, which is
// longer than the run loop: the guard disarms the stop sender when it goes, under the lock
// the handler takes too, so no stop is posted towards a runtime that is being torn down.
class ServiceControlContext {
 public:
  explicit ServiceControlContext(StopSender stop_sender) : stop_sender_(std::move(stop_sender)) {}

  // Posts a stop unless disarmed.
  void send_stop();
  void disarm();

 private:
  std::mutex mutex_;
  std::optional<StopSender> stop_sender_;
};

// Answers one control of the controller: a stop posts on stop_channel, an interrogation
// needs nothing; every other control is not implemented.
std::uint32_t service_control_handler(std::uint32_t control, ServiceControlContext& context);

class WindowsServiceGuard {
 public:
  // Registers the control handler, which takes over the stop sender, and reports the
  // service running. When that report fails the service is reported stopped again.
  static Result<WindowsServiceGuard, agent_error::AgentError> create(platform::ServiceControllerConnection& controller,
                                                               StopSender stop_sender);

  WindowsServiceGuard(WindowsServiceGuard&&) noexcept = default;
  WindowsServiceGuard& operator=(WindowsServiceGuard&&) = delete;
  // Disarms the control handler's stop sender and reports the service stopped; a failure
  // is logged.
  ~WindowsServiceGuard();

 private:
  WindowsServiceGuard(std::unique_ptr<platform::ServiceStatusHandle> status,
                      std::shared_ptr<ServiceControlContext> control);
  std::unique_ptr<platform::ServiceStatusHandle> status_;
  std::shared_ptr<ServiceControlContext> control_;
};

}  // namespace vekagent::service
