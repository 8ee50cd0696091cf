#pragma once

// The text of the systemd unit that stands in for the controller's service entry.

#include <string>
#include <string_view>
#include <vector>

#include "platform/service_control.h"

namespace vekagent::platform::posix {

// The words of a command line written by the Windows argument rules: split at spaces and
// tabs outside double quotes; 2n backslashes before a quote give n and the quote toggles
// quoting, 2n+1 give n and a literal quote; other backslashes stay as they are.
std::vector<std::string> split_windows_command_line(std::string_view command_line);

// The words as one ExecStart= value, each quoted and escaped so that systemd reads it back
// unchanged ("%" doubled everywhere, "$" doubled after the executable's path).
std::string systemd_command_line(const std::vector<std::string>& words);

// A notify-type unit that runs the definition's command line and is started at boot.
std::string unit_file_text(const ServiceDefinition& definition);

}  // namespace vekagent::platform::posix
