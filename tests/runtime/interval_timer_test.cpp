#include "runtime/interval_timer.h"

#include <chrono>
#include <exception>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace vekagent::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = TickSchedule::Clock;

TEST(TickSchedule, TicksAtOnceThenOncePerPeriodAndDeliversEveryMissedTick) {
  const Clock::time_point start{1000s};
  TickSchedule schedule(start, 10s);
  // Each step: the instant looked at, and how many ticks are taken there.
  const std::vector<std::pair<Clock::duration, int>> steps = {
      {0s, 1},   // the first tick is immediate
      {9s, 0},   // the next is not due before a whole period
      {10s, 1},  // exactly on time
      {45s, 3},  // 20 s, 30 s and 40 s were missed: all three come at once
      {49s, 0},
      {50s, 1},
  };
  for (const auto& [offset, expected] : steps) {
    int taken = 0;
    while (schedule.take_due(start + offset)) ++taken;
    EXPECT_EQ(taken, expected) << std::chrono::duration_cast<std::chrono::seconds>(offset).count();
  }
  EXPECT_EQ(schedule.next_due(), start + 60s);
}

TEST(IntervalTimer, FirstTickNeedsNoWait) {
  asio::io_context context;
  // A period no run can outlast: only the first tick can have come once the work at hand is done.
  IntervalTimer timer(context.get_executor(), std::chrono::hours(1));
  int ticks = 0;
  const auto two_ticks = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 2; ++i) {
      co_await timer.tick();
      ++ticks;
    }
  };
  asio::co_spawn(context, two_ticks(), [](std::exception_ptr failure) { EXPECT_FALSE(failure); });
  context.poll();
  EXPECT_EQ(ticks, 1);
}

TEST(IntervalTimer, TicksAgainEveryPeriod) {
  asio::io_context context;
  IntervalTimer timer(context.get_executor(), 1ms);
  int ticks = 0;
  const auto three_ticks = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      co_await timer.tick();
      ++ticks;
    }
  };
  asio::co_spawn(context, three_ticks(), [](std::exception_ptr failure) { EXPECT_FALSE(failure); });
  context.run();
  EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace vekagent::runtime
