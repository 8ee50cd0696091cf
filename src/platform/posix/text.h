#pragma once

#include <string_view>

namespace vekagent::platform {

// The text without the spaces, tabs and line ends around it, as commands and /proc print them.
inline std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace vekagent::platform
