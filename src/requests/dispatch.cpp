// A broker message carried out: read, the first member of the dispatch table that it holds
// handled, and the response written.

#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "broker/messages.h"
#include "log/log.h"
#include "requests/log_target.h"
#include "requests/requests.h"
#include "requests/route.h"

namespace vekagent::requests {

namespace asio = boost::asio;
using agent_error::AgentError;
using vek::VekError;

namespace {

// The members of a broker message in the order they are looked at. Only the first one present
// is handled and the rest of the message is dropped unread, so this order decides what a
// message with several members does: beside a report's answer no request is carried out, and
// of two requests the one higher up wins. The broker relies on it.
const auto kDispatchTable = std::make_tuple(
    Acknowledged{&broker::BrokerMessage::sessions_update_response, "Received sessions update response"},
    Route{&broker::BrokerMessage::create_session_request, check_create_session_request, handle_create_session,
          [](broker::CreateSessionRequest request, const AgentContext& context,
             Result<vek::Session, VekError> outcome) {
            return broker::make_create_session_response(std::move(request), context.server_id, std::move(outcome));
          }},
    Route{&broker::BrokerMessage::update_session_permissions_request, check_update_session_permissions_request,
          handle_update_session_permissions, responding_with(broker::make_update_session_permissions_response)},
    Route{&broker::BrokerMessage::delete_session_request, check_delete_session_request, handle_delete_session,
          responding_with(broker::make_delete_session_response)},
    Route{&broker::BrokerMessage::get_screenshot_request, check_get_screenshot_request, handle_get_screenshot,
          responding_with(broker::make_get_screenshot_response)});

asio::awaitable<Response> respond(broker::BrokerMessage message, AgentContext context) {
  std::optional<asio::awaitable<Response>> handling;
  std::apply([&](const auto&... row) { (... || (handling = take(row, message, context)).has_value()); },
             kDispatchTable);
  if (!handling) {
    LOG_INFO(kLogTarget, "Ignoring unknown message");
    co_return std::nullopt;
  }
  co_return co_await std::move(*handling);
}

}  // namespace

asio::awaitable<Result<std::optional<std::string>, AgentError>> process_broker_request(std::string text,
                                                                                      AgentContext context) {
  LOG_INFO(kLogTarget, "Processing broker message {}", text);
  auto message = broker::parse_broker_message(text);
  if (!message) co_return unexpected(AgentError(AgentError::Json{std::move(message.error())}));
  auto responding = respond(std::move(*message), std::move(context));
  const Response response = co_await std::move(responding);
  if (!response) co_return std::nullopt;
  std::string response_text = broker::serialize_agent_message(*response);
  LOG_DEBUG(kLogTarget, "About to send response to broker: {}", response_text);
  co_return response_text;
}

}  // namespace vekagent::requests
