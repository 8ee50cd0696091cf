#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vekagent::testing {

// The text after the first `before` in `text` up to the next `after`, or nothing when either is
// missing: reads a value out of a program's output without the compile time of std::regex.
inline std::optional<std::string> text_between(std::string_view text, std::string_view before, std::string_view after) {
  const size_t start = text.find(before);
  if (start == std::string_view::npos) return std::nullopt;
  const size_t from = start + before.size();
  const size_t end = text.find(after, from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(from, end - from));
}

// How many times `part` stands in `text`, none of them overlapping: counts the lines of a kind
// that a program has written.
inline int occurrences(std::string_view text, std::string_view part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace vekagent::testing
