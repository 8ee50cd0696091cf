#pragma once

// abort_channel: the run loop's way of asking the agent to end. It holds at most one text;
// a queued text stays queued until the agent takes it. Both ends live on the run loop's
// thread.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/result.h"

namespace vekagent::agent {

// A send that could not queue its text.
class SendError {
 public:
  enum class Kind { Full, Disconnected };

  explicit SendError(Kind kind) : kind_(kind) {}

  // "send failed because channel is full" / "send failed because receiver is gone"
  std::string display() const;
  // SendError { kind: Full }
  std::string debug() const;

  friend bool operator==(const SendError&, const SendError&) = default;

 private:
  Kind kind_;
};

struct AbortChannelState;

// The run loop's end; dropping it closes the channel.
class AbortSender {
 public:
  explicit AbortSender(std::shared_ptr<AbortChannelState> state);
  AbortSender(AbortSender&&) noexcept = default;
  AbortSender& operator=(AbortSender&&) = delete;
  ~AbortSender();

  // Queues the text without waiting; fails when a text is queued already or the receiving
  // end is gone.
  Result<void, SendError> send(std::string text);

 private:
  std::shared_ptr<AbortChannelState> state_;
};

// The agent's end; dropping it makes further sends fail.
class AbortReceiver {
 public:
  explicit AbortReceiver(std::shared_ptr<AbortChannelState> state);
  AbortReceiver(AbortReceiver&&) noexcept = default;
  AbortReceiver& operator=(AbortReceiver&&) = delete;
  ~AbortReceiver();

  // The queued text, waiting for one; absent once the sending end is gone. A cancelled wait
  // leaves the channel as it was.
  boost::asio::awaitable<std::optional<std::string>> receive();

 private:
  std::shared_ptr<AbortChannelState> state_;
};

std::pair<AbortSender, AbortReceiver> abort_channel(const boost::asio::any_io_executor& executor);

}  // namespace vekagent::agent
