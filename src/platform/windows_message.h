#pragma once

// The text of a Windows system message as the agent shows it. Pure text, the same on every
// system, so that it is tested everywhere.

#include <string>
#include <string_view>

namespace vekagent::platform {

// FormatMessageW's UTF-16 message as UTF-8 (an unpaired surrogate becoming U+FFFD), whole but for
// the line end the system puts after every message; the period before it stays.
std::string windows_message_text(std::wstring_view message);

}  // namespace vekagent::platform
