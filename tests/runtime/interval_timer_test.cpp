#include "runtime/interval_timer.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace vekagent::runtime {
namespace {

using namespace std::chrono_literals;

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

// A clock that moves only when told.
class HeldClock final : public Clock {
 public:
  time_point now() const override { return now_; }
  time_point wake_at(time_point deadline) const override { return deadline; }
  void advance(Clock::duration by) { now_ += by; }

 private:
  time_point now_ = time_point() + std::chrono::hours(1);
};

TEST(IntervalTimer, TicksAtOnceThenEveryPeriodOnItsClock) {
  HeldClock clock;
  IntervalTimer timer(clock, std::chrono::seconds(30));
  EXPECT_TRUE(timer.ready());
  EXPECT_TRUE(timer.take_due());
  EXPECT_FALSE(timer.ready());
  EXPECT_EQ(timer.due(), clock.now() + 30s);
  clock.advance(29s);
  EXPECT_FALSE(timer.take_due());
  clock.advance(1s);
  EXPECT_TRUE(timer.take_due());
}

}  // namespace
}  // namespace vekagent::runtime
