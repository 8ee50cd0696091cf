#pragma once

// The run loop's stop source: stop_channel in service mode, the console interrupt in console
// mode. An event and the end of the stream both mean stop.

#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/channel.h"

namespace vekagent::service {

class StopSignal {
 public:
  virtual ~StopSignal() = default;
  // Returns at a stop event or at the end of the stream. Watched once; the watch is
  // cancelled before the stop signal is released.
  virtual boost::asio::awaitable<void> stopped() = 0;
};

// What a stop says: nothing but that it came.
struct StopRequest {};

// The control handler's end of stop_channel; usable from any thread, and harmless once the
// run loop's end and its runtime are gone. Dropping it ends the stream.
class StopSender {
 public:
  explicit StopSender(runtime::Sender<StopRequest> sender) : sender_(std::move(sender)) {}

  // Posts one stop without waiting. Stops posted while one is pending count as that one;
  // once the receiving end is gone the post is dropped.
  void send();

 private:
  runtime::Sender<StopRequest> sender_;
};

// stop_channel: the receiving end is the run loop's stop signal in service mode.
std::pair<StopSender, std::unique_ptr<StopSignal>> stop_channel(const boost::asio::any_io_executor& executor);

// The first console interrupt (Ctrl+C; on Windows also Ctrl+Break or the console closing). When
// it cannot be watched, the stop comes at once.
std::unique_ptr<StopSignal> console_interrupt(const boost::asio::any_io_executor& executor);

}  // namespace vekagent::service
