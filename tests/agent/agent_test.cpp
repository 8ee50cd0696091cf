/*
 * Tests that start_agent ends with Aborted when a text is queued on the abort channel or when the
 * channel's sender is gone. Otherwise it keeps waiting. AgentRun owns a fresh io_context and both
 * ends of the channel, and runs the agent by polling until no handler is ready.
 */
#include "agent/agent.h"

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace vekagent::agent {
namespace {

namespace asio = boost::asio;

// Runs the agent on a fresh io_context until it has nothing left to do but wait.
class AgentRun {
 public:
  AgentRun() {
    // The channel is bound to this context's executor. Its ends sit in optionals so that
    // close_sender can destroy the sender and run can move the receiver out, which means run works
    // once.
    auto channel = abort_channel(context_.get_executor());
    sender_.emplace(std::move(channel.first));
    receiver_.emplace(std::move(channel.second));
  }

  AbortSender& sender() { return *sender_; }
  void close_sender() { sender_.reset(); }

  std::optional<Result<void, AgentError>> run() {
    std::optional<Result<void, AgentError>> result;
    asio::co_spawn(context_, start_agent(std::make_shared<const config::Config>(), std::move(*receiver_)),
                   [&](std::exception_ptr failure, Result<void, AgentError> ended) {
                     // An exception thrown in the agent is rethrown out of poll, which fails the
                     // test.
                     if (failure) std::rethrow_exception(failure);
                     result = std::move(ended);
                   });
    // poll runs ready handlers without blocking and returns 0 once the agent only waits. If that
    // happens before the agent ends, the result stays empty.
    while (context_.poll() > 0) {
    }
    return result;
  }

 private:
  asio::io_context context_;
  std::optional<AbortSender> sender_;
  std::optional<AbortReceiver> receiver_;
};

TEST(StartAgent, EndsWithAbortedOnAQueuedText) {
  AgentRun run;
  ASSERT_TRUE(run.sender().send("abort"));
  const auto result = run.run();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().debug(), "Aborted");
}

TEST(StartAgent, EndsWithAbortedWhenTheSenderIsGone) {
  AgentRun run;
  run.close_sender();
  const auto result = run.run();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().debug(), "Aborted");
}

TEST(StartAgent, WaitsWhileNothingIsSent) {
  AgentRun run;
  EXPECT_EQ(run.run(), std::nullopt);
}

}  // namespace
}  // namespace vekagent::agent
