#pragma once

// The users logged on to the host, from what `quser` prints.

#include <string>
#include <string_view>
#include <vector>

namespace vekagent::host {

// The first word of every line after the header, with its leading '>' marks (the caller's
// own session) removed; lines without a word are skipped. Never fails.
std::vector<std::string> parse_quser_output(std::string_view output);

}  // namespace vekagent::host
