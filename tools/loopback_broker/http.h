#pragma once

// The HTTP requests and replies of a loopback broker, as plain values.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vekagent::loopback {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The target without its query.
  std::string_view path() const;
  // The value of the first header of that name (compared ignoring case).
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpReply {
  unsigned status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers = {};
};

}  // namespace vekagent::loopback
