#pragma once

// The checks of a broker request's members, made in a fixed order before its handler runs
// any command. The first member that fails decides the InvalidParameters error the broker
// receives. Values that end up on the tool's command line must not read as an option or
// hold a control character.

#include <cstdint>
#include <string>

#include "broker/records.h"
#include "cli/vek_cli.h"
#include "base/result.h"
#include "vek/vek_error.h"

namespace vekagent::agent {

struct CreateSessionTarget {
  std::string session_id;
  cli::SessionType type;
  std::string user;  // owner and user of the new session
};

struct ScreenshotTarget {
  std::string session_id;
  int64_t max_height;
  int64_t max_width;
  std::string format;
};

struct PermissionsTarget {
  std::string session_id;
  std::string permissions_file;  // base64
};

// Also checks the optional `name`.
Result<CreateSessionTarget, vek::VekError> check_create_session_request(const broker::CreateSessionRequest& request);
// The session id.
Result<std::string, vek::VekError> check_delete_session_request(const broker::DeleteSessionRequest& request);
Result<ScreenshotTarget, vek::VekError> check_get_screenshot_request(const broker::GetScreenshotRequest& request);
Result<PermissionsTarget, vek::VekError> check_update_session_permissions_request(
    const broker::UpdateSessionPermissionsRequest& request);

}  // namespace vekagent::agent
