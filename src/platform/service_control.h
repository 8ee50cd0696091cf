#pragma once

// The service controller: creating, stopping and deleting the agent's service, and the link
// that a running service keeps to the controller (its control handler and status reports).
//
// Errors carry the controller's own numbering (5 access denied, 1060 no such service,
// 1063 not started by the controller, 1073 service exists), whatever system runs the agent.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/os_error.h"
#include "base/result.h"

namespace vekagent::platform {

inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorServiceDoesNotExist = 1060;
inline constexpr int kErrorFailedServiceControllerConnect = 1063;
inline constexpr int kErrorServiceExists = 1073;

// Answers of a control handler.
inline constexpr std::uint32_t kNoError = 0;
inline constexpr std::uint32_t kErrorCallNotImplemented = 120;

// The Win32 exit code of a service that ended with an error of its own, carried by its
// service-specific exit code.
inline constexpr std::uint32_t kErrorServiceSpecificError = 1066;

// Control codes the controller sends.
inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlInterrogate = 4;

// Access rights asked of the controller and of one service.
inline constexpr std::uint32_t kManagerConnect = 0x0001;
inline constexpr std::uint32_t kManagerCreateService = 0x0002;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceStop = 0x0020;
inline constexpr std::uint32_t kServiceDelete = 0x10000;

enum class ServiceState : std::uint32_t {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
};

inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceAcceptStop = 0x1;

// The status a running service reports to the controller.
struct ServiceStatus {
  std::uint32_t service_type;
  ServiceState current_state;
  std::uint32_t controls_accepted;
  std::uint32_t win32_exit_code;
  std::uint32_t service_specific_exit_code;
  std::uint32_t checkpoint;
  std::uint32_t wait_hint;
  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

// A service of its own process that the controller starts at boot and runs as the system's
// own account, with normal error control.
struct ServiceDefinition {
  std::string name;
  std::string display_name;
  // The command line the controller runs, its words quoted by the Windows argument rules.
  std::string image_path;
};

class Service;

// An open connection to the local service controller; closed when dropped.
class ServiceManager {
 public:
  static Result<ServiceManager, OsError> open(std::uint32_t access);
  ServiceManager(ServiceManager&&) noexcept;
  ServiceManager& operator=(ServiceManager&&) noexcept;
  ~ServiceManager();

  // Creates the service; it is not started.
  Result<void, OsError> create_service(const ServiceDefinition& definition) const;
  Result<Service, OsError> open_service(std::string_view name, std::uint32_t access) const;

 private:
  struct Handle;
  explicit ServiceManager(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// One installed service, opened with the rights that `open_service` was given; closed when
// dropped.
class Service {
 public:
  Service(Service&&) noexcept;
  Service& operator=(Service&&) noexcept;
  ~Service();

  Result<ServiceState, OsError> query_state() const;
  // Asks the service to stop and returns without waiting for it.
  Result<void, OsError> send_stop_control() const;
  // Deletes the service; a running one goes on running until it stops.
  Result<void, OsError> remove() const;

 private:
  struct Handle;
  friend class ServiceManager;
  explicit Service(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// Called with the control code, event type and event data of each control the controller
// sends; answers with the controller's error code (0 for success).
using ServiceControlHandler = std::function<std::uint32_t(std::uint32_t control, std::uint32_t event_type,
                                                          void* event_data)>;

// Where a running service reports its status; given by the handler registration.
class ServiceStatusHandle {
 public:
  virtual ~ServiceStatusHandle() = default;
  virtual Result<void, OsError> set_status(const ServiceStatus& status) = 0;
};

// What a running service is given by the dispatcher to talk to the controller.
class ServiceControllerConnection {
 public:
  virtual ~ServiceControllerConnection() = default;
  // Registers the handler for the named service; it stays registered until the process
  // ends. On failure the handler is released at once.
  virtual Result<std::unique_ptr<ServiceStatusHandle>, OsError> register_control_handler(
      std::string_view service_name, ServiceControlHandler handler) = 0;
};

// The service's main function; the controller's start parameters are not passed on.
using ServiceMain = std::function<void(ServiceControllerConnection& controller)>;

// Connects this process to the controller as the named service: runs `service_main` on a
// thread of its own and delivers the controller's controls to the registered handler on
// the calling thread. Returns once the service's main function has returned, so that what it does
// after reporting the service stopped is not cut short, with the status the process is to end
// with: 0 where the controller keeps the exit code the service reported (Windows); where the
// process's own status tells the service manager how the service ended (systemd), the
// service-specific exit code of a service-specific error, 1 for any other error or for a service
// that never reported itself stopped, and 0 for a clean stop. Fails with 1063 when the process
// was not started by the controller.
Result<int, OsError> run_service_dispatcher(std::string_view service_name, ServiceMain service_main);

}  // namespace vekagent::platform
