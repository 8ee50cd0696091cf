/*
 * Builds each outgoing AgentMessage from a broker request and an operation's outcome, and converts
 * between whole messages and JSON text through the json shapes of records.h. Each builder
 * default-constructs an AgentMessage and fills one member. It copies the request's identifier back
 * and turns the outcome into a ResponseResult with result_of, which hands failures to
 * error_response_result. Only members that a builder sets are present, so everything else is left
 * out of the written JSON.
 */
#include "broker/messages.h"

#include <utility>

#include "broker/session_conversion.h"
#include "support/json_writer.h"
#include "support/unicode.h"
#include "support/uuid.h"

namespace vekagent::broker {
namespace {

// Takes the outcome by non-const reference because a failure's error is moved out of it. On
// success, only whether it holds a value is read.
template <class T>
ResponseResult result_of(Result<T, vek::VekError>& outcome) {
  if (!outcome) return error_response_result(std::move(outcome.error()));
  // A success carries no error member, so it is written as {"success":true} alone.
  return ResponseResult{.error = std::nullopt, .success = true};
}

// Delete-session and permissions requests are answered alike.
DeleteSessionResponse session_response(Text request_id, Text session_id, Result<void, vek::VekError> outcome) {
  // UpdateSessionPermissionsResponse is an alias of DeleteSessionResponse, so one helper serves
  // both builders.
  return DeleteSessionResponse{
      .request_id = std::move(request_id), .result = result_of(outcome), .session_id = std::move(session_id)};
}

}  // namespace

Result<BrokerMessage, json::JsonError> parse_broker_message(std::string_view text) {
  // The shapes in records.h decide which keys are read and into which members.
  return json::parse<BrokerMessage>(text);
}

std::string serialize_agent_message(const AgentMessage& message) { return json::to_text(message); }

AgentMessage make_connection_request(int64_t lowest_version, int64_t highest_version) {
  AgentMessage message;
  // The arguments come lowest first, but the record lists the maximum first to follow wire order.
  message.connection_request = ConnectionRequest{.max_protocol_version_supported = highest_version,
                                                 .min_protocol_version_supported = lowest_version,
                                                 .request_id = random_uuid()};
  return message;
}

AgentMessage make_sessions_update_request(VekServer server, std::optional<std::vector<VekSession>> sessions) {
  AgentMessage message;
  // An absent sessions list stays absent rather than becoming an empty array.
  message.sessions_update_request = SessionsUpdateRequest{
      .vek_server = std::move(server), .vek_sessions = std::move(sessions), .request_id = random_uuid()};
  return message;
}

AgentMessage make_create_session_response(CreateSessionRequest request, std::string server_id,
                                          Result<vek::Session, vek::VekError> outcome) {
  CreateSessionResponse response;
  response.vek_server_id = std::move(server_id);
  // The session value is moved out before result_of runs. On success that call reads only whether
  // a value is held, so the moved-from value is never read again.
  if (outcome) response.vek_session = to_vek_session(std::move(*outcome));
  response.request_id = std::move(request.request_id);
  response.result = result_of(outcome);
  AgentMessage message;
  message.create_session_response = std::move(response);
  return message;
}

AgentMessage make_update_session_permissions_response(UpdateSessionPermissionsRequest request,
                                                      Result<void, vek::VekError> outcome) {
  AgentMessage message;
  message.update_session_permissions_response =
      session_response(std::move(request.request_id), std::move(request.session_id), std::move(outcome));
  return message;
}

AgentMessage make_delete_session_response(DeleteSessionRequest request, Result<void, vek::VekError> outcome) {
  AgentMessage message;
  message.delete_session_response =
      session_response(std::move(request.request_id), std::move(request.session_id), std::move(outcome));
  return message;
}

AgentMessage make_get_screenshot_response(GetScreenshotRequest request,
                                          Result<vek::SessionScreenshot, vek::VekError> outcome) {
  GetScreenshotResponse response;
  if (outcome) {
    // broker_reserved_properties and creation_time stay absent and so are left out of the JSON.
    // session_id comes from the request, not from the tool's result.
    response.vek_session_screenshot = VekSessionScreenshot{.broker_reserved_properties = std::nullopt,
                                                           .creation_time = std::nullopt,
                                                           .image_data = std::move(outcome->base64),
                                                           .image_format = to_lower(outcome->format),
                                                           .session_id = std::move(request.session_id)};
  }
  response.request_id = std::move(request.request_id);
  response.result = result_of(outcome);
  AgentMessage message;
  message.get_screenshot_response = std::move(response);
  return message;
}

ResponseResult error_response_result(vek::VekError error) {
  ResponseResultError typed;
  const vek::VekError::Variant& variant = error.variant();
  // The alternatives are tested in this order, and any variant not matched below becomes OTHER.
  if (std::holds_alternative<vek::VekError::UnsupportedVersion>(variant)) {
    typed.error_type = "VEK_VERSION_NOT_SUPPORTED";
  } else if (std::holds_alternative<vek::VekError::ServerNotRunning>(variant)) {
    typed.error_type = "VEK_NOT_RUNNING";
  } else if (const auto* failed = std::get_if<vek::VekCliError>(&variant)) {
    typed.error_type = "VEK_CLI_ERROR";
    // A VekCliError without a tool code leaves vek_cli_code absent, so vekCliCode is not written.
    if (failed->vek_cli_code) typed.vek_cli_code = *failed->vek_cli_code;
  } else {
    typed.error_type = "OTHER";
  }
  // The description is the whole error's display text and is set for every error type.
  typed.description = error.display();
  return ResponseResult{.error = std::move(typed), .success = false};
}

}  // namespace vekagent::broker
