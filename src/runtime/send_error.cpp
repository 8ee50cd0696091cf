/*
 * Renders a send error as user-facing text, or as a debug record that names its kind.
 */
#include "runtime/send_error.h"

#include "base/debug.h"

namespace vekagent::runtime {

std::string SendError::display() const {
  return kind_ == Kind::Full ? "send failed because channel is full" : "send failed because receiver is gone";
}

std::string SendError::debug() const {
  return DebugRecord("SendError").field("kind", kind_ == Kind::Full ? "Full" : "Disconnected").finish();
}

}  // namespace vekagent::runtime
