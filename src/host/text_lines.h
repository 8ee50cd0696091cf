#pragma once

#include <string_view>
#include <vector>

namespace vekagent::host {

// The lines of console output, split at each line feed; a last line without one counts, and
// a line feed at the very end adds no empty line. A carriage return stays on its line.
inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

}  // namespace vekagent::host
