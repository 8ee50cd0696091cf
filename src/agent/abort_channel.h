#pragma once

// abort_channel: the run loop's way of asking the agent to end. It holds at most one text;
// a queued text stays queued until the agent takes it. Both ends live on the run loop's
// thread.

#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "runtime/channel.h"

namespace vekagent::agent {

// The run loop's end; dropping it closes the channel.
using AbortSender = runtime::Sender<std::string>;
// The agent's end; dropping it makes further sends fail.
using AbortReceiver = runtime::Receiver<std::string>;

inline std::pair<AbortSender, AbortReceiver> abort_channel(const boost::asio::any_io_executor& executor) {
  return runtime::one_slot_channel<std::string>(executor);
}

}  // namespace vekagent::agent
