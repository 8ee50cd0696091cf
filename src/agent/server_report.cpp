/*
 * Builds the sessionsUpdateRequest through the session's Host and the broker conversions. The host
 * is identified, endpoints are listed, system figures are read into those facts, and sessions are
 * listed last. Each tool result passes through unless_stopped, and a tool error other than a
 * stopped server returns before anything later is gathered.
 */
#include "agent/server_report.h"

#include <optional>
#include <utility>
#include <variant>

#include "agent/log_target.h"
#include "broker/messages.h"
#include "broker/server_report.h"
#include "broker/session_conversion.h"
#include "cli/vek_cli.h"
#include "log/log.h"
#include "support/json_record.h"

namespace vekagent::agent {

namespace asio = boost::asio;
using agent_error::AgentError;
using vek::VekError;

namespace {

// A stopped display server is no failure of the report: what it would have listed stays
// absent. Any other failure of the tool keeps this tick's report from being sent.
template <class List>
Result<std::optional<List>, AgentError> unless_stopped(Result<List, VekError> listed) {
  if (listed) return std::optional<List>(std::move(*listed));
  if (std::holds_alternative<VekError::ServerNotRunning>(listed.error().variant())) return std::nullopt;
  return unexpected(AgentError(AgentError::VekError{std::move(listed.error())}));
}

}  // namespace

asio::awaitable<Result<std::string, AgentError>> build_server_report(requests::AgentContext context,
                                                                     std::vector<broker::Tag> tags, host::Host& host) {
  // Identified before the endpoint listing; if that listing fails, these facts are dropped unread.
  host::HostFacts facts = host.identify();
  auto endpoints = unless_stopped(co_await cli::list_endpoints(context.tool, context.tool_version));
  if (!endpoints) co_return unexpected(std::move(endpoints.error()));
  // read_system consumes the facts and gives them back filled; the awaitable is built first and
  // then awaited.
  auto reading = host.read_system(std::move(facts));
  facts = co_await std::move(reading);

  broker::ServerDescription description{.server_id = std::move(context.server_id),
                                        .tool_version = context.tool_version,
                                        .endpoints = std::nullopt,
                                        .tags = std::move(tags)};
  // Endpoints stay absent when the server is stopped.
  if (*endpoints) description.endpoints = std::move((*endpoints)->endpoints);
  broker::VekServer server = broker::to_vek_server(std::move(facts), std::move(description));
  LOG_DEBUG(kLogTarget, "Sending broker message with server info: {}", json::debug_value(server));

  // Last use of the tool path, so it is moved.
  auto sessions = unless_stopped(co_await cli::list_sessions(std::move(context.tool)));
  if (!sessions) co_return unexpected(std::move(sessions.error()));
  std::optional<std::vector<broker::VekSession>> vek_sessions;
  // Absent on a stopped server, an empty vector on a running one with no sessions.
  if (*sessions) {
    vek_sessions.emplace();
    for (auto& session : (*sessions)->sessions) vek_sessions->push_back(broker::to_vek_session(std::move(session)));
  }
  co_return broker::serialize_agent_message(
      broker::make_sessions_update_request(std::move(server), std::move(vek_sessions)));
}

}  // namespace vekagent::agent
