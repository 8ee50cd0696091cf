#pragma once

// Request ids as the agent makes them, checked without a regular expression: gtest's own
// MatchesRegex knows no classes or counts on Windows, and std::regex is slow to compile.

#include <string>

#include <gmock/gmock.h>

namespace vekagent::testing {

MATCHER(IsRequestId, "is 32 lower-case hexadecimal digits") {
  const std::string& text = arg;
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace vekagent::testing
