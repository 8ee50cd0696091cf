/*
 * Checks LineQueue, a bounded queue of log lines. try_push refuses a line at once rather than
 * waiting when the queue is at capacity. take_batch hands over every queued line together with
 * whether a finish was requested. A finish request takes a slot like a line, and once it is queued
 * the queue accepts nothing more.
 */
#include "log/line_queue.h"

#include <gtest/gtest.h>

namespace vekagent::log {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

TEST(LineQueue, AFullQueueDropsNewLinesWithoutWaiting) {
  LineQueue queue(3);
  for (const char* line : {"a", "b", "c"}) EXPECT_TRUE(queue.try_push(line));
  // Capacity counts lines, so the fourth push fails, and the dropped "d" never appears in a batch.
  EXPECT_FALSE(queue.try_push("d"));

  const LineQueue::Batch batch = queue.take_batch();
  EXPECT_EQ(batch.lines, (Lines{"a", "b", "c"}));
  EXPECT_FALSE(batch.finish_requested);
  EXPECT_TRUE(queue.try_push("e"));
  EXPECT_EQ(queue.take_batch().lines, Lines{"e"});
}

TEST(LineQueue, TheFinishRequestComesAfterTheQueuedLinesAndClosesTheQueue) {
  LineQueue queue(3);
  queue.try_push("a");
  queue.try_push("b");
  // The request is queued behind "a" and "b". A second request and any later push are both
  // refused.
  EXPECT_TRUE(queue.request_finish(0ms));
  EXPECT_FALSE(queue.try_push("after"));
  EXPECT_FALSE(queue.request_finish(0ms));

  const LineQueue::Batch batch = queue.take_batch();
  EXPECT_EQ(batch.lines, (Lines{"a", "b"}));
  EXPECT_TRUE(batch.finish_requested);
}

TEST(LineQueue, TheFinishRequestNeedsRoom) {
  LineQueue queue(2);
  queue.try_push("a");
  queue.try_push("b");
  // With a 0 ms wait and both slots taken, the request fails instead of blocking.
  EXPECT_FALSE(queue.request_finish(0ms));

  // The request never entered, so the queue stays open.
  EXPECT_EQ(queue.take_batch().lines, (Lines{"a", "b"}));
  EXPECT_TRUE(queue.try_push("c"));
  EXPECT_TRUE(queue.request_finish(0ms));
  const LineQueue::Batch batch = queue.take_batch();
  EXPECT_EQ(batch.lines, Lines{"c"});
  EXPECT_TRUE(batch.finish_requested);
}

}  // namespace
}  // namespace vekagent::log
