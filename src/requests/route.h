#pragma once

// The rows of the dispatch table and how a row carries out what a broker message holds: a
// member that is only acknowledged, or a request that is checked, handled and answered.

#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "broker/records.h"
#include "log/log.h"
#include "requests/agent_context.h"
#include "requests/log_target.h"
#include "runtime/blocking.h"
#include "runtime/task_failure.h"
#include "vek/vek_error.h"

namespace vekagent::requests {

using Response = std::optional<broker::AgentMessage>;

// A member that is only acknowledged in the log and never answered.
template <class Member>
struct Acknowledged {
  std::optional<Member> broker::BrokerMessage::*member;
  std::string_view log_line;
};
// clang 14 does not deduce an aggregate's template arguments on its own.
template <class Member>
Acknowledged(std::optional<Member> broker::BrokerMessage::*, std::string_view) -> Acknowledged<Member>;

// A request: the member that carries it, its check, its handler and its response builder.
template <class Request, class Check, class Handle, class Respond>
struct Route {
  std::optional<Request> broker::BrokerMessage::*member;
  Check check;
  Handle handle;
  Respond respond;
};
template <class Request, class Check, class Handle, class Respond>
Route(std::optional<Request> broker::BrokerMessage::*, Check, Handle, Respond) -> Route<Request, Check, Handle, Respond>;

// A builder that needs nothing but the request and the handler's outcome.
template <class Builder>
auto responding_with(Builder builder) {
  return [builder](auto request, const AgentContext&, auto outcome) {
    return builder(std::move(request), std::move(outcome));
  };
}

inline boost::asio::awaitable<Response> acknowledge(std::string_view log_line) {
  LOG_INFO(kLogTarget, "{}", log_line);
  co_return std::nullopt;
}

// The request checked, then handled unless the check failed; either way answered, also when
// the handler throws.
template <class Request, class Check, class Handle, class Respond>
boost::asio::awaitable<Response> carry_out(Route<Request, Check, Handle, Respond> route, Request request,
                                           AgentContext context) {
  auto target = route.check(request);
  if (!target) co_return route.respond(std::move(request), context, unexpected(std::move(target.error())));
  auto handling = route.handle(request, std::move(*target), context);
  using Outcome = typename decltype(handling)::value_type;
  std::optional<Outcome> outcome;
  std::exception_ptr failure;
  try {
    outcome.emplace(co_await std::move(handling));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (runtime::is_cancellation(failure)) std::rethrow_exception(failure);
    LOG_ERROR(kLogTarget, "A request ended with an unexpected error: {}", runtime::failure_text(failure));
    outcome.emplace(unexpected(vek::VekError(vek::VekError::Io{runtime::background_task_failed()})));
  }
  co_return route.respond(std::move(request), context, std::move(*outcome));
}

// The handling of the row's member, when the message holds it.
template <class Member>
std::optional<boost::asio::awaitable<Response>> take(const Acknowledged<Member>& row,
                                                     broker::BrokerMessage& message, const AgentContext&) {
  if (!(message.*row.member)) return std::nullopt;
  return acknowledge(row.log_line);
}

template <class Request, class Check, class Handle, class Respond>
std::optional<boost::asio::awaitable<Response>> take(const Route<Request, Check, Handle, Respond>& row,
                                                     broker::BrokerMessage& message, const AgentContext& context) {
  auto& request = message.*row.member;
  if (!request) return std::nullopt;
  return carry_out(row, std::move(*request), context);
}

}  // namespace vekagent::requests
