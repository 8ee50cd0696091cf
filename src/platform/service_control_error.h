#pragma once

// The error of a failed call to the service controller.

#include <string>

#include "base/os_error.h"

namespace vekagent::platform {

struct ServiceControlError {
  OsError error;  // the controller's error code and message

  std::string display() const { return "IO error in winapi call"; }
  std::string debug() const { return error.debug(); }

  friend bool operator==(const ServiceControlError&, const ServiceControlError&) = default;
};

}  // namespace vekagent::platform
