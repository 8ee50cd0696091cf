#include "runtime/runtime.h"

#include <atomic>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include "base/os_error.h"
#include "base/result.h"
#include "runtime/blocking.h"

namespace vekagent::runtime {
namespace {

namespace asio = boost::asio;

TEST(Runtime, TornDownWhilePoolWorkIsInFlight) {
  std::atomic<bool> work_started = false;
  std::atomic<bool> work_ended = false;
  bool completed = false;
  {
    Runtime runtime;
    asio::io_context& io = runtime.io();
    // The work outlasts the io_context's run: it ends only once the teardown has stopped it.
    auto work = [&io, &work_started, &work_ended]() -> Result<int, OsError> {
      work_started = true;
      while (!io.stopped()) {
      }
      work_ended = true;
      return 1;
    };
    asio::co_spawn(runtime.executor(), run_blocking(runtime.blocking(), work),
                   [&completed](std::exception_ptr, Result<int, OsError>) { completed = true; });
    while (!work_started) runtime.io().poll();
  }
  EXPECT_TRUE(work_ended);
  // The completion the work posted was dropped with the io_context, never run on a dead one.
  EXPECT_FALSE(completed);
}

TEST(RunBlocking, AnExceptionInTheWorkBecomesTheBackgroundTaskError) {
  Runtime runtime;
  std::optional<Result<std::string, OsError>> result;
  auto work = []() -> Result<std::string, OsError> { throw std::runtime_error("broken"); };
  asio::co_spawn(runtime.executor(), run_blocking(runtime.blocking(), work),
                 [&](std::exception_ptr failure, Result<std::string, OsError> value) {
                   EXPECT_FALSE(failure);
                   result = std::move(value);
                 });
  runtime.io().run();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().display(), "background task failed");
  EXPECT_EQ(result->error().debug(), R"(Custom { kind: Other, error: "background task failed" })");
}

}  // namespace
}  // namespace vekagent::runtime
