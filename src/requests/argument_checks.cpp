/*
 * Implements the shared argument checks. usable_argument refuses a value that starts with a dash
 * or holds a control character. checked_session_id applies that check after the presence check.
 */
#include "requests/argument_checks.h"

namespace vekagent::requests {
namespace {

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, two bytes in UTF-8).
bool holds_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Tab and newline are refused too, since they are below 0x20.
    if (byte < 0x20 || byte == 0x7F) return true;
    // UTF-8 writes U+0080 to U+009F as 0xC2 followed by 0x80 to 0x9F, so the pair is tested
    // together. A 0xC2 at the very end has no second byte and passes.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

Result<void, vek::VekError> usable_argument(std::string_view value, std::string_view invalid) {
  if (value.starts_with('-') || holds_control_character(value)) {
    return unexpected(vek::VekError::invalid_parameters(std::string(invalid)));
  }
  return {};
}

Result<std::string, vek::VekError> checked_session_id(const broker::Text& session_id) {
  auto id = present(session_id, "Session ID not present");
  if (!id) return id;
  if (auto usable = usable_argument(*id, "Invalid session ID"); !usable) return unexpected(usable.error());
  return id;
}

}  // namespace vekagent::requests
