#include "platform/service_control.h"

namespace vekagent::platform {

struct ServiceManager::Handle {};
struct Service::Handle {};

ServiceManager::ServiceManager(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ServiceManager::ServiceManager(ServiceManager&&) noexcept = default;
ServiceManager& ServiceManager::operator=(ServiceManager&&) noexcept = default;
ServiceManager::~ServiceManager() = default;

Service::Service(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Service::Service(Service&&) noexcept = default;
Service& Service::operator=(Service&&) noexcept = default;
Service::~Service() = default;

Result<ServiceManager, OsError> ServiceManager::open(std::uint32_t) {
  return unexpected(OsError::from_kind(ErrorKind::Unsupported));
}

Result<void, OsError> ServiceManager::create_service(const ServiceDefinition&) const {
  return unexpected(OsError::from_kind(ErrorKind::Unsupported));
}

Result<Service, OsError> ServiceManager::open_service(std::string_view, std::uint32_t) const {
  return unexpected(OsError::from_kind(ErrorKind::Unsupported));
}

Result<ServiceState, OsError> Service::query_state() const {
  return unexpected(OsError::from_kind(ErrorKind::Unsupported));
}

Result<void, OsError> Service::send_stop_control() const { return unexpected(OsError::from_kind(ErrorKind::Unsupported)); }

Result<void, OsError> Service::remove() const { return unexpected(OsError::from_kind(ErrorKind::Unsupported)); }

Result<void, OsError> run_service_dispatcher(std::string_view, ServiceMain) {
  return unexpected(OsError::from_code(kErrorFailedServiceControllerConnect));
}

}  // namespace vekagent::platform
