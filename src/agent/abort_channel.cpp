/*
 * Implements the abort channel as an Asio experimental channel with a one-message buffer, held
 * through reference-counted state that both ends share. Sending never waits: try_send fails at
 * once when the slot is taken, and a flag set by the receiver's destructor turns a send to a gone
 * receiver into Disconnected. Destroying either end closes the channel, and a receive ended by the
 * close yields nullopt.
 */
#include "agent/abort_channel.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/debug.h"

namespace vekagent::agent {

namespace asio = boost::asio;

struct AbortChannelState {
  // A buffer of 1 lets one text wait with no receiver ready, so try_send succeeds once and then
  // fails until that text is taken.
  explicit AbortChannelState(const asio::any_io_executor& executor) : channel(executor, 1) {}
  asio::experimental::channel<void(boost::system::error_code, std::string)> channel;
  // Send checks this first; without it, a send after the receiver closed the channel would fail
  // try_send and be reported as Full.
  bool receiver_alive = true;
};

std::string SendError::display() const {
  return kind_ == Kind::Full ? "send failed because channel is full" : "send failed because receiver is gone";
}

std::string SendError::debug() const {
  return DebugRecord("SendError").field("kind", kind_ == Kind::Full ? "Full" : "Disconnected").finish();
}

AbortSender::AbortSender(std::shared_ptr<AbortChannelState> state) : state_(std::move(state)) {}

AbortSender::~AbortSender() {
  // A sender with no state has nothing to close.
  if (state_) state_->channel.close();
}

Result<void, SendError> AbortSender::send(std::string text) {
  if (!state_->receiver_alive) return unexpected(SendError(SendError::Kind::Disconnected));
  if (!state_->channel.try_send(boost::system::error_code(), std::move(text))) {
    return unexpected(SendError(SendError::Kind::Full));
  }
  return {};
}

AbortReceiver::AbortReceiver(std::shared_ptr<AbortChannelState> state) : state_(std::move(state)) {}

AbortReceiver::~AbortReceiver() {
  if (!state_) return;
  state_->receiver_alive = false;
  state_->channel.close();
}

asio::awaitable<std::optional<std::string>> AbortReceiver::receive() {
  // The local copy keeps the state alive across the suspension even if the receiver is destroyed
  // while waiting.
  const auto state = state_;
  auto [error, text] = co_await state->channel.async_receive(asio::as_tuple(asio::use_awaitable));
  // Closing is the normal end and becomes nullopt; any other error code, such as a cancelled wait,
  // is thrown as a system_error.
  if (error == asio::experimental::error::channel_closed) co_return std::nullopt;
  if (error) throw boost::system::system_error(error);
  co_return std::move(text);
}

// Both ends hold the same state, which lives until the last of them is gone.
std::pair<AbortSender, AbortReceiver> abort_channel(const asio::any_io_executor& executor) {
  auto state = std::make_shared<AbortChannelState>(executor);
  return {AbortSender(state), AbortReceiver(state)};
}

}  // namespace vekagent::agent
