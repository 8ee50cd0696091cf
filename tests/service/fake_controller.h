#pragma once

// A service controller connection that records what the service reports and lets a test
// send controls.

#include <optional>
#include <string>
#include <vector>

#include "platform/service_control.h"

namespace vekagent::testing {

class FakeController final : public platform::ServiceControllerConnection {
 public:
  std::optional<OsError> refuse_registration;
  std::optional<OsError> refuse_running;
  std::optional<OsError> refuse_stopped;

  std::string registered_name;
  std::vector<platform::ServiceStatus> reported;

  Result<std::unique_ptr<platform::ServiceStatusHandle>, OsError> register_control_handler(
      std::string_view service_name, platform::ServiceControlHandler handler) override;

  // Sends a control to the registered handler and answers its reply.
  std::uint32_t control(std::uint32_t code) const { return handler_(code, 0, nullptr); }

 private:
  platform::ServiceControlHandler handler_;
};

}  // namespace vekagent::testing
