// A row of the dispatch table carrying out a request whose handler throws: the request is still
// answered, with a failure, and the error is logged; a cancelled handler is no failure.

#include "requests/route.h"

#include <stdexcept>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/messages.h"
#include "log_capture.h"
#include "run_coroutine.h"

namespace vekagent::requests {
namespace {

namespace asio = boost::asio;
using testing::LogCapture;

// Dereferences the optional session id without a check, so the request must carry one;
// delete_message always sets it to "s1", which then appears in the response.
Result<std::string, vek::VekError> session_id_of(const broker::DeleteSessionRequest& request) {
  return *request.session_id;
}

// The unreachable co_return makes this a coroutine, so the exception escapes only when the
// handling is run, not when take builds it.
asio::awaitable<Result<void, vek::VekError>> throwing_handler(broker::DeleteSessionRequest, std::string,
                                                              AgentContext) {
  throw std::runtime_error("handler broke");
  co_return Result<void, vek::VekError>{};
}

// The timer's expiry is the largest time point, so only cancellation ever ends this handler.
asio::awaitable<Result<void, vek::VekError>> endless_handler(broker::DeleteSessionRequest, std::string,
                                                             AgentContext) {
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await never.async_wait(asio::use_awaitable);
  co_return Result<void, vek::VekError>{};
}

template <class Handle>
auto delete_route(Handle handle) {
  // The route pairs the message member it reads with the session id extractor, the handler, and a
  // responder that builds a delete session response.
  return Route{&broker::BrokerMessage::delete_session_request, session_id_of, handle,
               responding_with(broker::make_delete_session_response)};
}

broker::BrokerMessage delete_message() {
  broker::BrokerMessage message;
  message.delete_session_request = broker::DeleteSessionRequest{.request_id = "r1", .session_id = "s1"};
  return message;
}

TEST(Route, AHandlerThatThrowsIsAnsweredWithAFailureAndLogged) {
  LogCapture log;
  auto message = delete_message();
  // take yields a handling only because the message holds a delete session request; see the last
  // test for the empty case.
  auto handling = take(delete_route(throwing_handler), message, AgentContext{});
  ASSERT_TRUE(handling);
  const Response response = testing::run_coroutine(std::move(*handling));
  ASSERT_TRUE(response);
  // The thrown runtime_error is not sent to the broker. The answer carries the generic "background
  // task failed" error of type OTHER, with request id "r1" and session id "s1" copied from the
  // request. Only the log line keeps "handler broke".
  EXPECT_EQ(broker::serialize_agent_message(*response),
            R"({"deleteSessionResponse":{"requestId":"r1","result":{"error":{"description":)"
            R"("I/O Error: background task failed","errorType":"OTHER"},"success":false},"sessionId":"s1"}})");
  EXPECT_THAT(log.lines(), ::testing::Contains(LogCapture::Line{
                               log::Level::Error, kLogTarget, "A request ended with an unexpected error: handler broke"}));
}

TEST(Route, ACancelledHandlerEndsWithoutAnAnswer) {
  LogCapture log;
  asio::io_context io;
  asio::cancellation_signal cancel;
  auto message = delete_message();
  auto handling = take(delete_route(endless_handler), message, AgentContext{});
  ASSERT_TRUE(handling);
  std::exception_ptr ended;
  bool done = false;
  asio::co_spawn(io, std::move(*handling), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, Response) {
                   ended = e;
                   done = true;
                 }));
  // Polling first lets the handler start and suspend on its timer, so the terminal cancellation
  // reaches a pending wait; run then drains the completion.
  io.poll();
  cancel.emit(asio::cancellation_type::terminal);
  io.run();
  EXPECT_TRUE(done);
  // Cancellation ends the coroutine with a cancellation exception rather than a Response, and
  // nothing is logged for it under kLogTarget.
  EXPECT_TRUE(ended && runtime::is_cancellation(ended));
  EXPECT_TRUE(log.lines_of(kLogTarget).empty());
}

TEST(Route, AMemberTheMessageDoesNotHoldIsNotTaken) {
  broker::BrokerMessage empty;
  // With no delete session request in the message, take yields nothing and the handler is never
  // called.
  EXPECT_FALSE(take(delete_route(throwing_handler), empty, AgentContext{}));
}

}  // namespace
}  // namespace vekagent::requests
