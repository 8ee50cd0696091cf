/*
 * Validates broker requests before any tool command runs, turning each one into a target record of
 * checked values or the first InvalidParameters error met. Each check returns early, so the order
 * of members fixes which message the broker gets. Every one of the four request checks starts with
 * checked_session_id.
 */
#include "agent/request_checks.h"

#include <optional>
#include <string_view>

namespace vekagent::agent {
namespace {

using vek::VekError;

// Yields a copy of the held value, or InvalidParameters carrying the given message when the
// optional is empty.
template <class T>
Result<T, VekError> present(const std::optional<T>& member, std::string_view missing) {
  if (!member) return unexpected(VekError::invalid_parameters(std::string(missing)));
  return *member;
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, two bytes in UTF-8).
bool holds_control_character(std::string_view text) {
  // Scans bytes, not code points. For U+0085 (bytes C2 85), the C2 is followed by 85, which lies
  // in 80..9F, so the text is rejected; "é" (C3 A9) passes. A C2 as the last byte is not flagged.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// A broker value passed to the tool as one argument: the tool would take one that starts
// with "-" as an option of its own (a second --init, say).
Result<void, VekError> usable_argument(std::string_view value, std::string_view invalid) {
  // An empty value passes both tests; only its first byte is compared with '-'.
  if (value.starts_with('-') || holds_control_character(value)) {
    return unexpected(VekError::invalid_parameters(std::string(invalid)));
  }
  return {};
}

Result<std::string, VekError> checked_session_id(const broker::Text& session_id) {
  auto id = present(session_id, "Session ID not present");
  if (!id) return id;
  // A present id that starts with '-' or holds a control character yields "Invalid session ID"; a
  // missing one yields "Session ID not present".
  if (auto usable = usable_argument(*id, "Invalid session ID"); !usable) return unexpected(usable.error());
  return id;
}

}  // namespace

Result<CreateSessionTarget, VekError> check_create_session_request(const broker::CreateSessionRequest& request) {
  auto session_id = checked_session_id(request.session_id);
  if (!session_id) return unexpected(session_id.error());

  cli::SessionType type;
  // Exact, case-sensitive match: "virtual" in lower case falls to "Invalid session type".
  if (request.type == "VIRTUAL") {
    type = cli::SessionType::Virtual;
  } else if (request.type == "CONSOLE") {
    type = cli::SessionType::Console;
  } else {
    return unexpected(VekError::invalid_parameters("Invalid session type"));
  }

  // An empty user names nobody.
  if (!request.user || request.user->empty()) return unexpected(VekError::invalid_parameters("User not present"));
  // The user is checked only after the type, so a request with both wrong reports the type.
  if (auto usable = usable_argument(*request.user, "Invalid user"); !usable) return unexpected(usable.error());
  // The name is validated when given but is not carried into the target.
  if (request.name) {
    if (auto usable = usable_argument(*request.name, "Invalid session name"); !usable) {
      return unexpected(usable.error());
    }
  }
  return CreateSessionTarget{.session_id = std::move(*session_id), .type = type, .user = *request.user};
}

Result<std::string, VekError> check_delete_session_request(const broker::DeleteSessionRequest& request) {
  return checked_session_id(request.session_id);
}

Result<ScreenshotTarget, VekError> check_get_screenshot_request(const broker::GetScreenshotRequest& request) {
  auto session_id = checked_session_id(request.session_id);
  if (!session_id) return unexpected(session_id.error());
  // Only presence is checked for the two sizes; their values, zero or negative included, pass
  // through unchanged.
  const auto max_height = present(request.max_height, "Max height not present");
  if (!max_height) return unexpected(max_height.error());
  const auto max_width = present(request.max_width, "Max width not present");
  if (!max_width) return unexpected(max_width.error());
  auto format = present(request.format, "Format not present");
  if (!format) return unexpected(format.error());
  if (auto usable = usable_argument(*format, "Invalid format"); !usable) return unexpected(usable.error());
  return ScreenshotTarget{.session_id = std::move(*session_id),
                          .max_height = *max_height,
                          .max_width = *max_width,
                          .format = std::move(*format)};
}

Result<PermissionsTarget, VekError> check_update_session_permissions_request(
    const broker::UpdateSessionPermissionsRequest& request) {
  auto session_id = checked_session_id(request.session_id);
  if (!session_id) return unexpected(session_id.error());
  // The permissions file is checked for presence only, not with usable_argument.
  auto permissions_file = present(request.permissions_file, "Permission file not present");
  if (!permissions_file) return unexpected(permissions_file.error());
  return PermissionsTarget{.session_id = std::move(*session_id), .permissions_file = std::move(*permissions_file)};
}

}  // namespace vekagent::agent
