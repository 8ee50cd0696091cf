// The service control manager of Windows, called directly.

#include "platform/service_control.h"

#include <windows.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/system_errors.h"
#include "platform/windows/wide.h"

namespace vekagent::platform {

struct ServiceManager::Handle {
  explicit Handle(SC_HANDLE opened) : handle(opened) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { CloseServiceHandle(handle); }
  SC_HANDLE handle;
};

struct Service::Handle {
  explicit Handle(SC_HANDLE opened) : handle(opened) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { CloseServiceHandle(handle); }
  SC_HANDLE handle;
};

ServiceManager::ServiceManager(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ServiceManager::ServiceManager(ServiceManager&&) noexcept = default;
ServiceManager& ServiceManager::operator=(ServiceManager&&) noexcept = default;
ServiceManager::~ServiceManager() = default;

Service::Service(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Service::Service(Service&&) noexcept = default;
Service& Service::operator=(Service&&) noexcept = default;
Service::~Service() = default;

Result<ServiceManager, OsError> ServiceManager::open(std::uint32_t access) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, access);
  if (manager == nullptr) return unexpected(last_os_error());
  return ServiceManager(std::make_unique<Handle>(manager));
}

Result<void, OsError> ServiceManager::create_service(const ServiceDefinition& definition) const {
  const std::wstring name = windows::to_wide(definition.name);
  const std::wstring display_name = windows::to_wide(definition.display_name);
  const std::wstring image_path = windows::to_wide(definition.image_path);
  // No access to the new service is asked for: the handle is only closed. No account: it runs
  // as LocalSystem.
  SC_HANDLE service = CreateServiceW(handle_->handle, name.c_str(), display_name.c_str(), 0, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image_path.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
  if (service == nullptr) return unexpected(last_os_error());
  CloseServiceHandle(service);
  return {};
}

Result<Service, OsError> ServiceManager::open_service(std::string_view name, std::uint32_t access) const {
  const std::wstring wide_name = windows::to_wide(name);
  SC_HANDLE service = OpenServiceW(handle_->handle, wide_name.c_str(), access);
  if (service == nullptr) return unexpected(last_os_error());
  return Service(std::make_unique<Service::Handle>(service));
}

Result<ServiceState, OsError> Service::query_state() const {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(handle_->handle, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                            &needed)) {
    return unexpected(last_os_error());
  }
  return static_cast<ServiceState>(status.dwCurrentState);
}

Result<void, OsError> Service::send_stop_control() const {
  SERVICE_STATUS status{};
  if (!ControlService(handle_->handle, SERVICE_CONTROL_STOP, &status)) return unexpected(last_os_error());
  return {};
}

Result<void, OsError> Service::remove() const {
  if (!DeleteService(handle_->handle)) return unexpected(last_os_error());
  return {};
}

namespace {

class StatusHandle final : public ServiceStatusHandle {
 public:
  explicit StatusHandle(SERVICE_STATUS_HANDLE handle) : handle_(handle) {}

  Result<void, OsError> set_status(const ServiceStatus& status) override {
    SERVICE_STATUS reported{status.service_type,
                            static_cast<DWORD>(status.current_state),
                            status.controls_accepted,
                            status.win32_exit_code,
                            status.service_specific_exit_code,
                            status.checkpoint,
                            status.wait_hint};
    if (!SetServiceStatus(handle_, &reported)) return unexpected(last_os_error());
    return {};
  }

 private:
  SERVICE_STATUS_HANDLE handle_;
};

DWORD WINAPI handle_control(DWORD control, DWORD event_type, void* event_data, void* context) {
  return (*static_cast<ServiceControlHandler*>(context))(control, event_type, event_data);
}

// Whether the service's main function has returned, which the service thread tells the
// dispatcher's thread. It lives as long as the process and is never destroyed: the dispatcher's
// thread may wake and return, ending everything of run_service_dispatcher, while the service
// thread is still inside notify_all.
class ServiceMainReturn {
 public:
  void reset() {
    const std::lock_guard lock(mutex_);
    started_ = false;
    returned_ = false;
  }

  void started() {
    const std::lock_guard lock(mutex_);
    started_ = true;
  }

  void returned() {
    {
      const std::lock_guard lock(mutex_);
      returned_ = true;
    }
    returned_changed_.notify_all();
  }

  // Returns at once when the service never started.
  void wait() {
    std::unique_lock lock(mutex_);
    returned_changed_.wait(lock, [this] { return !started_ || returned_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable returned_changed_;
  bool started_ = false;
  bool returned_ = false;
};

ServiceMainReturn& service_main_return() {
  static ServiceMainReturn* const process_lifetime = new ServiceMainReturn;
  return *process_lifetime;
}

// What the dispatcher's callback needs: the dispatcher gives it no context of its own.
class Connection final : public ServiceControllerConnection {
 public:
  explicit Connection(ServiceMain service_main) : service_main_(std::move(service_main)) {}

  Result<std::unique_ptr<ServiceStatusHandle>, OsError> register_control_handler(
      std::string_view service_name, ServiceControlHandler handler) override {
    handler_.emplace(std::move(handler));
    const std::wstring name = windows::to_wide(service_name);
    SERVICE_STATUS_HANDLE status = RegisterServiceCtrlHandlerExW(name.c_str(), &handle_control, &*handler_);
    if (status == nullptr) {
      const OsError error = last_os_error();
      handler_.reset();
      return unexpected(error);
    }
    return std::make_unique<StatusHandle>(status);
  }

  // On the service thread, which touches the connection no more once the main function has
  // returned.
  void run() {
    service_main_return().started();
    service_main_(*this);
    service_main_return().returned();
  }

 private:
  ServiceMain service_main_;
  // Registered for as long as the process lives; the handler's thread calls it.
  std::optional<ServiceControlHandler> handler_;
};

Connection* running_service = nullptr;

// The service thread the dispatcher starts; the controller's start parameters are not passed on.
void WINAPI service_thread(DWORD, LPWSTR*) {
  try {
    running_service->run();
  } catch (...) {
    std::terminate();
  }
}

}  // namespace

Result<int, OsError> run_service_dispatcher(std::string_view service_name, ServiceMain service_main) {
  Connection connection(std::move(service_main));
  service_main_return().reset();
  running_service = &connection;
  std::wstring name = windows::to_wide(service_name);
  const SERVICE_TABLE_ENTRYW table[] = {{name.data(), &service_thread}, {nullptr, nullptr}};
  // Returns once the service has stopped; delivers the controls on this thread meanwhile.
  std::optional<OsError> failure;
  if (!StartServiceCtrlDispatcherW(table)) failure = last_os_error();
  // The dispatcher returns as soon as the service has reported itself stopped, which the service
  // does before its last words: the process waits for its main function to return.
  service_main_return().wait();
  running_service = nullptr;
  if (failure) return unexpected(*failure);
  return 0;  // the controller keeps the exit code the service reported
}

}  // namespace vekagent::platform
