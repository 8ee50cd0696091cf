/*
 * Checks the display and debug text of each AgentError variant against a table of cases. Each case
 * wraps one held error, and the test compares error.display() and error.debug() with the expected
 * strings.
 */
#include "agent_error/agent_error.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "system_texts.h"
#include "platform/system_errors.h"

namespace vekagent::agent_error {
namespace {

struct Case {
  AgentError error;
  std::string display;
  std::string debug;
};

TEST(AgentError, ShowsEachVariantAroundItsHeldError) {
  // The OS message for code 2 depends on the platform, so it comes from a helper and is put into
  // the expected text instead of being written out.
  const OsError not_found = platform::os_error_from_code(2);
  const std::string not_found_message = testing::file_not_found_message();
  const std::vector<Case> cases = {
      {AgentError(AgentError::DirsInitialziationError{dirs::DirsError(dirs::DirsError::CouldNotCreate{})}),
       "Initialization error: Failed to create base directories", "DirsInitialziationError(CouldNotCreate)"},
      {AgentError(AgentError::VekError{vek::VekError(vek::VekError::ServerNotRunning{})}),
       "VEK Error: VEK server is not running", "VekError(ServerNotRunning)"},
      {AgentError(AgentError::Json{json::JsonError("missing field `id`", 1, 20)}),
       "JSON Error: missing field `id` at line 1 column 20",
       R"(Json(Error("missing field `id`", line: 1, column: 20)))"},
      {AgentError(AgentError::AgentConfigurationError{
           config::ConfigError(config::ConfigError::FileIo{FileIoError{"/etc/agent.conf", not_found}})}),
       fmt::format("Configuration Error: File I/O Error: /etc/agent.conf: {} (os error 2)", not_found_message),
       fmt::format(
           R"(AgentConfigurationError(FileIo(FileIoError {{ filename: "/etc/agent.conf", error: Os {{ code: 2, kind: NotFound, message: "{}" }} }})))",
           not_found_message)},
      {AgentError(AgentError::StdIOError{not_found}), fmt::format("Std IO Error: {} (os error 2)", not_found_message),
       fmt::format(R"(StdIOError(Os {{ code: 2, kind: NotFound, message: "{}" }}))", not_found_message)},
      {AgentError(AgentError::MPSCError{runtime::SendError(runtime::SendError::Kind::Full)}),
       "MPSC Channel error: send failed because channel is full", "MPSCError(SendError { kind: Full })"},
      {AgentError(AgentError::MPSCError{runtime::SendError(runtime::SendError::Kind::Disconnected)}),
       "MPSC Channel error: send failed because receiver is gone", "MPSCError(SendError { kind: Disconnected })"},
      {AgentError(AgentError::Aborted{}), "Aborted", "Aborted"},
      {AgentError(AgentError::WindowsServiceError{
           platform::ServiceControlError{OsError::with_message(1060, ErrorKind::Other, "No such service.")}}),
       "Windows Service Error: IO error in winapi call",
       R"(WindowsServiceError(Os { code: 1060, kind: Other, message: "No such service." }))"},
  };
  // Each case names the variant under test, so a failing check points to the case that broke.
  for (const auto& [error, display, debug] : cases) {
    EXPECT_EQ(error.display(), display);
    EXPECT_EQ(error.debug(), debug);
  }
}

}  // namespace
}  // namespace vekagent::agent_error
