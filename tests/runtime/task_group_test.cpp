/*
 * Runs TaskGroup<int> on one io_context. Tasks are spawned as awaitables, and each one that ends
 * calls the optional finished callback. Each outcome, a value or an exception_ptr, then waits in a
 * queue until it is taken one at a time through ready() and take(). cancel_and_join() runs as a
 * coroutine of its own, and the tests check that it ends tasks blocked on a child process, a
 * socket read or a timer, that it still finishes when its own await is cancelled, and that
 * dropping a group cancels what still runs. The helper coroutines fix how many executor turns a
 * task takes, so the number of posts decides the order in which tasks end.
 */
#include "runtime/task_group.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "own_children.h"
#include "platform/process.h"

namespace vekagent::runtime {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Yields through post `turns` times before returning, so on a single io_context a task with fewer
// turns ends sooner: value_after_turns(1, 1) ends after one turn and value_after_turns(3, 3) after
// three.
asio::awaitable<int> value_after_turns(int value, int turns) {
  for (int turn = 0; turn < turns; ++turn) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_return value;
}

// Throws after exactly one turn, so it ends in the same round as a one-turn task. The first test
// expects its outcome just after the one-turn task spawned before it.
asio::awaitable<int> failing() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw std::runtime_error("broken");
}

// The timer is set to time_point::max(), so this task never ends by itself and only cancellation
// stops it.
asio::awaitable<int> forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await timer.async_wait(asio::use_awaitable);
  co_return 0;
}

// restart() clears the stopped state that an earlier run() leaves behind; without it run() would
// return at once. joined becomes true only if cancel_and_join completed without an exception.
void join(asio::io_context& context, TaskGroup<int>& group) {
  bool joined = false;
  asio::co_spawn(context, group.cancel_and_join(), [&](std::exception_ptr failure) { joined = !failure; });
  context.restart();
  context.run();
  EXPECT_TRUE(joined);
}

TEST(TaskGroup, HandsBackOutcomesOneAtATimeInTheOrderTheTasksEnded) {
  asio::io_context context;
  int finished_calls = 0;
  TaskGroup<int> group(context.get_executor(), [&] { ++finished_calls; });
  group.spawn(value_after_turns(3, 3));
  group.spawn(value_after_turns(1, 1));
  group.spawn(failing());
  EXPECT_EQ(group.size(), 3u);
  // Nothing has run yet, so no task has ended and take() gives an empty result instead of waiting.
  EXPECT_FALSE(group.take());
  context.run();

  // The callback runs once per ended task, the one that threw included.
  EXPECT_EQ(finished_calls, 3);
  EXPECT_EQ(group.size(), 0u);
  std::vector<std::string> outcomes;
  // Each outcome holds either a value or an exception_ptr, and the loop drains them until ready()
  // is false.
  while (group.ready()) {
    const auto outcome = group.take();
    ASSERT_TRUE(outcome);
    if (*outcome) {
      outcomes.push_back(std::to_string(**outcome));
    } else {
      try {
        std::rethrow_exception(outcome->error());
      } catch (const std::runtime_error& error) {
        outcomes.push_back(error.what());
      }
    }
  }
  // Outcomes come in the order the tasks ended, not the order they were spawned: one turn, the
  // one-turn failure, then three turns.
  EXPECT_EQ(outcomes, (std::vector<std::string>{"1", "broken", "3"}));
  EXPECT_FALSE(group.take());
}

TEST(TaskGroup, CancelAndJoinEndsATaskWaitingForAChildAndOneReadingASocket) {
  asio::io_context context;
  // Port 0 lets the system pick a free loopback port. The connect and accept are synchronous, so
  // the pair is connected before the context runs, and because the server never writes, the
  // client's read can only end by cancellation.
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(context);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();

  TaskGroup<int> group(context.get_executor());
  group.spawn([]() -> asio::awaitable<int> {
    platform::Command sleep{"sleep", {"60"}};
    auto output = co_await platform::run_to_completion(std::move(sleep));
    co_return output ? 1 : -1;
  }());
  group.spawn([](tcp::socket* socket) -> asio::awaitable<int> {
    char byte = 0;
    co_await socket->async_read_some(asio::buffer(&byte, 1), asio::use_awaitable);
    co_return 2;
  }(&client));
  group.spawn(value_after_turns(7, 1));
  // poll() runs only the handlers that are ready, which lets the first task launch sleep and the
  // second start its read without blocking.
  context.poll();
  // The child must exist before the join; otherwise the later check that no children remain would
  // prove nothing.
  ASSERT_TRUE(testing::has_own_child_named("sleep"));

  join(context, group);
  EXPECT_EQ(group.size(), 0u);
  // Cancelling the task that waits on sleep must also end and reap that child.
  EXPECT_TRUE(testing::own_children().empty());
  // Only the task that ended by itself left an outcome; the cancelled ones ended quietly.
  const auto outcome = group.take();
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(**outcome, 7);
  EXPECT_FALSE(group.ready());
}

TEST(TaskGroup, CancelAndJoinFinishesEvenWhenItsOwnAwaitIsCancelled) {
  asio::io_context context;
  TaskGroup<int> group(context.get_executor());
  group.spawn(forever());
  group.spawn(forever());
  context.poll();
  asio::cancellation_signal cancel;
  bool joined = false;
  asio::co_spawn(context, group.cancel_and_join(),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr failure) { joined = !failure; }));
  // The terminal cancellation is emitted before run(), so the join's own await is cancelled at
  // once. The test still expects it to finish without an exception and leave the group empty.
  cancel.emit(asio::cancellation_type::terminal);
  context.run();
  EXPECT_TRUE(joined);
  EXPECT_EQ(group.size(), 0u);
}

TEST(TaskGroup, DroppedWithTasksRunningCancelsThem) {
  asio::io_context context;
  {
    TaskGroup<int> group(context.get_executor());
    group.spawn(forever());
    // Lets the task start its endless wait before the group is destroyed at the end of the block.
    context.poll();
  }
  // Nothing would be left to run if the task had not been cancelled.
  context.run();
  // Getting here means run() returned, which it does only once no work is left.
  SUCCEED();
}

}  // namespace
}  // namespace vekagent::runtime
