#pragma once

// The run loop's stop source: stop_channel in service mode, the console interrupt in console
// mode. An event and the end of the stream both mean stop.

#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

namespace vekagent::service {

class StopSignal {
 public:
  virtual ~StopSignal() = default;
  // Starts watching. `on_stop` runs on the run loop's executor at a stop event or at the end
  // of the stream; it is never called once the stop signal is released.
  virtual void watch(std::function<void()> on_stop) = 0;
};

struct StopChannelState;

// The control handler's end of stop_channel; usable from any thread. Dropping it ends the
// stream.
class StopSender {
 public:
  explicit StopSender(std::shared_ptr<StopChannelState> state);
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&&) = delete;
  ~StopSender();

  // Posts one stop without waiting. Stops posted while one is pending count as that one;
  // once the receiving end is gone the post is dropped.
  void send();

 private:
  std::shared_ptr<StopChannelState> state_;
};

// stop_channel: the receiving end is the run loop's stop signal in service mode.
std::pair<StopSender, std::unique_ptr<StopSignal>> stop_channel(const boost::asio::any_io_executor& executor);

// The first console interrupt (SIGINT). When it cannot be watched, the stop comes at once.
std::unique_ptr<StopSignal> console_interrupt(const boost::asio::any_io_executor& executor);

}  // namespace vekagent::service
