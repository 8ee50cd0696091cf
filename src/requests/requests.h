#pragma once

// The broker's requests carried out: the text of one frame in, the response text out. Each
// request runs as a task of its own on its own copy of the agent's context, so requests share
// nothing mutable with each other or with the session that started them.
//
// Every request has one file here with its check and its handler, and one row in the dispatch
// table (dispatch.cpp) that ties its message member, check, handler and response builder.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent_error/agent_error.h"
#include "base/result.h"
#include "broker/records.h"
#include "cli/vek_cli.h"
#include "requests/agent_context.h"
#include "vek/session.h"
#include "vek/vek_error.h"

namespace vekagent::requests {

// Reads the frame's text as a broker message and carries out the first request it holds.
// Yields the response text, nothing when the message needs no answer, or Json when the text
// is not a broker message. A request that fails is answered with its error; it never ends
// the task with one. Cancelling the task kills the tool it runs and removes a permissions
// file it saved.
boost::asio::awaitable<Result<std::optional<std::string>, agent_error::AgentError>> process_broker_request(
    std::string text, AgentContext context);

// Each request's members are checked in a fixed order before its handler runs any command; the
// first that fails decides the invalid-parameter error the broker receives. The handlers undo
// nothing of their earlier steps when a later one fails.

struct CreateSessionTarget {
  std::string session_id;
  cli::SessionType type;
  std::string user;  // owner and user of the new session
};
// Also checks the optional `name` and `storageRoot`.
Result<CreateSessionTarget, vek::VekError> check_create_session_request(const broker::CreateSessionRequest& request);
boost::asio::awaitable<Result<vek::Session, vek::VekError>> handle_create_session(
    broker::CreateSessionRequest request, CreateSessionTarget target, AgentContext context);

struct PermissionsTarget {
  std::string session_id;
  std::string permissions_file;  // base64
};
Result<PermissionsTarget, vek::VekError> check_update_session_permissions_request(
    const broker::UpdateSessionPermissionsRequest& request);
boost::asio::awaitable<Result<void, vek::VekError>> handle_update_session_permissions(
    broker::UpdateSessionPermissionsRequest request, PermissionsTarget target, AgentContext context);

// The session id.
Result<std::string, vek::VekError> check_delete_session_request(const broker::DeleteSessionRequest& request);
boost::asio::awaitable<Result<void, vek::VekError>> handle_delete_session(broker::DeleteSessionRequest request,
                                                                          std::string session_id,
                                                                          AgentContext context);

struct ScreenshotTarget {
  std::string session_id;
  int64_t max_height;
  int64_t max_width;
  std::string format;
};
Result<ScreenshotTarget, vek::VekError> check_get_screenshot_request(const broker::GetScreenshotRequest& request);
boost::asio::awaitable<Result<vek::SessionScreenshot, vek::VekError>> handle_get_screenshot(
    broker::GetScreenshotRequest request, ScreenshotTarget target, AgentContext context);

}  // namespace vekagent::requests
