#pragma once

// The broker's requests carried out: the text of one frame in, the response text out. Each
// request runs as a task of its own on copies of what it needs from its broker session, so
// requests share nothing mutable with each other or with the session.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/agent_error.h"
#include "broker/records.h"
#include "config/config.h"
#include "base/result.h"
#include "vek/session.h"
#include "vek/tool_records.h"
#include "vek/vek_error.h"

namespace vekagent::agent {

// The pause between a successful create-session and the describe-session that reads the new
// session back.
inline constexpr std::chrono::milliseconds kDescribeSessionDelay{2000};

// What a request task owns for its whole life.
struct RequestContext {
  std::filesystem::path tool;  // the display server's tool
  vek::Version tool_version;
  std::string server_id;  // the server identity's id
  std::shared_ptr<const config::Config> config;
  std::filesystem::path cache_folder;  // where permissions files are saved
  boost::asio::any_io_executor blocking;  // the blocking pool, for file work
  std::chrono::milliseconds describe_session_delay = kDescribeSessionDelay;
};

// Reads the frame's text as a broker message and carries out the first request it holds.
// Yields the response text, nothing when the message needs no answer, or Json when the text
// is not a broker message. A request that fails is answered with its error; it never ends
// the task with one. Cancelling the task kills the tool it runs and removes a permissions
// file it saved.
boost::asio::awaitable<Result<std::optional<std::string>, AgentError>> process_broker_request(
    std::string text, RequestContext context);

// The request handlers. Each checks the members it needs before it touches the host and
// undoes nothing of its earlier steps when a later one fails.
boost::asio::awaitable<Result<vek::Session, vek::VekError>> handle_create_session(
    broker::CreateSessionRequest request, RequestContext context);
boost::asio::awaitable<Result<void, vek::VekError>> handle_delete_session(broker::DeleteSessionRequest request,
                                                                          RequestContext context);
boost::asio::awaitable<Result<vek::SessionScreenshot, vek::VekError>> handle_get_screenshot(
    broker::GetScreenshotRequest request, RequestContext context);
boost::asio::awaitable<Result<void, vek::VekError>> handle_update_session_permissions(
    broker::UpdateSessionPermissionsRequest request, RequestContext context);

}  // namespace vekagent::agent
