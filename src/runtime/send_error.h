#pragma once

// The error of a send on a one-slot channel.

#include <string>

namespace vekagent::runtime {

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

}  // namespace vekagent::runtime
