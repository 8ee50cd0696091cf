#pragma once

// The console's requests that a program run in the foreground stop: Ctrl+C (POSIX: SIGINT),
// and on Windows Ctrl+Break and the closing of the console window as well.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace vekagent::platform {

class ConsoleInterrupt {
 public:
  // Watches for requests from now on, on the executor's thread.
  explicit ConsoleInterrupt(const boost::asio::any_io_executor& executor);
  // Once the watch is gone, later requests are swallowed for the rest of the process's life
  // rather than left to end it in the middle of its wind-down.
  ~ConsoleInterrupt();
  ConsoleInterrupt(const ConsoleInterrupt&) = delete;
  ConsoleInterrupt& operator=(const ConsoleInterrupt&) = delete;

  // Returns at the first request; at once when requests cannot be watched. Waited for once.
  boost::asio::awaitable<void> requested();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vekagent::platform
