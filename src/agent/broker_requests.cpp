/*
 * Carries out one broker request. process_broker_request parses the frame text, and respond
 * dispatches on the first request member that is set and builds the matching response from the
 * handler's outcome, which is then serialized back to text. Each handler first validates its
 * request with a check function and returns that error before running anything on the host. It
 * then calls the display server's tool through cli, and for some requests does further host work
 * afterwards.
 */
#include "agent/broker_requests.h"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "agent/log_target.h"
#include "agent/request_checks.h"
#include "agent/saved_permissions_file.h"
#include "broker/messages.h"
#include "cli/vek_cli.h"
#include "command/execute.h"
#include "log/log.h"
#include "vek/log_target.h"
#include "windows/tasks.h"

namespace vekagent::agent {

namespace asio = boost::asio;
using vek::VekError;

namespace {

// The response to the first request the message holds; none for a report's answer and for
// anything else.
asio::awaitable<std::optional<broker::AgentMessage>> respond(broker::BrokerMessage message, RequestContext context) {
  // Checked first, so a message that carries a sessions update response is only logged, even if it
  // also holds a request.
  if (message.sessions_update_response) {
    LOG_INFO(kLogTarget, "Received sessions update response");
    co_return std::nullopt;
  }
  // The order of these checks decides which request is served when a message holds several; only
  // the first one is answered.
  if (auto& request = message.create_session_request) {
    // Copied before context is moved into the handler, because the response still needs the server
    // id afterwards.
    std::string server_id = context.server_id;
    auto outcome = co_await handle_create_session(*request, std::move(context));
    co_return broker::make_create_session_response(std::move(*request), std::move(server_id), std::move(outcome));
  }
  if (auto& request = message.update_session_permissions_request) {
    auto outcome = co_await handle_update_session_permissions(*request, std::move(context));
    co_return broker::make_update_session_permissions_response(std::move(*request), std::move(outcome));
  }
  if (auto& request = message.delete_session_request) {
    auto outcome = co_await handle_delete_session(*request, std::move(context));
    co_return broker::make_delete_session_response(std::move(*request), std::move(outcome));
  }
  if (auto& request = message.get_screenshot_request) {
    auto outcome = co_await handle_get_screenshot(*request, std::move(context));
    co_return broker::make_get_screenshot_response(std::move(*request), std::move(outcome));
  }
  LOG_INFO(kLogTarget, "Ignoring unknown message");
  co_return std::nullopt;
}

// "exit code: 1"; a code with bit 31 set is a Windows status and reads in hexadecimal. A
// child ended by a signal (POSIX only) names the signal.
std::string exit_status_text(const platform::ExitStatus& status) {
  // An empty code means the child ended without an exit code, so the signal is shown, or 0 if that
  // is missing too.
  const auto code = status.code();
  if (!code) return fmt::format("signal: {}", status.signal().value_or(0));
  // For example 0x80000001 has bit 31 set and prints as "exit code: 0x80000001", while 1 prints as
  // "exit code: 1".
  if ((*code & 0x80000000U) != 0) return fmt::format("exit code: {:#x}", *code);
  return fmt::format("exit code: {}", *code);
}

// Ends the console's logon session; how it went is only logged.
asio::awaitable<void> log_off_console() {
  // Run through cmd /C, and only whether it could run and its exit status are looked at; its
  // output is not used.
  command::Command logoff("cmd");
  logoff.arg("/C").arg("logoff console");
  const auto output = co_await command::execute_command(std::move(logoff));
  if (!output) {
    LOG_INFO(vek::kLogTarget, "An error occurred while executing 'logoff console' command: {}.",
             output.error().error.display());
  } else if (output->success()) {
    LOG_INFO(vek::kLogTarget, "'logoff console' command succeeded.");
  } else {
    LOG_INFO(vek::kLogTarget, "'logoff console' command executed but failed: {}.", exit_status_text(output->status));
  }
}

}  // namespace

asio::awaitable<Result<std::optional<std::string>, AgentError>> process_broker_request(std::string text,
                                                                                      RequestContext context) {
  LOG_INFO(kLogTarget, "Processing broker message {}", text);
  auto message = broker::parse_broker_message(text);
  // Unparseable text is the only error this function returns; a failing handler's error travels
  // inside the response instead.
  if (!message) co_return unexpected(AgentError(AgentError::Json{std::move(message.error())}));
  const auto response = co_await respond(std::move(*message), std::move(context));
  // A message that needs no answer yields an empty optional rather than an error.
  if (!response) co_return std::nullopt;
  std::string response_text = broker::serialize_agent_message(*response);
  LOG_DEBUG(kLogTarget, "About to send response to broker: {}", response_text);
  co_return response_text;
}

asio::awaitable<Result<void, VekError>> handle_delete_session(broker::DeleteSessionRequest request,
                                                              RequestContext context) {
  auto session_id = check_delete_session_request(request);
  if (!session_id) co_return unexpected(std::move(session_id.error()));
  // If the tool cannot close the session, its error is returned and the logoff and both task
  // deletions are skipped.
  auto closed = co_await cli::close_session(context.tool, context.tool_version, std::move(*session_id));
  if (!closed) co_return closed;
  // The logoff and the two scheduled-task deletions run one after another, and none of their
  // outcomes can fail the request.
  co_await log_off_console();
  co_await windows::delete_scheduled_task(windows::TaskKind::Autorun);
  co_await windows::delete_scheduled_task(windows::TaskKind::Cleanup);
  co_return Result<void, VekError>{};
}

asio::awaitable<Result<vek::SessionScreenshot, VekError>> handle_get_screenshot(broker::GetScreenshotRequest request,
                                                                                RequestContext context) {
  auto target = check_get_screenshot_request(request);
  if (!target) co_return unexpected(std::move(target.error()));
  co_return co_await cli::get_screenshot(context.tool, std::move(target->session_id), target->max_width,
                                         target->max_height, std::move(target->format));
}

asio::awaitable<Result<void, VekError>> handle_update_session_permissions(
    broker::UpdateSessionPermissionsRequest request, RequestContext context) {
  auto target = check_update_session_permissions_request(request);
  if (!target) co_return unexpected(std::move(target.error()));
  // The permissions are written to a file in the cache folder on the blocking executor, because
  // the tool takes them as a path.
  auto saved = co_await SavedPermissionsFile::save(std::move(target->permissions_file), context.cache_folder,
                                                   context.blocking);
  // A failed save returns before the tool runs, so no file is left to remove.
  if (!saved) co_return unexpected(std::move(saved.error()));
  auto applied = co_await cli::set_permissions(context.tool, std::move(target->session_id), saved->path());
  // The file is removed whether or not set_permissions succeeded, and before its outcome is
  // returned; the removal's own result is not checked.
  co_await saved->remove(context.blocking);
  co_return applied;
}

}  // namespace vekagent::agent
