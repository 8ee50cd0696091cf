#pragma once

// The error of an HTTP transfer: curl's own words for what went wrong.

#include <string>

#include "base/os_error.h"

namespace vekagent::http {

class HttpError {
 public:
  explicit HttpError(std::string message) : message_(std::move(message)) {}
  // Work on the blocking pool that failed before the transfer could tell.
  explicit HttpError(const OsError& error) : message_(error.display()) {}

  const std::string& message() const { return message_; }
  std::string display() const { return message_; }
  // HttpError("…")
  std::string debug() const;

 private:
  std::string message_;
};

}  // namespace vekagent::http
