// The one wait over several sources: only ready sources are taken, the random source picks
// among them, and the wait sleeps until woken or until the clock reaches its deadline.

#include "runtime/selector.h"

#include <array>
#include <deque>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace vekagent::runtime {
namespace {

namespace asio = boost::asio;

enum class Source { A, B, C };
// first_ready is given the sources in this fixed order, and a draw indexes among the ready ones in
// that order.
constexpr std::array kSources{Source::A, Source::B, Source::C};

struct ReadySet {
  bool a = false, b = false, c = false;
  bool operator()(Source source) const { return source == Source::A ? a : source == Source::B ? b : c; }
};

class SelectorTest : public ::testing::Test {
 protected:
  // Draws the scripted numbers in order, recording each bound it was asked for.
  UniformRandom scripted(std::deque<uint64_t> draws) {
    // Each call records its bound and pops the next scripted draw. The copied deque is mutable, so
    // draws persist across calls of one selector.
    return [this, draws](uint64_t bound) mutable {
      bounds_.push_back(bound);
      const uint64_t draw = draws.front();
      draws.pop_front();
      return draw;
    };
  }

  // The deadline defaults to the largest time point, so only wake or a ready source ends the wait.
  // The result is nullopt if nothing is taken within 200 ms.
  std::optional<Source> select(Selector& selector, ReadySet ready, Clock::time_point wake_by = Clock::time_point::max()) {
    std::optional<Source> taken;
    asio::co_spawn(io_, selector.first_ready(kSources, ready, wake_by),
                   [&](std::exception_ptr failure, Source source) {
                     EXPECT_FALSE(failure);
                     taken = source;
                   });
    io_.restart();
    io_.run_for(std::chrono::milliseconds(200));
    return taken;
  }

  asio::io_context io_;
  std::vector<uint64_t> bounds_;
};

TEST_F(SelectorTest, TakesTheOnlyReadySourceWithoutADraw) {
  Selector selector(io_.get_executor(), steady_clock(), scripted({}));
  EXPECT_EQ(select(selector, ReadySet{.b = true}), Source::B);
  // A single ready source is taken directly, so the random source is never consulted.
  EXPECT_TRUE(bounds_.empty());
}

TEST_F(SelectorTest, DrawsAmongTheReadySourcesOnly) {
  Selector selector(io_.get_executor(), steady_clock(), scripted({0, 1, 2}));
  const ReadySet all{.a = true, .b = true, .c = true};
  // With A and C ready the bound is 2: draw 0 picks A and draw 1 picks C. With all three ready the
  // bound is 3, and draw 2 picks C.
  EXPECT_EQ(select(selector, ReadySet{.a = true, .c = true}), Source::A);
  EXPECT_EQ(select(selector, ReadySet{.a = true, .c = true}), Source::C);
  EXPECT_EQ(select(selector, all), Source::C);
  EXPECT_EQ(bounds_, (std::vector<uint64_t>{2, 2, 3}));
}

TEST_F(SelectorTest, SleepsUntilWokenAndLooksAgain) {
  Selector selector(io_.get_executor(), steady_clock(), scripted({}));
  ReadySet ready;
  std::optional<Source> taken;
  // The predicate reads ready by reference, so the later change to ready.c is visible when the
  // selector looks again.
  asio::co_spawn(io_, selector.first_ready(kSources, [&](Source source) { return ready(source); }),
                 [&](std::exception_ptr, Source source) { taken = source; });
  io_.poll();
  EXPECT_FALSE(taken);
  ready.c = true;
  // Without wake the selector would keep sleeping, since setting the flag alone signals nothing.
  selector.wake();
  io_.run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(taken, Source::C);
}

TEST_F(SelectorTest, WakesAtItsDeadlineToLookAtSourcesThatDependOnTheClock) {
  Selector selector(io_.get_executor(), steady_clock(), scripted({}));
  const auto due = steady_clock().now() + std::chrono::milliseconds(20);
  const auto due_now = [&](Source source) { return source == Source::A && steady_clock().now() >= due; };
  std::optional<Source> taken;
  // Nothing calls wake here. The selector looks again only when its clock reaches due, 20 ms on,
  // which is when A becomes ready. run_for returns as soon as the coroutine completes, well before
  // 10 s.
  asio::co_spawn(io_, selector.first_ready(kSources, due_now, due),
                 [&](std::exception_ptr, Source source) { taken = source; });
  io_.run_for(std::chrono::seconds(10));
  EXPECT_EQ(taken, Source::A);
}

}  // namespace
}  // namespace vekagent::runtime
