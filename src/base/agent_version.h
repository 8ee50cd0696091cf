#pragma once

#include <string_view>

namespace vekagent {

// The agent's own version: the command line's, the report's and the one given to the tool.
inline constexpr std::string_view kAgentVersion = "0.0.0";

}  // namespace vekagent
