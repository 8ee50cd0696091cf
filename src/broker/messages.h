#pragma once

// Whole broker messages: reading what the broker sends, writing what the agent sends, the
// builders of every outgoing message and the mapping of a display-server error onto the
// broker's typed error result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "broker/records.h"
#include "support/json_reader.h"
#include "vek/session.h"
#include "vek/tool_records.h"
#include "vek/vek_error.h"

namespace vekagent::broker {

// One frame's text: a single BrokerMessage with only whitespace around it.
Result<BrokerMessage, json::JsonError> parse_broker_message(std::string_view text);

// The message as compact JSON. Writing cannot fail: text that is not UTF-8 is written as
// U+FFFD.
std::string serialize_agent_message(const AgentMessage& message);

// Opens a broker session; the request carries a fresh random identifier.
AgentMessage make_connection_request(int64_t lowest_version, int64_t highest_version);

// The periodic server report with a fresh random identifier; `sessions` stays absent when
// the display server's sessions could not be read.
AgentMessage make_sessions_update_request(VekServer server, std::optional<std::vector<VekSession>> sessions);

// The response builders repeat the request's identifiers and carry the outcome as `result`.
AgentMessage make_create_session_response(CreateSessionRequest request, std::string server_id,
                                          Result<vek::Session, vek::VekError> outcome);
AgentMessage make_update_session_permissions_response(UpdateSessionPermissionsRequest request,
                                                      Result<void, vek::VekError> outcome);
AgentMessage make_delete_session_response(DeleteSessionRequest request, Result<void, vek::VekError> outcome);
// On success the image goes out unchanged and its format lower-cased.
AgentMessage make_get_screenshot_response(GetScreenshotRequest request,
                                          Result<vek::SessionScreenshot, vek::VekError> outcome);

// A failed outcome: `success` false and the error typed for the broker ("VEK_CLI_ERROR" with
// the tool's exit code, "VEK_NOT_RUNNING", "VEK_VERSION_NOT_SUPPORTED" or "OTHER") with the
// error's display text as its description.
ResponseResult error_response_result(vek::VekError error);

}  // namespace vekagent::broker
