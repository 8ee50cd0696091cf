#pragma once

// The running service's side of the service controller: the guard that reports the service
// running while it lives, the control handler, and the service's end, which reports it stopped.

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

// The service-specific exit code of each error that ends the service (the README lists them);
// a stop, which ends the agent with Aborted, and a success report none.
enum class ServiceExitCode : std::uint32_t {
  FoldersUnavailable = 1,       // DirsInitialziationError
  ConfigurationUnreadable = 2,  // AgentConfigurationError
  InputOutputFailed = 3,        // StdIOError: the log file, the runtime, a task that failed
  ServiceControlFailed = 4,     // WindowsServiceError
  StopNotPassedOn = 5,          // MPSCError
  DisplayServerError = 6,       // VekError, an unsupported display server among them
  InvalidJson = 7,              // Json
};

// The stopped status for the way the agent ended: Win32 exit code 0 for a success or a stop,
// else ERROR_SERVICE_SPECIFIC_ERROR with the error's ServiceExitCode.
platform::ServiceStatus stopped_status(const Result<void, agent_error::AgentError>& result);

// The last word of the service to the controller: once a service has reported stopped, the
// controller may end its process at any time, so the stopped report waits until everything else
// is done, the log's last line written out included. The guard leaves its status handle here.
class ServiceEnd {
 public:
  void keep_status(std::unique_ptr<platform::ServiceStatusHandle> status) { status_ = std::move(status); }
  // Reports the stopped status of `result` where a guard left its handle; nothing where none
  // was registered. A failure goes to standard error: the log is closed by then.
  void report_stopped(const Result<void, agent_error::AgentError>& result);

 private:
  std::unique_ptr<platform::ServiceStatusHandle> status_;
};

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
  // service running. When that report fails, the status handle goes to `end` all the same, so
  // that the service is reported stopped at its end.
  static Result<WindowsServiceGuard, agent_error::AgentError> create(platform::ServiceControllerConnection& controller,
                                                                     StopSender stop_sender, ServiceEnd& end);

  WindowsServiceGuard(WindowsServiceGuard&&) noexcept = default;
  WindowsServiceGuard& operator=(WindowsServiceGuard&&) = delete;
  // Disarms the control handler's stop sender and leaves the status handle to the service's
  // end, which reports the service stopped last of all.
  ~WindowsServiceGuard();

 private:
  WindowsServiceGuard(std::unique_ptr<platform::ServiceStatusHandle> status,
                      std::shared_ptr<ServiceControlContext> control, ServiceEnd& end);
  std::unique_ptr<platform::ServiceStatusHandle> status_;
  std::shared_ptr<ServiceControlContext> control_;
  ServiceEnd* end_;
};

}  // namespace vekagent::service
