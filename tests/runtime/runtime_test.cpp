#include "runtime/runtime.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "base/os_error.h"
#include "base/result.h"
#include "runtime/blocking.h"
#include "runtime/task_group.h"

namespace vekagent::runtime {
namespace {

namespace asio = boost::asio;

using Job = std::function<Result<int, OsError>()>;

// Counts the coroutine frames that hold one.
struct Alive {
  explicit Alive(int& count_) : count(count_) { ++count; }
  ~Alive() { --count; }
  int& count;
};

asio::awaitable<void> awaiting_job(asio::any_io_executor pool, Job job, int& frames) {
  Alive alive(frames);
  co_await run_blocking(pool, std::move(job));
}

// An owner on the io_context, as the agent's session is one, whose task group has a task
// awaiting `job` on the pool; the owner itself waits for ever.
asio::awaitable<void> owner_of_a_task_on(asio::any_io_executor pool, Job job, int& frames) {
  Alive alive(frames);
  TaskGroup<void> group(co_await asio::this_coro::executor);
  group.spawn(awaiting_job(std::move(pool), std::move(job), frames));
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await never.async_wait(asio::use_awaitable);
}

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

// The Runtime's own order: the io_context stops while the job runs, the job ends and posts its
// completion to an io_context that never runs it. Going, the io_context frees every frame.
TEST(Runtime, TornDownWhileATaskGroupAwaitsThePoolFreesItsFrames) {
  int frames = 0;
  std::promise<void> started;
  std::promise<void> release;
  {
    Runtime runtime;
    Job job = [&started, held = release.get_future().share()]() -> Result<int, OsError> {
      started.set_value();
      held.wait();
      return 1;
    };
    asio::co_spawn(runtime.io(), owner_of_a_task_on(runtime.blocking(), std::move(job), frames), asio::detached);
    auto job_started = started.get_future();
    while (job_started.wait_for(std::chrono::seconds(0)) != std::future_status::ready) runtime.io().poll();
    EXPECT_EQ(frames, 2);
    release.set_value();
  }
  EXPECT_EQ(frames, 0);
}

// The pool goes first, dropping a job it never started; then the io_context goes and frees
// every frame.
TEST(RunBlocking, APoolThatGoesWithTheJobNotStartedLeavesNoFrameBehind) {
  int frames = 0;
  {
    asio::io_context io;
    asio::thread_pool pool(1);
    std::promise<void> holding;
    std::promise<void> release;
    asio::post(pool, [&holding, held = release.get_future()] {
      holding.set_value();
      held.wait();
    });
    asio::co_spawn(io, owner_of_a_task_on(pool.get_executor(), [] { return Result<int, OsError>(1); }, frames),
                   asio::detached);
    io.poll();
    EXPECT_EQ(frames, 2);
    holding.get_future().wait();
    pool.stop();  // the job, queued behind the one holding the pool's thread, will never run
    release.set_value();
    pool.join();
  }
  EXPECT_EQ(frames, 0);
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
