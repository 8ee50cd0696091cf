/*
 * Implements FakeController's registration. It records the requested name, fails with
 * refuse_registration if that is set, and otherwise keeps the handler so control() can call it and
 * returns a RecordingStatusHandle. That handle appends every status it is given to the
 * controller's reported list, then fails with refuse_running for a Running state or refuse_stopped
 * for any other.
 */
#include "fake_controller.h"

namespace vekagent::testing {
namespace {

class RecordingStatusHandle final : public platform::ServiceStatusHandle {
 public:
  explicit RecordingStatusHandle(FakeController& controller) : controller_(controller) {}

  Result<void, OsError> set_status(const platform::ServiceStatus& status) override {
    // The status is recorded before the refusal is checked, so refused reports are in the list
    // too.
    controller_.reported.push_back(status);
    const auto& refusal = status.current_state == platform::ServiceState::Running ? controller_.refuse_running
                                                                                  : controller_.refuse_stopped;
    if (refusal) return unexpected(*refusal);
    return {};
  }

 private:
  // Holds a reference, so the controller must outlive every handle it returned.
  FakeController& controller_;
};

}  // namespace

Result<std::unique_ptr<platform::ServiceStatusHandle>, OsError> FakeController::register_control_handler(
    std::string_view service_name, platform::ServiceControlHandler handler) {
  // The name is recorded even when registration is refused.
  registered_name = service_name;
  if (refuse_registration) return unexpected(*refuse_registration);
  handler_ = std::move(handler);
  return std::make_unique<RecordingStatusHandle>(*this);
}

}  // namespace vekagent::testing
