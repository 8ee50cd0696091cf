#include "platform/console_interrupt.h"

#include <csignal>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace vekagent::platform {
namespace {

namespace asio = boost::asio;

// Ctrl+C from the moment the watch exists: one that comes before anything waits is kept for the
// first wait, and one after the watch has gone is swallowed; neither ends the process.
TEST(ConsoleInterrupt, AnInterruptBeforeTheFirstWaitIsKeptAndOneAfterTheWatchIsSwallowed) {
  asio::io_context io;
  bool requested = false;
  {
    ConsoleInterrupt interrupt(io.get_executor());
    ASSERT_EQ(std::raise(SIGINT), 0);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await interrupt.requested();
          requested = true;
        },
        asio::detached);
    io.run();
  }
  EXPECT_TRUE(requested);

  ASSERT_EQ(std::raise(SIGINT), 0);
  io.restart();
  io.poll();
}

}  // namespace
}  // namespace vekagent::platform
