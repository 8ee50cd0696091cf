#pragma once

// The agent's top-level error: what ends a command of the command line or the agent itself.

#include <string>
#include <variant>

#include "config/config.h"
#include "dirs/dirs.h"
#include "platform/service_control_error.h"
#include "runtime/send_error.h"
#include "support/json_reader.h"
#include "vek/vek_error.h"

namespace vekagent::agent_error {

class AgentError {
 public:
  struct DirsInitialziationError {
    dirs::DirsError error;
  };
  struct VekError {
    vek::VekError error;
  };
  struct Json {
    json::JsonError error;
  };
  struct AgentConfigurationError {
    config::ConfigError error;
  };
  struct StdIOError {
    OsError error;
  };
  struct MPSCError {
    runtime::SendError error;
  };
  struct Aborted {};
  struct WindowsServiceError {
    platform::ServiceControlError error;
  };
  using Variant = std::variant<DirsInitialziationError, VekError, Json, AgentConfigurationError, StdIOError,
                               MPSCError, Aborted, WindowsServiceError>;

  explicit AgentError(Variant variant) : variant_(std::move(variant)) {}

  const Variant& variant() const { return variant_; }
  // "Configuration Error: File I/O Error: …"
  std::string display() const;
  // AgentConfigurationError(FileIo(…)), or Aborted
  std::string debug() const;

 private:
  Variant variant_;
};

}  // namespace vekagent::agent_error
